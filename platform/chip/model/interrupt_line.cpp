/*
 * Raises an interrupt by scheduling the pending-flag update as an event at the current cycle.
 */
#include "model/interrupt_line.h"

#include "rtos_port.h"
#include "rtos_sim.h"

namespace chip_sim {

void raise_interrupt(uint32_t irq) {
  rtos_sim::schedule_chip_event(rtos_sim::now_cycles(), [irq] { port_irq_set_pending(irq); });
}

}  // namespace chip_sim
