// The status LED lit through the PWM's registers, as the hardware layer
// programs them: red on channel 0 (HP pad 7), green on 2 (pad 11), blue on
// 3 (pad 15), active high, 60000 cycles a period.
#pragma once

#include <cstdint>

#include "chip/gpio.h"
#include "chip/mcpwm.h"

namespace control_test {

constexpr uint32_t kLedPeriod = 60000;

inline void light_led(uint32_t red_duty, uint32_t green_duty, uint32_t blue_duty) {
  struct Colour {
    uint32_t channel, pad, duty;
  };
  const Colour colours[] = {{0, 7, red_duty}, {2, 11, green_duty}, {3, 15, blue_duty}};
  MCPWM->OUTPUT_POLARITY = MCPWM_POLARITY_LOW_SIDE_HIGH;
  uint32_t enabled = 0;
  for (const Colour& c : colours) {
    MCPWM->CH[c.channel].PERIOD = kLedPeriod;
    MCPWM->CH[c.channel].DUTY = c.duty;
    MCPWM->CH[c.channel].TIMER_CTRL = MCPWM_TIMER_RUN | MCPWM_TIMER_MODE_FREE_RUNNING;
    EGPIO->PIN[c.pad].CONFIG = EGPIO_CONFIG_OUTPUT_ENABLE | (MCPWM_PAD_FUNCTION << EGPIO_CONFIG_MODE_SHIFT);
    enabled |= MCPWM_CHANNEL_BIT(c.channel);
  }
  MCPWM->OUTPUT_ENABLE = enabled;
}

}  // namespace control_test
