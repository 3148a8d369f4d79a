#include "PlatformManagerImpl.h"

#include "Logging.h"
#include "SystemTimeSupport.h"
#include "lib/support/CodeUtils.h"

namespace chip {
namespace DeviceLayer {

PlatformManagerImpl PlatformManagerImpl::sInstance;

PlatformManager& PlatformMgr() { return PlatformManagerImpl::sInstance; }

CHIP_ERROR PlatformManagerImpl::_InitChipStack() {
  // The stack's lines go to the firmware log from here on.
  Logging::Platform::InstallLogSink();
  ReturnErrorOnFailure(System::Clock::InitClock_RealTime());
  return GenericPlatformManagerImpl_Quor<PlatformManagerImpl>::_InitChipStack();
}

// The device layer's operations, on the one instance.
CHIP_ERROR PlatformManager::InitChipStack() { return PlatformMgrImpl()._InitChipStack(); }
void PlatformManager::LockChipStack() { PlatformMgrImpl()._LockChipStack(); }
void PlatformManager::UnlockChipStack() { PlatformMgrImpl()._UnlockChipStack(); }
bool PlatformManager::IsChipStackLockedByCurrentThread() const {
  return PlatformMgrImpl()._IsChipStackLockedByCurrentThread();
}
CHIP_ERROR PlatformManager::PostEvent(const ChipDeviceEvent* event) { return PlatformMgrImpl()._PostEvent(event); }
void PlatformManager::PostEventOrDie(const ChipDeviceEvent* event) { PlatformMgrImpl()._PostEventOrDie(event); }
CHIP_ERROR PlatformManager::ScheduleWork(AsyncWorkFunct work, intptr_t arg) {
  return PlatformMgrImpl()._ScheduleWork(work, arg);
}
CHIP_ERROR PlatformManager::AddEventHandler(EventHandlerFunct handler, intptr_t arg) {
  return PlatformMgrImpl()._AddEventHandler(handler, arg);
}
void PlatformManager::RemoveEventHandler(EventHandlerFunct handler, intptr_t arg) {
  PlatformMgrImpl()._RemoveEventHandler(handler, arg);
}
void PlatformManager::RunEventLoop() { PlatformMgrImpl()._RunEventLoop(); }
CHIP_ERROR PlatformManager::StartChipTimer(System::Clock::Timeout delay) {
  return PlatformMgrImpl()._StartChipTimer(delay);
}

System::LayerImplQuor& SystemLayerImpl() {
  static System::LayerImplQuor layer;
  return layer;
}

System::Layer& SystemLayer() { return SystemLayerImpl(); }

}  // namespace DeviceLayer
}  // namespace chip
