// LWIP_RAND() draws from the installed random source, and resetting the
// source restores the default.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "lwip/arch.h"
#include "random_source.h"

namespace {

uint32_t g_next = 0;
int g_calls = 0;

uint32_t counting_source() {
  ++g_calls;
  return g_next++;
}

class RandomSource : public ::testing::Test {
 protected:
  void SetUp() override {
    g_next = 1000;
    g_calls = 0;
  }
  void TearDown() override { vumo_lwip_set_random_source(nullptr); }
};

TEST_F(RandomSource, LwipRandReturnsWhatTheInstalledSourceGives) {
  vumo_lwip_set_random_source(counting_source);
  std::vector<uint32_t> drawn;
  for (int i = 0; i < 3; ++i) drawn.push_back(LWIP_RAND());
  EXPECT_EQ(drawn, (std::vector<uint32_t>{1000, 1001, 1002}));
  EXPECT_EQ(g_calls, 3);
}

TEST_F(RandomSource, ResettingStopsUsingTheInstalledSource) {
  vumo_lwip_set_random_source(counting_source);
  vumo_lwip_set_random_source(nullptr);
  std::vector<uint32_t> drawn;
  for (int i = 0; i < 4; ++i) drawn.push_back(LWIP_RAND());
  EXPECT_EQ(g_calls, 0);
  // Four 32-bit draws from the host generator are not all the same.
  EXPECT_NE(std::count(drawn.begin(), drawn.end(), drawn.front()), 4);
}

}  // namespace
