// The application core's interrupts as the runtime sees them: names for
// crash reports, and the time spent in interrupt handlers.
#pragma once

#include <stdint.h>

// The name of exception `exception_number` (16 + interrupt line), or null
// when it has none.
const char* quor_hal_interrupt_get_name(uint32_t exception_number);
// Processor cycles spent in interrupt handlers since start.
uint32_t quor_hal_interrupt_get_total_time();
