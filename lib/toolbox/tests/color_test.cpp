// HSV to RGB: the fixed corners of the wheel, and what must hold for every hue.
#include "toolbox/color.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

struct HsvCase {
  ColorHsv hsv;
  uint8_t r, g, b;
};

void PrintTo(const HsvCase& c, std::ostream* os) {
  *os << "h" << int(c.hsv.h) << " s" << int(c.hsv.s) << " v" << int(c.hsv.v);
}

class ColorHsvCorner : public ::testing::TestWithParam<HsvCase> {};

TEST_P(ColorHsvCorner, GivesTheExpectedRgb) {
  const HsvCase& c = GetParam();
  Color rgb = color_hsv_to_rgb(c.hsv);
  EXPECT_EQ(rgb.r, c.r);
  EXPECT_EQ(rgb.g, c.g);
  EXPECT_EQ(rgb.b, c.b);
  EXPECT_EQ(rgb.a, c.hsv.a);
}

// Sector starts at full saturation and value: one channel full, one off, and
// the rising/falling one at its end of the ramp (255 * 255 >> 8 = 254).
INSTANTIATE_TEST_SUITE_P(Toolbox, ColorHsvCorner,
                         ::testing::Values(HsvCase{{0, 0, 200, 0xFF}, 200, 200, 200},      // grey
                                           HsvCase{{0, 255, 255, 0x00}, 255, 0, 0},        // red
                                           HsvCase{{43, 255, 255, 0x12}, 254, 255, 0},     // yellow
                                           HsvCase{{86, 255, 255, 0x34}, 0, 255, 0},       // green
                                           HsvCase{{129, 255, 255, 0x56}, 0, 254, 255},    // cyan
                                           HsvCase{{172, 255, 255, 0x78}, 0, 0, 255},      // blue
                                           HsvCase{{215, 255, 255, 0x9A}, 255, 0, 254},    // magenta
                                           HsvCase{{200, 255, 0, 0xBC}, 0, 0, 0},          // black
                                           HsvCase{{0, 0, 0, 0xDE}, 0, 0, 0}));            // black, grey path

TEST(ColorHsv, WithoutSaturationEveryHueIsGrey) {
  for (int h = 0; h < 256; h += 17) {
    for (int v = 0; v < 256; v++) {
      Color rgb = color_hsv_to_rgb({uint8_t(h), 0, uint8_t(v), 0x7F});
      ASSERT_TRUE(rgb.r == v && rgb.g == v && rgb.b == v) << "h " << h << " v " << v;
      ASSERT_EQ(rgb.a, 0x7F);
    }
  }
}

// At full saturation one channel is always at the value, one is off, and
// which channel leads follows the sixths of the wheel.
TEST(ColorHsv, FullySaturatedHuesHaveTheLeadingChannelOfTheirSixth) {
  for (int h = 0; h < 256; h++) {
    Color rgb = color_hsv_to_rgb({uint8_t(h), 255, 255, 0});
    int sixth = std::min(h / 43, 5);
    const uint8_t leading = sixth == 0 || sixth == 5 ? rgb.r : sixth <= 2 ? rgb.g : rgb.b;
    EXPECT_EQ(leading, 255) << "h " << h;
    EXPECT_EQ(std::min({rgb.r, rgb.g, rgb.b}), 0) << "h " << h;
  }
}

TEST(ColorHsv, ConsecutiveHuesChangeTheColourGradually) {
  Color previous = color_hsv_to_rgb({0, 255, 255, 0});
  for (int h = 1; h < 256; h++) {
    Color rgb = color_hsv_to_rgb({uint8_t(h), 255, 255, 0});
    int step = std::abs(rgb.r - previous.r) + std::abs(rgb.g - previous.g) + std::abs(rgb.b - previous.b);
    // A ramp of 255 over 43 hues moves about 6 per hue; a wrong sector would jump by 255.
    EXPECT_LE(step, 7) << "h " << h;
    previous = rgb;
  }
}

TEST(Color, ReadsAsAarrggbbInALittleEndianWord) {
  Color c{};
  c.r = 0x33;
  c.g = 0x22;
  c.b = 0x11;
  c.a = 0x44;
  uint8_t bytes[4];
  std::memcpy(bytes, &c, sizeof c);
  uint32_t word = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
  EXPECT_EQ(word, 0x44332211u);
}

}  // namespace
