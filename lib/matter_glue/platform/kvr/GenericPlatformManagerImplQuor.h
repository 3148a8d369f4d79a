// The platform manager's runtime half: the stack lock (a plain mutex), the
// device event queue (64 events by value), the single platform timer kept
// as a kernel time-out record, and the event loop on the thread that
// started the stack (the Matter service's). ImplClass is PlatformManagerImpl.
//
// Context: see each operation; the lock guards all of the stack's state.
#pragma once

#include <FreeRTOS.h>
#include <task.h>

#include <atomic>

#include "platform/internal/GenericPlatformManagerImpl.h"
#include "quor/core/message_queue.h"
#include "quor/core/mutex.h"
#include "quor/core/thread.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

constexpr uint32_t kChipEventQueueLength = 64;

template <class ImplClass>
class GenericPlatformManagerImpl_Quor : public GenericPlatformManagerImpl<ImplClass> {
 public:
  // The thread running the event loop (null before the stack started).
  QuorThreadId EventLoopThread() const { return mEventLoopTask; }

 protected:
  // The runtime part of the stack's start, on the thread that will run the
  // loop; then the generic part.
  CHIP_ERROR _InitChipStack();
  void _LockChipStack();
  void _UnlockChipStack();
  bool _IsChipStackLockedByCurrentThread() const;
  CHIP_ERROR _PostEvent(const ChipDeviceEvent* event);
  void _RunEventLoop();
  CHIP_ERROR _StartChipTimer(System::Clock::Timeout delay);

  TimeOut_t mNextTimerBaseTime{};
  TickType_t mNextTimerDurationTicks = 0;
  bool mChipTimerActive = false;
  QuorThreadId mEventLoopTask = nullptr;
  QuorMutex* mChipStackLock = nullptr;
  QuorMessageQueue* mChipEventQueue = nullptr;
  std::atomic<bool> mShouldRunEventLoop{false};

 private:
  ImplClass* Impl() { return static_cast<ImplClass*>(this); }
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip

#include "GenericPlatformManagerImplQuor.ipp"
