// The status LED lit through the PWM's registers, as the hardware layer
// programs them: red on channel 0, green on 2, blue on 3, active high,
// 60000 cycles a period, on the pads the board wires the LED to. Register
// level, so that tests choose exact duties (the hardware layer's own
// mapping is tested with it).
#pragma once

#include <cstdint>

#include "chip/gpio.h"
#include "chip/mcpwm.h"
#include "world/board.h"

namespace control_test {

constexpr uint32_t kLedPeriod = 60000;

inline void light_led(uint32_t red_duty, uint32_t green_duty, uint32_t blue_duty) {
  struct Colour {
    uint32_t channel;
    world::LedColour colour;
    uint32_t duty;
  };
  const Colour colours[] = {{0, world::LedColour::Red, red_duty},
                            {2, world::LedColour::Green, green_duty},
                            {3, world::LedColour::Blue, blue_duty}};
  MCPWM->OUTPUT_POLARITY = MCPWM_POLARITY_LOW_SIDE_HIGH;
  uint32_t enabled = 0;
  for (const Colour& c : colours) {
    MCPWM->CH[c.channel].PERIOD = kLedPeriod;
    MCPWM->CH[c.channel].DUTY = c.duty;
    MCPWM->CH[c.channel].TIMER_CTRL = MCPWM_TIMER_RUN | MCPWM_TIMER_MODE_FREE_RUNNING;
    EGPIO->PIN[world::board::led_pad(c.colour).pad].CONFIG = EGPIO_CONFIG_OUTPUT_ENABLE | (MCPWM_PAD_FUNCTION << EGPIO_CONFIG_MODE_SHIFT);
    enabled |= MCPWM_CHANNEL_BIT(c.channel);
  }
  MCPWM->OUTPUT_ENABLE = enabled;
}

}  // namespace control_test
