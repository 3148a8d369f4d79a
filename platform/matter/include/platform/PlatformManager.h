// The device layer's platform manager, as the Matter SDK offers it to the
// stack and the application: the stack lock, the event queue and the event
// loop. The platform implements it (PlatformManagerImpl) and defines these
// operations; PlatformMgr() is its one instance.
#pragma once

#include <cstdint>

#include "lib/core/CHIPError.h"
#include "platform/CHIPDeviceEvent.h"
#include "system/SystemClock.h"
#include "system/SystemLayer.h"

namespace chip {
namespace DeviceLayer {

class PlatformManager {
 public:
  using EventHandlerFunct = void (*)(const ChipDeviceEvent* event, intptr_t arg);

  // Once, on the thread that will run the event loop.
  CHIP_ERROR InitChipStack();
  void LockChipStack();
  void UnlockChipStack();
  bool IsChipStackLockedByCurrentThread() const;
  // Any thread. A full queue is an error after a short wait.
  CHIP_ERROR PostEvent(const ChipDeviceEvent* event);
  // The same; a failure stops the system.
  void PostEventOrDie(const ChipDeviceEvent* event);
  // Runs `work(arg)` on the event loop.
  CHIP_ERROR ScheduleWork(AsyncWorkFunct work, intptr_t arg = 0);
  // Public events reach `handler(event, arg)` on the event loop, in the order
  // handlers were added. Context: the stack lock held.
  CHIP_ERROR AddEventHandler(EventHandlerFunct handler, intptr_t arg = 0);
  void RemoveEventHandler(EventHandlerFunct handler, intptr_t arg = 0);
  // The event loop on the calling thread; returns only when asked to (or at
  // once, when it runs already).
  void RunEventLoop();
  // Arms the single platform timer (the system layer's next deadline).
  CHIP_ERROR StartChipTimer(System::Clock::Timeout delay);

 protected:
  PlatformManager() = default;
  ~PlatformManager() = default;
};

PlatformManager& PlatformMgr();
// The platform's system layer (timers and deferred work).
System::Layer& SystemLayer();

}  // namespace DeviceLayer
}  // namespace chip
