// The controls and the light as a person uses them: press and release the
// buttons, move the mode switch, turn the encoder, look at the status LED.
// The same operations serve tests and the simulator's control interface.
//
// Actions may be called from any thread: each runs on the simulated core at
// its next step. They return false, and do nothing, for a value that names
// no control. led() reads the chip's state and runs on the simulated core
// (a test body, or work posted there).
#pragma once

#include <cstddef>
#include <cstdint>

#include "world/board.h"

namespace world::controls {

bool press(Button button);
bool release(Button button);

// Selects `position`: its line goes low, every other switch line is released.
bool set_switch(SwitchPosition position);

// Turns the encoder by `steps` detents, clockwise for positive steps (phase A
// leads, and the decoder counts up), one detent every `step_us` microseconds
// of simulated time. A detent is the phases' four edges, evenly spaced, the
// last one ending the detent: the turn takes steps x step_us. A turn starts
// once the turns asked for before it have ended. `step_us` must be at least 4
// (one microsecond between edges).
bool turn_encoder(int32_t steps, uint32_t step_us);

struct LedChannel {
  uint32_t duty;    // the PWM channel's duty and period registers (0 when the pad has no PWM)
  uint32_t period;
  double level;     // share of the time the colour is lit, 0..1
};
struct Led {
  LedChannel colour[kLedColourCount];
  const LedChannel& operator[](LedColour c) const { return colour[static_cast<size_t>(c)]; }
};
Led led();

// The board at power-on, on the simulated core: buttons released, the switch
// at Off, the encoder at rest on a detent with no turn pending.
void power_on();

}  // namespace world::controls
