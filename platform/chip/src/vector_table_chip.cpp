// Handlers on the chip itself: entries of the vector table in RAM that VTOR
// points at (the start-up code copies the table there, platform/cortex_m4).
// The simulated chip's core model keeps its own table instead.
#include "FreeRTOS.h"
#include "chip/core.h"

void chip_set_irq_handler(uint32_t irq, ChipHandler handler) { port_irq_set_handler(irq, handler); }

void chip_set_exception_handler(uint32_t exception_number, ChipHandler handler) {
  configASSERT(exception_number < 16);
  if (exception_number >= 16) return;
  reinterpret_cast<ChipHandler*>(SCB->VTOR)[exception_number] = handler;
  __asm volatile("dsb\n isb" ::: "memory");  // taken from the next exception on
}
