// What other models and tests may ask of the clock controllers.
#pragma once

#include <cstdint>

namespace chip_sim {

// Whether the SoC gates `mask` of enable register `group` (0..2) are on.
bool soc_gate_on(uint32_t group, uint32_t mask);
// Whether the ULP gates `mask` are on.
bool ulp_gate_on(uint32_t mask);
// The core clock the clock controller selects now, in kHz.
uint32_t core_clock_khz();

// Power-on state: every gate off, PLLs off, switches settled.
void reset_clocks();

}  // namespace chip_sim
