// Kernel timers: callbacks in the kernel's timer task "TimersSrv"
// (priority 30), for code that has no event loop of its own. Callbacks must
// be short. Not for interrupts or code running with interrupts masked.
#pragma once

#include <stdint.h>

#include "quor/core/common.h"

enum QuorTimerType : uint8_t {
  QuorTimerTypeOnce = 0,
  QuorTimerTypePeriodic = 1,
};

typedef void (*QuorTimerCallback)(void* context);

struct QuorTimer;

QuorTimer* quor_timer_alloc(QuorTimerCallback callback, QuorTimerType type, void* context);
// Returns once the timer task no longer refers to the timer.
void quor_timer_free(QuorTimer* timer);
// (Re)starts the timer with a period of `ticks` (not QuorWaitForever);
// QuorStatusErrorResource when the command cannot be posted.
QuorStatus quor_timer_start(QuorTimer* timer, uint32_t ticks);
QuorStatus quor_timer_stop(QuorTimer* timer);
// Returns once the timer task has handled every command sent before.
void quor_timer_flush();
