// One property in its frame: key and value cut to 128 characters with
// their terminator, the flag, nothing else.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sl_info.h"

namespace {

TEST(SlInfoFrame, KeysAndValuesAreCutTo128Characters) {
  struct Case {
    std::string key, value;
    bool last;
  };
  for (const Case& c : {Case{"sl_wifi_mac", "02:1a:2b:3c:4d:5e", false}, Case{std::string(200, 'k'), "v", true},
                        Case{"k", std::string(128, 'v'), false}, Case{std::string(129, 'k'), std::string(300, 'v'), false}}) {
    SlInfoIntercomFrame frame;
    std::memset(&frame, 0xAA, sizeof frame);  // what the memory held before
    sl_info_fill_frame(&frame, c.key.c_str(), c.value.c_str(), c.last);
    EXPECT_EQ(std::string(frame.key), c.key.substr(0, 128));
    EXPECT_EQ(std::string(frame.value), c.value.substr(0, 128));
    EXPECT_EQ(frame.key[128], '\0');
    EXPECT_EQ(frame.value[128], '\0');
    EXPECT_EQ(frame.is_last, c.last);
    for (size_t i = std::min<size_t>(c.key.size(), 128); i < sizeof frame.key; i++) EXPECT_EQ(frame.key[i], 0) << i;
  }
}

}  // namespace
