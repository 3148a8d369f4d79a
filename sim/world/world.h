// The world outside the simulated chip, as one object per simulation: what
// is wired to the board's pins and the chip's wires.
#pragma once

namespace world {

// Starts a simulation afresh, before the firmware boots: forgets every
// outside drive on the pads, puts the chip's clock, DMA, UART, pin, PWM and
// decoder blocks back to power-on, sets the controls as at power-on (see controls.h)
// and forgets every LED watcher (led_observer.h), empties the air of access
// points (air.h), and applies the run's
// seed (seed.h) to the random generator and the kernel's call costs. Runs
// on the simulated core's thread while no run is in progress.
void reset();

}  // namespace world
