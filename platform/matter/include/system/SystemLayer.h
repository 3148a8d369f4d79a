// The stack's software timers and deferred work: what the Matter SDK's
// chip::System::Layer offers, implemented by the platform (its virtual
// operations keep the SDK's order). Context: the Matter thread, with the
// stack lock held.
#pragma once

#include "lib/core/CHIPError.h"
#include "system/SystemClock.h"

namespace chip {
namespace System {

class Layer;
using TimerCompleteCallback = void (*)(Layer* layer, void* app_state);

class Layer {
 public:
  virtual ~Layer() = default;
  virtual CHIP_ERROR Init() = 0;
  virtual void Shutdown() = 0;
  virtual bool IsInitialized() const = 0;
  // Calls `callback(this, state)` after `delay`; a timer already armed for
  // the same callback and state is replaced.
  virtual CHIP_ERROR StartTimer(Clock::Timeout delay, TimerCompleteCallback callback, void* state) = 0;
  // Restarts that timer with `delay` only if it would end sooner.
  virtual CHIP_ERROR ExtendTimerTo(Clock::Timeout delay, TimerCompleteCallback callback, void* state) = 0;
  virtual bool IsTimerActive(TimerCompleteCallback callback, void* state) = 0;
  virtual Clock::Timeout GetRemainingTime(TimerCompleteCallback callback, void* state) = 0;
  virtual void CancelTimer(TimerCompleteCallback callback, void* state) = 0;
  // Calls `callback(this, state)` soon, from the event loop.
  virtual CHIP_ERROR ScheduleWork(TimerCompleteCallback callback, void* state) = 0;
};

}  // namespace System
}  // namespace chip
