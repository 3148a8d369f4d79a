// The brightness curve from a colour component and the brightness to a
// 16-bit PWM duty: gamma 1.85, full scale at 255, never below 4 when lit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "status_lights.h"

namespace {

struct Case {
  uint8_t component;
  float brightness;
  uint16_t duty;
};

const Case kCases[] = {
    {255, 1.0f, 65535},   // full scale (255 x 257 + 4.5 is clamped)
    {128, 1.0f, 32900},   // 128 x 257 + 4.5
    {1, 1.0f, 261},       // 257 + 4.5
    {255, 0.0f, 4},       // dark brightness keeps a lit component visible
    {1, 0.0f, 4},
    {0, 1.0f, 0},         // an unlit component stays unlit
    {0, 0.0f, 0},
    {255, 0.5f, 18183},   // 255 x 0.5^1.85 x 257 + 4.5
    {255, 2.0f, 65535},   // brightness clamped to 1
    {200, -1.0f, 4},      // and to 0
    {200, std::numeric_limits<float>::quiet_NaN(), 4},
};

TEST(StatusLightsScale, Table) {
  for (const Case& c : kCases) {
    EXPECT_EQ(status_lights_scale_component(c.component, c.brightness), c.duty)
        << "component " << int{c.component} << " at brightness " << c.brightness;
  }
}

// Every brightness the host can set keeps the curve rising with the
// component, and at 100 % the brightest component is full scale.
TEST(StatusLightsScale, RisesWithTheComponentAtEveryBrightness) {
  for (int percent = 0; percent <= 100; percent++) {
    const float b = static_cast<float>(percent) * 0.01f;
    for (int c = 1; c < 255; c++) {
      EXPECT_LE(status_lights_scale_component(static_cast<uint8_t>(c), b),
                status_lights_scale_component(static_cast<uint8_t>(c + 1), b))
          << "component " << c << " at " << percent << " %";
    }
  }
}

}  // namespace
