// The configuration manager of this device over SilabsConfig: identity and
// counters in the settings store, the product's fixed answers (software
// version 3, commissionable name "Test Kitchen", pairing hints 33 and 36),
// and factory reset (configuration values and key-value store cleared, the
// factory values from 0x87200 kept).
// Context: the Matter thread under the stack lock.
#pragma once

#include "SilabsConfig.h"
#include "platform/internal/GenericConfigurationManagerImpl.h"

namespace chip {
namespace DeviceLayer {

class ConfigurationManagerImpl final : public Internal::GenericConfigurationManagerImpl<Internal::SilabsConfig> {
 public:
  static constexpr uint32_t kSoftwareVersion = 3;
  static constexpr const char* kCommissionableDeviceName = "Test Kitchen";
  static constexpr uint16_t kInitialPairingHint = 33;
  static constexpr uint16_t kSecondaryPairingHint = 36;
  static constexpr uint32_t kDeviceTypeId = 0xFFFF;
  // 2023-10-10T16:28:52Z, seconds since 2000-01-01T00:00:00Z.
  static constexpr uint32_t kFirmwareBuildChipEpochTime = 750270532;

  static ConfigurationManagerImpl& GetDefaultInstance();

  // The generic start (unique id), then one more boot counted.
  CHIP_ERROR Init() override;
  CHIP_ERROR IncreaseBootCount();

  CHIP_ERROR GetRebootCount(uint32_t& count) override;
  CHIP_ERROR StoreRebootCount(uint32_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
  CHIP_ERROR GetTotalOperationalHours(uint32_t& hours) override;
  CHIP_ERROR StoreTotalOperationalHours(uint32_t hours) override;
  CHIP_ERROR GetBootReason(uint32_t& reason) override;
  CHIP_ERROR StoreBootReason(uint32_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }

  CHIP_ERROR GetSoftwareVersion(uint32_t& version) override;
  CHIP_ERROR GetSoftwareVersionString(char* buf, size_t bufSize) override;
  CHIP_ERROR StoreSoftwareVersion(uint32_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
  CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t*) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
  CHIP_ERROR GetPrimary802154MACAddress(uint8_t*) override { return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND; }

  CHIP_ERROR GetRegulatoryLocation(uint8_t& location) override;
  CHIP_ERROR GetLocationCapability(uint8_t& location) override;

  bool IsFullyProvisioned() override { return true; }
  bool IsCommissionableDeviceTypeEnabled() override { return false; }
  bool IsCommissionableDeviceNameEnabled() override { return false; }
  CHIP_ERROR GetDeviceTypeId(uint32_t& deviceType) override;
  CHIP_ERROR GetCommissionableDeviceName(char* buf, size_t bufSize) override;
  CHIP_ERROR GetInitialPairingHint(uint16_t& hint) override;
  CHIP_ERROR GetSecondaryPairingHint(uint16_t& hint) override;
  CHIP_ERROR GetInitialPairingInstruction(char* buf, size_t bufSize) override;
  CHIP_ERROR GetSecondaryPairingInstruction(char* buf, size_t bufSize) override;

  CHIP_ERROR GetFirmwareBuildChipEpochTime(System::Clock::Seconds32& buildTime) override;
  CHIP_ERROR SetFirmwareBuildChipEpochTime(System::Clock::Seconds32 buildTime) override;

  // Counter (key AND 0xFF) of the store's counters.
  CHIP_ERROR ReadPersistedStorageValue(uint16_t key, uint32_t& value) override;
  CHIP_ERROR WritePersistedStorageValue(uint16_t key, uint32_t value) override;

  bool CanFactoryReset() override { return true; }
  void InitiateFactoryReset() override;
  // On the Matter thread: the configuration values, then the key-value
  // store. The device is not restarted here.
  static void DoFactoryReset(intptr_t arg);

 private:
  ConfigurationManagerImpl() = default;

  bool mBuildTimeSet = false;
  uint32_t mBuildTime = 0;
};

inline ConfigurationManagerImpl& ConfigurationMgrImpl() { return ConfigurationManagerImpl::GetDefaultInstance(); }

}  // namespace DeviceLayer
}  // namespace chip
