/*
 * Starts the Matter stack on this device and keeps the one platform manager instance. It forwards
 * each PlatformManager operation to that instance. _InitChipStack brings the parts up in a fixed
 * order and arms an hourly timer. The timer's callback adds one to the stored operational hours
 * and re-arms itself. The system layer is a single object built on its first use.
 */
#include "PlatformManagerImpl.h"

#include "ConfigurationManagerImpl.h"
#include "KeyValueStoreManagerImpl.h"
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
  // The key-value store's clean-up thread takes the stack lock: it must
  // exist before that thread can run.
  if (mChipStackLock == nullptr) mChipStackLock = quor_mutex_alloc(QuorMutexTypeNormal);
  // A failure at any step returns at once. The steps after it are skipped and the lock stays
  // allocated.
  ReturnErrorOnFailure(PersistedStorage::KeyValueStoreMgrImpl().Init());
  ReturnErrorOnFailure(System::Clock::InitClock_RealTime());
  ReturnErrorOnFailure(GenericPlatformManagerImpl_Quor<PlatformManagerImpl>::_InitChipStack());
  ReturnErrorOnFailure(ConfigurationMgr().Init());
  // StartTimer runs under the stack lock, as work on the system layer does everywhere else.
  _LockChipStack();
  // The first tick comes a full hour after each start. A restart 59 minutes after the last tick
  // adds nothing for those minutes.
  CHIP_ERROR err = SystemLayer().StartTimer(System::Clock::Timeout(kOperationalHourMs), UpdateOperationalHours, nullptr);
  _UnlockChipStack();
  return err;
}

void PlatformManagerImpl::UpdateOperationalHours(System::Layer* layer, void*) {
  uint32_t hours = 0;
  // The count is stored only after a successful read. With 5 hours stored, 6 is written.
  if (ConfigurationMgr().GetTotalOperationalHours(hours).IsSuccess()) {
    CHIP_ERROR err = ConfigurationMgr().StoreTotalOperationalHours(hours + 1);
    if (!err.IsSuccess()) ChipLogError(DeviceLayer, "Failed to store total operational hours: %s", ErrorStr(err));
  } else {
    ChipLogError(DeviceLayer, "Failed to get total operational hours of the Node");
  }
  // Re-armed even when the read or store failed, so a later hour can still succeed.
  layer->StartTimer(System::Clock::Timeout(kOperationalHourMs), UpdateOperationalHours, nullptr);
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

// A function-local static, constructed on the first call. SystemLayer() returns the same object.
System::LayerImplQuor& SystemLayerImpl() {
  static System::LayerImplQuor layer;
  return layer;
}

System::Layer& SystemLayer() { return SystemLayerImpl(); }

}  // namespace DeviceLayer
}  // namespace chip
