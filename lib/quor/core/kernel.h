// Kernel operations of the runtime: ticks, delays, the scheduler lock,
// interrupt-safe critical sections.
#pragma once

#include <stdint.h>

#include "quor/core/common.h"

bool quor_kernel_is_irq_or_masked();
bool quor_kernel_is_running();
int32_t quor_kernel_lock();
int32_t quor_kernel_restore_lock(int32_t lock);
uint32_t quor_kernel_get_tick_frequency();
uint32_t quor_ms_to_ticks(uint32_t ms);
uint32_t quor_get_tick();
void quor_delay_tick(uint32_t ticks);
void quor_delay_ms(uint32_t ms);
void quor_delay_us(uint32_t us);

struct __QuorCriticalInfo {
  uint32_t isrm;
  bool from_isr;
  bool kernel_running;
};
__QuorCriticalInfo __quor_critical_enter();
void __quor_critical_exit(__QuorCriticalInfo info);
