/*
 * Measures timeouts on the port's cycle counter: creation records the start count and the timeout
 * in cycles, and the expiry check compares the wrapped difference against that timeout.
 */
#include "toolbox/precise_timer.h"

#include "FreeRTOS.h"  // configCPU_CLOCK_HZ
#include "quor/core/check.h"
#include "rtos_port.h"

constexpr uint32_t kCyclesPerMicrosecond = configCPU_CLOCK_HZ / 1000000u;

PreciseTimer precise_timer_create(uint32_t timeout_us) {
  // At 180 MHz the factor is 180, so the timeout must stay below 23,860,929 µs.
  quor_check(timeout_us < UINT32_MAX / kCyclesPerMicrosecond);
  PreciseTimer timer{};
  timer.data[TimerDataIdxStart] = port_cycle_counter();
  timer.data[TimerDataIdxValue] = timeout_us * kCyclesPerMicrosecond;
  return timer;
}

bool precise_timer_is_expired(const PreciseTimer* timer) {
  quor_check(timer != nullptr);
  // Unsigned subtraction stays right across a wrap of the counter.
  const uint32_t elapsed = port_cycle_counter() - timer->data[TimerDataIdxStart];
  return elapsed >= timer->data[TimerDataIdxValue];
}

bool precise_timer_wait_for(const PreciseTimer* timer, PreciseTimerConditionCallback condition_cb, void* context) {
  quor_check(timer != nullptr);
  quor_check(condition_cb != nullptr);
  for (;;) {
    // The condition is sampled before expiry, so a condition that is met after the deadline still
    // yields false.
    const bool condition = condition_cb(context);
    const bool expired = precise_timer_is_expired(timer);
    if (condition) return !expired;
    if (expired) return false;
  }
}
