// The stack's system layer on the runtime: up to 32 software timers kept in
// one ordered list, served by the platform manager's single platform timer
// from the event loop, and deferred work posted as events.
//
// Context: every operation but the queries runs with the stack lock held
// (checked); callbacks run on the event loop.
#pragma once

#include "system/SystemLayer.h"
#include "system/TimerList.h"

namespace chip {
namespace System {

constexpr size_t kTimerPoolSize = 32;
// Timers fired in one pass before queued events get their turn.
constexpr size_t kMaxTimersPerPass = 32;

class LayerImplQuor final : public Layer {
 public:
  enum class State : uint8_t { Uninitialized, Initializing, Initialized, ShuttingDown, Shutdown, Destroyed };

  CHIP_ERROR Init() override;
  void Shutdown() override;
  bool IsInitialized() const override { return mLayerState == State::Initialized; }
  CHIP_ERROR StartTimer(Clock::Timeout delay, TimerCompleteCallback callback, void* state) override;
  CHIP_ERROR ExtendTimerTo(Clock::Timeout delay, TimerCompleteCallback callback, void* state) override;
  bool IsTimerActive(TimerCompleteCallback callback, void* state) override;
  Clock::Timeout GetRemainingTime(TimerCompleteCallback callback, void* state) override;
  void CancelTimer(TimerCompleteCallback callback, void* state) override;
  CHIP_ERROR ScheduleWork(TimerCompleteCallback callback, void* state) override;

  // From the event loop when the platform timer ran out: fires what is due.
  CHIP_ERROR HandlePlatformTimer();
  // The pool's figures.
  size_t TimersInUse() const { return mTimerPool.InUse(); }
  size_t TimersHighWater() const { return mTimerPool.HighWater(); }

 private:
  CHIP_ERROR StartPlatformTimer(Clock::Timeout delay);

  TimerPool<kTimerPoolSize> mTimerPool;
  TimerList mTimerList;
  bool mHandlingTimerComplete = false;
  State mLayerState = State::Uninitialized;
};

}  // namespace System

namespace DeviceLayer {
// The system layer as this platform made it (SystemLayer() is the same).
System::LayerImplQuor& SystemLayerImpl();
}  // namespace DeviceLayer
}  // namespace chip
