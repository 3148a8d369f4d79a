// The processor core: its cycle counter and reset.
#pragma once

#include <stdint.h>

void quor_hal_cortex_init_early();
uint32_t quor_hal_cpu_get_cycle_count();
uint32_t quor_hal_cpu_get_cycles_per_us();
[[noreturn]] void quor_hal_cortex_system_reset();
[[noreturn]] void quor_hal_power_reset();
