// The platform-independent half of a platform manager: the application's
// event handlers, event dispatch, deferred work and the stack's generic
// start. A platform's implementation derives from it (ImplClass is that
// implementation, which supplies _PostEvent).
//
// Context: dispatch runs on the event loop with the stack lock held; adding
// and removing handlers likewise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/support/VerifyOrDie.h"
#include "lib/support/logging.h"
#include "platform/PlatformManager.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ImplClass>
class GenericPlatformManagerImpl {
 public:
  static constexpr size_t kMaxEventHandlers = 8;

 protected:
  // The generic start: the system layer.
  CHIP_ERROR _InitChipStack() {
    CHIP_ERROR err = SystemLayer().Init();
    if (!err.IsSuccess()) ChipLogError(DeviceLayer, "SystemLayer initialization failed: %s", ErrorStr(err));
    return err;
  }

  CHIP_ERROR _AddEventHandler(PlatformManager::EventHandlerFunct handler, intptr_t arg) {
    for (const Handler& h : handlers_) {
      if (h.handler == handler && h.arg == arg) return CHIP_NO_ERROR;
    }
    for (Handler& h : handlers_) {
      if (h.handler == nullptr) {
        h = {handler, arg};
        return CHIP_NO_ERROR;
      }
    }
    return CHIP_ERROR_NO_MEMORY;
  }

  void _RemoveEventHandler(PlatformManager::EventHandlerFunct handler, intptr_t arg) {
    for (size_t i = 0; i < kMaxEventHandlers; i++) {
      if (handlers_[i].handler == handler && handlers_[i].arg == arg) {
        // Keep the others in the order they were added.
        for (size_t j = i; j + 1 < kMaxEventHandlers; j++) handlers_[j] = handlers_[j + 1];
        handlers_[kMaxEventHandlers - 1] = {};
        return;
      }
    }
  }

  CHIP_ERROR _ScheduleWork(AsyncWorkFunct work, intptr_t arg) {
    ChipDeviceEvent event;
    event.Type = DeviceEventType::kCallWorkFunct;
    event.CallWorkFunct.WorkFunct = work;
    event.CallWorkFunct.Arg = arg;
    CHIP_ERROR err = Impl()->_PostEvent(&event);
    if (!err.IsSuccess()) ChipLogError(DeviceLayer, "Failed to schedule work: %lx", static_cast<unsigned long>(err.AsInteger()));
    return err;
  }

  void _PostEventOrDie(const ChipDeviceEvent* event) {
    CHIP_ERROR err = Impl()->_PostEvent(event);
    VerifyOrDie(err.IsSuccess());
  }

  void _DispatchEvent(const ChipDeviceEvent* event) {
    switch (event->Type) {
      case DeviceEventType::kNoOp:
        break;
      case DeviceEventType::kCallWorkFunct:
        event->CallWorkFunct.WorkFunct(event->CallWorkFunct.Arg);
        break;
      case DeviceEventType::kChipLambdaEvent:
        event->LambdaEvent();
        break;
      default:
        Impl()->DispatchToPlatform(event);
        if (DeviceEventType::IsPublic(event->Type)) DispatchToApplication(event);
        break;
    }
  }

 private:
  struct Handler {
    PlatformManager::EventHandlerFunct handler = nullptr;
    intptr_t arg = 0;
  };

  void DispatchToApplication(const ChipDeviceEvent* event) {
    // A handler may remove itself: walk a copy.
    Handler now[kMaxEventHandlers];
    for (size_t i = 0; i < kMaxEventHandlers; i++) now[i] = handlers_[i];
    for (const Handler& h : now) {
      if (h.handler != nullptr) h.handler(event, h.arg);
    }
  }

  ImplClass* Impl() { return static_cast<ImplClass*>(this); }

  Handler handlers_[kMaxEventHandlers];
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
