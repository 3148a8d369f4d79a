// The platform manager of this device: the runtime half
// (GenericPlatformManagerImpl_Quor) under the stack's generic half. One
// instance, sInstance; PlatformMgr() and PlatformMgrImpl() reach it.
#pragma once

#include "GenericPlatformManagerImplQuor.h"

namespace chip {
namespace DeviceLayer {

class PlatformManagerImpl final : public PlatformManager,
                                  public Internal::GenericPlatformManagerImpl_Quor<PlatformManagerImpl> {
  friend class PlatformManager;
  friend class Internal::GenericPlatformManagerImpl<PlatformManagerImpl>;
  friend class Internal::GenericPlatformManagerImpl_Quor<PlatformManagerImpl>;

 public:
  static PlatformManagerImpl sInstance;

  // Events that are not the stack's own go to the platform's managers
  // first (none of them takes any yet), then to the application.
  void DispatchToPlatform(const ChipDeviceEvent*) {}

  // Each hour on the Matter thread: the total operational hours plus one,
  // stored; then again in an hour.
  static void UpdateOperationalHours(System::Layer* layer, void* state);
  static constexpr uint32_t kOperationalHourMs = 3600u * 1000u;

 private:
  // The stack's start: its log into the firmware log, the key-value store
  // (which opens the settings store and converts older stored data), the
  // real-time clock from 2000-01-01, the runtime and generic parts (event
  // queue, lock, system layer), the configuration manager, and the
  // operational-hours timer.
  CHIP_ERROR _InitChipStack();

  System::Clock::Timestamp mStartTime{};
};

inline PlatformManagerImpl& PlatformMgrImpl() { return PlatformManagerImpl::sInstance; }

}  // namespace DeviceLayer
}  // namespace chip
