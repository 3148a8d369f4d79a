// The quadrature decoder on the simulated chip (see chip/qei.h): a position
// counter driven by the phase pins through the pin-mux, and a velocity timer
// that ends a measurement period every MEASUREMENT_PERIOD microseconds of
// simulated time while it runs.
#pragma once

namespace chip_sim {

// Power-on state: counter 0, timer stopped, every event masked.
void reset_qei();

}  // namespace chip_sim
