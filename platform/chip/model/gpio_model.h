// The pins on the simulated chip: pads that receive the world's levels and
// their pulls, GPIO controllers with pin-mux, direction and output value, and
// the edge detectors of the HP, ULP and UULP pins (see chip/gpio.h). Other
// models (PWM, decoder) ask here what a pin is muxed to and what it receives;
// the world asks what the chip drives on a pad.
#pragma once

#include <cstdint>
#include <functional>

#include "model/pins.h"

namespace chip_sim {

struct PinMux {
  uint8_t function;  // the pin-mux function (UULP: the mode field)
  bool output;       // the output driver is on
};
PinMux pin_mux(PadKind kind, uint8_t pin);

// The level pin `pin` receives: what its controller's input reads.
bool pin_level(PadKind kind, uint8_t pin);

// What the chip itself drives on a pad through its GPIO controller: High or
// Low for an output in function 0, else Floating (a pad in a peripheral
// function is the peripheral's; see the PWM model for the LED pads).
Drive chip_drive(PadKind kind, uint8_t pad);

// `listener` runs on the simulated core, after the edge detectors, whenever
// the level of any pin may have changed. Returns an id for
// remove_pin_listener.
int add_pin_listener(std::function<void()> listener);
void remove_pin_listener(int id);

// Power-on state of the pin blocks, and the pad observer set up again (after
// reset_pads, which forgets it).
void reset_gpio();

}  // namespace chip_sim
