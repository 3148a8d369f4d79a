/*
 * Keeps the stack's software timers in one ordered list whose nodes come from a fixed pool, and
 * drives them all from the single platform timer that the platform manager starts. StartTimer
 * first drops any timer with the same callback and state, so each pair has at most one pending. It
 * restarts the platform timer only when the new node becomes the list's earliest and no firing
 * pass is running. HandlePlatformTimer pops due nodes, returns each to the pool before firing it,
 * then rearms for the earliest left. ScheduleWork also takes a pool node, but fires it from a
 * posted lambda event instead.
 */
#include "SystemLayerImplQuor.h"

#include "PlatformManagerImpl.h"
#include "lib/support/VerifyOrDie.h"

namespace chip {
namespace System {

namespace {

// Every operation that changes timers runs under the stack lock.
void AssertLocked() { VerifyOrDie(DeviceLayer::PlatformMgrImpl().IsChipStackLockedByCurrentThread()); }

Clock::Timestamp Now() { return Clock::SystemClock().GetMonotonicTimestamp(); }

}  // namespace

CHIP_ERROR LayerImplQuor::Init() {
  // A second Init without a Shutdown in between fails rather than resetting state.
  if (mLayerState != State::Uninitialized) return CHIP_ERROR_INCORRECT_STATE;
  mLayerState = State::Initialized;
  return CHIP_NO_ERROR;
}

void LayerImplQuor::Shutdown() {
  if (mLayerState == State::Initialized) mLayerState = State::Uninitialized;
}

CHIP_ERROR LayerImplQuor::StartPlatformTimer(Clock::Timeout delay) {
  return DeviceLayer::PlatformMgr().StartChipTimer(delay);
}

CHIP_ERROR LayerImplQuor::StartTimer(Clock::Timeout delay, TimerCompleteCallback callback, void* state) {
  AssertLocked();
  if (!IsInitialized()) return CHIP_ERROR_INCORRECT_STATE;
  // Rearming replaces: a timer for b at 50 ms followed by one at 70 ms leaves only the 70 ms one.
  CancelTimer(callback, state);
  TimerList::Node* node = mTimerPool.Create(this, Now() + delay, callback, state);
  if (node == nullptr) return CHIP_ERROR_NO_MEMORY;
  // Add hands back the earliest node; if the new one leads outside a pass, the platform timer must
  // be shortened to its delay. Inside a pass, HandlePlatformTimer rearms for the earliest node
  // itself once its loop ends.
  if (mTimerList.Add(node) == node && !mHandlingTimerComplete) return StartPlatformTimer(delay);
  return CHIP_NO_ERROR;
}

CHIP_ERROR LayerImplQuor::ExtendTimerTo(Clock::Timeout delay, TimerCompleteCallback callback, void* state) {
  if (delay.count() == 0) return CHIP_ERROR_INVALID_ARGUMENT;
  // A missing timer has no remaining time, so this also starts one. For example, with 100 ms left,
  // extending to 20 keeps it and extending to 120 restarts it at 120.
  if (GetRemainingTime(callback, state) < delay) return StartTimer(delay, callback, state);
  return CHIP_NO_ERROR;
}

bool LayerImplQuor::IsTimerActive(TimerCompleteCallback callback, void* state) {
  // A remaining time of zero reads as inactive.
  return GetRemainingTime(callback, state).count() > 0;
}

Clock::Timeout LayerImplQuor::GetRemainingTime(TimerCompleteCallback callback, void* state) {
  return mTimerList.GetRemainingTime(callback, state, Now());
}

void LayerImplQuor::CancelTimer(TimerCompleteCallback callback, void* state) {
  AssertLocked();
  if (!IsInitialized()) return;
  if (TimerList::Node* node = mTimerList.Remove(callback, state)) mTimerPool.Release(node);
}

CHIP_ERROR LayerImplQuor::ScheduleWork(TimerCompleteCallback callback, void* state) {
  AssertLocked();
  if (!IsInitialized()) return CHIP_ERROR_INCORRECT_STATE;
  TimerList::Node* node = mTimerPool.Create(this, Now(), callback, state);
  if (node == nullptr) return CHIP_ERROR_NO_MEMORY;
  DeviceLayer::ChipDeviceEvent event;
  event.Type = DeviceLayer::DeviceEventType::kChipLambdaEvent;
  LayerImplQuor* layer = this;
  event.LambdaEvent.Initialize([layer, node] {
    // The node is copied before its slot is freed, so the callback finds that slot free again.
    TimerList::Node fired = *node;
    layer->mTimerPool.Release(node);
    fired.Fire();
  });
  CHIP_ERROR err = DeviceLayer::PlatformMgr().PostEvent(&event);
  // Without the release a refused post would keep a pool node forever.
  if (!err.IsSuccess()) mTimerPool.Release(node);
  return err;
}

CHIP_ERROR LayerImplQuor::HandlePlatformTimer() {
  if (!IsInitialized()) return CHIP_ERROR_INCORRECT_STATE;
  // Timers due within the next millisecond fire now.
  const Clock::Timestamp limit = Now() + Clock::Timestamp(1);
  // The cap lets queued events run between passes. With 33 due timers, 32 fire, and the last waits
  // for the zero-delay rearm below.
  for (size_t fired = 0; fired < kMaxTimersPerPass; fired++) {
    TimerList::Node* node = mTimerList.PopIfEarlier(limit);
    if (node == nullptr) break;
    // The copy is taken and the slot freed before Fire, so a callback may start timers, including
    // for its own pair.
    TimerList::Node due = *node;
    mTimerPool.Release(node);
    // While set, StartTimer from a callback leaves the platform timer to this method.
    mHandlingTimerComplete = true;
    due.Fire();
    mHandlingTimerComplete = false;
  }
  if (!mTimerList.Empty()) {
    const Clock::Timestamp now = Now();
    const Clock::Timestamp next = mTimerList.Earliest()->awaken;
    // A node already due, such as one past the per-pass cap, rearms with zero delay.
    return StartPlatformTimer(next > now ? std::chrono::duration_cast<Clock::Timeout>(next - now) : Clock::Timeout(0));
  }
  return CHIP_NO_ERROR;
}

}  // namespace System
}  // namespace chip
