// The console's LED view: linear levels to sRGB, the simulator's LED lines,
// the lines shown, and the pacing of changes (on times the test gives).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "led_view.h"

namespace {

TEST(LedView, SrgbComponents) {
  struct Case {
    double level;
    int expected;
  };
  const std::vector<Case> cases = {
      {0.0, 0},        {1.0, 255},       {0.5, 188},   // 0.5 linear is 73.5% in sRGB, not half
      {0.0031308, 10},                                 // where the linear segment meets the power curve
      {0.003, 10},     {0.0032, 11},     {0.001, 3},   // either side of it: 12.92 x level, then the power
      {0.2158, 128},   {0.18, 118},      {0.9999, 255},
      {-0.5, 0},       {1.5, 255},                     // out of range: clamped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(int{srgb_component(c.level)}, c.expected) << "level " << c.level;
  }
}

TEST(LedView, LinesFromTheSimulator) {
  struct Case {
    const char* line;
    std::optional<LedLevels> expected;
  };
  const std::vector<Case> cases = {
      {"led 1.0000 0.3763 0.0000", LedLevels{1.0, 0.3763, 0.0}},
      {"led 0 0 0", LedLevels{}},
      {"led  0.5000   0.2500 1", LedLevels{0.5, 0.25, 1.0}},
      {"led 1 1", std::nullopt},
      {"led 1 1 1 1", std::nullopt},
      {"led 1.5 0 0", std::nullopt},
      {"led -0.1 0 0", std::nullopt},
      {"led r g b", std::nullopt},
      {"ok", std::nullopt},
      {"leds 1 1 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_led_line(c.line), c.expected) << "'" << c.line << "'";
  }
}

TEST(LedView, ShownLines) {
  const LedLevels orange{1.0, 0.3763, 0.0};  // #ffa500 on a screen
  EXPECT_EQ(led_hex(orange), "#ffa500");
  EXPECT_EQ(led_plain_line(orange), "led #ffa500 (r 1.000 g 0.376 b 0.000)");
  EXPECT_EQ(led_swatch_line(orange), "led \x1b[48;2;255;165;0m      \x1b[0m #ffa500 (r 1.000 g 0.376 b 0.000)");
  EXPECT_EQ(led_plain_line({0.5, 0.0, 1.0}), "led #bc00ff (r 0.500 g 0.000 b 1.000)");
}

TEST(LedView, ThrottleShowsAtMostOncePerIntervalAndNeverLosesTheLast) {
  const LedLevels red{1, 0, 0}, green{0, 1, 0}, blue{0, 0, 1};
  LedThrottle t(100);
  EXPECT_EQ(t.offer(red, 1000), red) << "the first state shows at once";
  EXPECT_EQ(t.offer(red, 1500), std::nullopt) << "an unchanged state is not shown again";
  EXPECT_EQ(t.offer(green, 1550), green) << "a change after the interval shows at once";
  EXPECT_EQ(t.offer(blue, 1560), std::nullopt) << "a change inside the interval is held";
  EXPECT_EQ(t.offer(red, 1570), std::nullopt);
  EXPECT_EQ(t.due(), 1650u);
  EXPECT_EQ(t.release(1649), std::nullopt) << "released early";
  EXPECT_EQ(t.release(1650), red) << "the last of the held states must show when the interval ends";
  EXPECT_EQ(t.due(), std::nullopt);
  EXPECT_EQ(t.release(2000), std::nullopt) << "nothing held, nothing to show";

  EXPECT_EQ(t.offer(blue, 1700), std::nullopt);
  EXPECT_EQ(t.offer(red, 1710), std::nullopt) << "back to what is shown before the interval ended";
  EXPECT_EQ(t.due(), std::nullopt) << "nothing left to show: red is on screen";
}

}  // namespace
