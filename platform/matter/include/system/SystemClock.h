// The stack's clock: monotonic time since boot and, once known, real time.
// The platform supplies the clock (SystemClock()); its virtual operations
// keep the Matter SDK's order.
#pragma once

#include <chrono>
#include <cstdint>

#include "lib/core/CHIPError.h"

namespace chip {
namespace System {
namespace Clock {

using Microseconds64 = std::chrono::duration<uint64_t, std::micro>;
using Milliseconds64 = std::chrono::duration<uint64_t, std::milli>;
using Milliseconds32 = std::chrono::duration<uint32_t, std::milli>;
using Seconds32 = std::chrono::duration<uint32_t>;
// A point in monotonic time, and a span of it.
using Timestamp = Milliseconds64;
using Timeout = Milliseconds32;

class ClockBase {
 public:
  virtual ~ClockBase() = default;
  virtual Timestamp GetMonotonicTimestamp() { return GetMonotonicMilliseconds64(); }
  virtual Microseconds64 GetMonotonicMicroseconds64() = 0;
  virtual Milliseconds64 GetMonotonicMilliseconds64() = 0;
  // Real time in microseconds (or milliseconds) since the Unix epoch; an
  // error until the time is known or where the platform has no such clock.
  virtual CHIP_ERROR GetClock_RealTime(Microseconds64& now) = 0;
  virtual CHIP_ERROR GetClock_RealTimeMS(Milliseconds64& now) = 0;
  virtual CHIP_ERROR SetClock_RealTime(Microseconds64 now) = 0;
};

// The platform's clock.
ClockBase& SystemClock();

}  // namespace Clock
}  // namespace System
}  // namespace chip
