// Short timeouts measured on the processor's cycle counter, for busy waits
// (serial FIFOs) where a kernel tick is far too coarse. Wrap-safe; the
// longest timeout is about 23.8 s at 180 MHz.
#pragma once

#include <stdint.h>

enum PreciseTimerDataIdx : uint8_t {
  TimerDataIdxStart = 0,  // cycle count at creation
  TimerDataIdxValue = 1,  // timeout in cycles
  TimerDataIdxCount,
};

struct PreciseTimer {
  uint32_t data[TimerDataIdxCount];
};

typedef bool (*PreciseTimerConditionCallback)(void* context);

// Starts now. `timeout_us` times the cycles per microsecond must fit 32 bits.
PreciseTimer precise_timer_create(uint32_t timeout_us);
// True once at least the timeout has passed since creation.
bool precise_timer_is_expired(const PreciseTimer* timer);
// Calls `condition_cb` until it returns true or the timer expires. True only
// if the condition held while the timer had not yet expired.
bool precise_timer_wait_for(const PreciseTimer* timer, PreciseTimerConditionCallback condition_cb, void* context);
