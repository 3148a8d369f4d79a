// How a model raises an interrupt line. A model reacts inside a register
// access of the running code, or inside an event of the simulated clock; the
// handler must run as on the chip, after that access, in interrupt context,
// so the line rises as an event at the current cycle (the core takes it at
// its next step).
#pragma once

#include <cstdint>

namespace chip_sim {

void raise_interrupt(uint32_t irq);

}  // namespace chip_sim
