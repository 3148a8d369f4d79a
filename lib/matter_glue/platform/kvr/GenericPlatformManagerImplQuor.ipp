// Definitions of GenericPlatformManagerImpl_Quor (included by its header).
#pragma once

#include "SystemLayerImplQuor.h"
#include "quor/core/check.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Quor<ImplClass>::_InitChipStack() {
  vTaskSetTimeOutState(&mNextTimerBaseTime);
  mNextTimerDurationTicks = 0;
  mChipTimerActive = false;
  mEventLoopTask = quor_thread_get_current_id();
  if (mChipStackLock == nullptr) mChipStackLock = quor_mutex_alloc(QuorMutexTypeNormal);
  if (mChipEventQueue == nullptr) {
    mChipEventQueue = quor_message_queue_alloc(kChipEventQueueLength, sizeof(ChipDeviceEvent));
  } else {
    quor_message_queue_reset(mChipEventQueue);
  }
  mShouldRunEventLoop.store(false);
  return GenericPlatformManagerImpl<ImplClass>::_InitChipStack();
}

template <class ImplClass>
void GenericPlatformManagerImpl_Quor<ImplClass>::_LockChipStack() {
  quor_check(quor_mutex_acquire(mChipStackLock, QuorWaitForever) == QuorStatusOk);
}

template <class ImplClass>
void GenericPlatformManagerImpl_Quor<ImplClass>::_UnlockChipStack() {
  quor_check(quor_mutex_release(mChipStackLock) == QuorStatusOk);
}

template <class ImplClass>
bool GenericPlatformManagerImpl_Quor<ImplClass>::_IsChipStackLockedByCurrentThread() const {
  // Before the stack has started nobody can be holding it wrongly.
  if (mEventLoopTask == nullptr || mChipStackLock == nullptr) return true;
  return quor_mutex_get_owner(mChipStackLock) == quor_thread_get_current_id();
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Quor<ImplClass>::_PostEvent(const ChipDeviceEvent* event) {
  if (mChipEventQueue == nullptr) return CHIP_ERROR_INTERNAL;
  const QuorStatus status = quor_message_queue_put(mChipEventQueue, event, 1);
  if (status != QuorStatusOk) {
    ChipLogError(DeviceLayer, "Failed to post event to CHIP Platform event queue");
    // An operating-system error in the stack's numbering.
    return CHIP_ERROR((static_cast<uint32_t>(status) & 0x00FFFFFFu) | 0x01000000u);
  }
  return CHIP_NO_ERROR;
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Quor<ImplClass>::_StartChipTimer(System::Clock::Timeout delay) {
  mChipTimerActive = true;
  vTaskSetTimeOutState(&mNextTimerBaseTime);
  mNextTimerDurationTicks = pdMS_TO_TICKS(delay.count());
  // The loop waits on the queue for its old deadline: wake it to take the
  // new one.
  if (quor_thread_get_current_id() != mEventLoopTask) {
    ChipDeviceEvent noop;
    noop.Type = DeviceEventType::kNoOp;
    return _PostEvent(&noop);
  }
  return CHIP_NO_ERROR;
}

template <class ImplClass>
void GenericPlatformManagerImpl_Quor<ImplClass>::_RunEventLoop() {
  _LockChipStack();
  bool expected = false;
  if (!mShouldRunEventLoop.compare_exchange_strong(expected, true)) {
    ChipLogError(DeviceLayer, "Error trying to run the event loop while it is already running");
    _UnlockChipStack();
    return;
  }
  ChipDeviceEvent event;
  while (mShouldRunEventLoop.load()) {
    uint32_t wait = QuorWaitForever;
    if (mChipTimerActive) {
      if (xTaskCheckForTimeOut(&mNextTimerBaseTime, &mNextTimerDurationTicks) == pdTRUE) {
        mChipTimerActive = false;
        const CHIP_ERROR err = SystemLayerImpl().HandlePlatformTimer();
        if (!err.IsSuccess()) {
          ChipLogError(DeviceLayer, "Error handling CHIP timers: %lx", static_cast<unsigned long>(err.AsInteger()));
        }
        wait = 0;
      } else {
        wait = mNextTimerDurationTicks;
      }
    }
    _UnlockChipStack();
    QuorStatus got = quor_message_queue_get(mChipEventQueue, &event, wait);
    _LockChipStack();
    while (got == QuorStatusOk) {
      this->_DispatchEvent(&event);
      got = quor_message_queue_get(mChipEventQueue, &event, 0);
    }
  }
  _UnlockChipStack();
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
