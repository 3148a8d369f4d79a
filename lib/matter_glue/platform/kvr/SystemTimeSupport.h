// The stack's clock on the kernel's tick count (1 kHz): monotonic time from
// a 64-bit tick count (the kernel's overflow count on top), and real time
// once set (from 2000-01-01T00:00:00Z at the stack's start until someone
// knows better).
#pragma once

#include "system/SystemClock.h"

namespace chip {
namespace System {
namespace Clock {

// 2000-01-01T00:00:00Z in microseconds since the Unix epoch.
constexpr uint64_t kRealTimeAtStartUs = 946684800000000ull;

class ClockImpl final : public ClockBase {
 public:
  Microseconds64 GetMonotonicMicroseconds64() override;
  Milliseconds64 GetMonotonicMilliseconds64() override;
  // Microsecond real time is not kept: the not-implemented error.
  CHIP_ERROR GetClock_RealTime(Microseconds64& now) override;
  CHIP_ERROR GetClock_RealTimeMS(Milliseconds64& now) override;
  CHIP_ERROR SetClock_RealTime(Microseconds64 now) override;
};

// The real time is 2000-01-01T00:00:00Z now.
CHIP_ERROR InitClock_RealTime();

}  // namespace Clock
}  // namespace System
}  // namespace chip
