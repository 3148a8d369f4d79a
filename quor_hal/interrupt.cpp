#include "quor_hal/interrupt.h"

// The interrupt table with names and time accounting is installed by the
// interrupt layer; until an interrupt has a registered handler it has no
// name, and no handler time has been counted.
const char* quor_hal_interrupt_get_name(uint32_t exception_number) {
  (void)exception_number;
  return nullptr;
}

uint32_t quor_hal_interrupt_get_total_time() { return 0; }
