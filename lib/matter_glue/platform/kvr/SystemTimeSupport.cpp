/*
 * Provides the stack's clock on the kernel tick count. ticks64 builds a 64-bit tick value from the
 * kernel's overflow count and its 32-bit count, and the monotonic getters scale it by the tick
 * frequency. Real time is kept only as an offset from monotonic zero, which SetClock_RealTime sets
 * and GetClock_RealTimeMS adds back.
 */
#include "SystemTimeSupport.h"

#include <FreeRTOS.h>
#include <task.h>

#include "quor/core/kernel.h"

namespace chip {
namespace System {
namespace Clock {

namespace {

// The overflow count last seen outside an interrupt (an interrupt cannot
// read the kernel's time-out state).
uint32_t sNumOfOverflows = 0;
// Real time at monotonic zero, in microseconds; 0: not known.
uint64_t sBootTimeUS = 0;

uint64_t ticks64() {
  if (quor_kernel_is_irq_or_masked()) {
    // An interrupt uses the overflow count stored by the last task-context call, so it lags if the
    // count wrapped since then.
    return (static_cast<uint64_t>(sNumOfOverflows) << 32) | xTaskGetTickCountFromISR();
  }
  TimeOut_t now;
  vTaskSetTimeOutState(&now);
  // Each task-context read refreshes the stored count for later interrupt reads.
  sNumOfOverflows = static_cast<uint32_t>(now.xOverflowCount);
  return (static_cast<uint64_t>(sNumOfOverflows) << 32) | now.xTimeOnEntering;
}

ClockImpl gClock;

}  // namespace

ClockBase& SystemClock() { return gClock; }

Microseconds64 ClockImpl::GetMonotonicMicroseconds64() {
  // Multiplying before dividing keeps sub-tick precision, for example 1500 ticks at 1 kHz give
  // 1,500,000 µs.
  return Microseconds64(ticks64() * 1000000u / quor_kernel_get_tick_frequency());
}

Milliseconds64 ClockImpl::GetMonotonicMilliseconds64() {
  return Milliseconds64(ticks64() * 1000u / quor_kernel_get_tick_frequency());
}

CHIP_ERROR ClockImpl::GetClock_RealTime(Microseconds64&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }

CHIP_ERROR ClockImpl::GetClock_RealTimeMS(Milliseconds64& now) {
  if (sBootTimeUS == 0) return CHIP_ERROR_REAL_TIME_NOT_SYNCED;
  // Offset plus monotonic microseconds gives real microseconds, truncated to milliseconds.
  now = Milliseconds64((GetMonotonicMicroseconds64().count() + sBootTimeUS) / 1000u);
  return CHIP_NO_ERROR;
}

CHIP_ERROR ClockImpl::SetClock_RealTime(Microseconds64 now) {
  const uint64_t monotonic = GetMonotonicMicroseconds64().count();
  // A real time earlier than the current monotonic time would give a negative offset. It stores 0,
  // which reads as not synced, so 1000 µs set after boot leaves real time unknown.
  sBootTimeUS = monotonic < now.count() ? now.count() - monotonic : 0;
  return CHIP_NO_ERROR;
}

CHIP_ERROR InitClock_RealTime() { return SystemClock().SetClock_RealTime(Microseconds64(kRealTimeAtStartUs)); }

}  // namespace Clock
}  // namespace System
}  // namespace chip
