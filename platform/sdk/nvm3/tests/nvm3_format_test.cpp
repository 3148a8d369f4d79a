// The on-flash format's checks: the CRC is the standard one, and a header
// with any byte changed is refused.
#include <gtest/gtest.h>

#include <cstring>

#include "nvm3_format.h"

namespace nvm3_test {
namespace {

using namespace nvm3_format;

TEST(Nvm3Format, CrcIsIeeeCrc32) {
  const char* check = "123456789";
  EXPECT_EQ(crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
  // In pieces, the same.
  EXPECT_EQ(crc32(reinterpret_cast<const uint8_t*>(check) + 4, 5, crc32(reinterpret_cast<const uint8_t*>(check), 4)),
            0xCBF43926u);
}

TEST(Nvm3Format, HeadersRoundTripAndAnyChangedByteIsRefused) {
  const RecordHeader record{RecordType::Data, 0xFFFFF, 77, 4092, 4056, 36, 0x12345678u};
  uint8_t bytes[kRecordHeaderBytes];
  encode_record_header(record, bytes);
  RecordHeader back{};
  ASSERT_TRUE(decode_record_header(bytes, &back));
  EXPECT_EQ(back.key, record.key);
  EXPECT_EQ(back.seq, record.seq);
  EXPECT_EQ(back.total_len, record.total_len);
  EXPECT_EQ(back.frag_off, record.frag_off);
  EXPECT_EQ(back.frag_len, record.frag_len);
  EXPECT_EQ(back.data_crc, record.data_crc);
  for (uint32_t i = 0; i < kRecordHeaderBytes; i++) {
    uint8_t changed[kRecordHeaderBytes];
    std::memcpy(changed, bytes, sizeof changed);
    changed[i] &= 0x7F;  // what a torn program can do: clear bits
    if (changed[i] == bytes[i]) changed[i] ^= 0x01;
    EXPECT_FALSE(decode_record_header(changed, &back)) << "byte " << i;
  }
  uint8_t page[kPageHeaderBytes];
  encode_page_header({5, 9}, page);
  PageHeader page_back{};
  ASSERT_TRUE(decode_page_header(page, &page_back));
  EXPECT_EQ(page_back.seq, 5u);
  EXPECT_EQ(page_back.erase_count, 9u);
  page[15] ^= 1;
  EXPECT_FALSE(decode_page_header(page, &page_back));
  // Fields that make no sense are refused even with a good CRC.
  RecordHeader bad = record;
  bad.frag_off = 4060;  // past the object's end
  encode_record_header(bad, bytes);
  EXPECT_FALSE(decode_record_header(bytes, &back));
}

}  // namespace
}  // namespace nvm3_test
