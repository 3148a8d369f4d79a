// The motor-control PWM on the simulated chip (see chip/mcpwm.h): channels
// that hold their period and duty, base timers that count on simulated time,
// and the outputs as a pad sees them, for the world's LED observer.
#pragma once

#include <cstdint>

namespace chip_sim {

struct PwmPadSignal {
  uint8_t channel;       // the channel whose output function 10 puts on the pad
  uint32_t period;       // the channel's period and duty registers
  uint32_t duty;
  bool driving;          // the pad is an output in function 10 and the channel's outputs are enabled
  double high_fraction;  // share of each period the pad is high (0 when not driving)
};

// The PWM signal on HP pad `pad`; false when no channel's output can be muxed
// to that pad.
bool pwm_on_pad(uint8_t pad, PwmPadSignal* signal);

// Power-on state of the block: timers stopped, every register 0.
void reset_mcpwm();

}  // namespace chip_sim
