// The device layer's configuration manager, as the stack and the cluster
// servers ask it: the node's identity values, counters kept across restarts,
// commissioning hints and factory reset. The platform implements it
// (ConfigurationManagerImpl); ConfigurationMgr() is its one instance.
//
// Strings are written into caller buffers with their terminator (a buffer
// too small for it: CHIP_ERROR_BUFFER_TOO_SMALL). An operation the device
// does not offer returns CHIP_ERROR_NOT_IMPLEMENTED.
// Context: the Matter thread under the stack lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/core/CHIPError.h"
#include "system/SystemClock.h"

namespace chip {
namespace DeviceLayer {

class ConfigurationManager {
 public:
  // Longest unique id text: 32 characters.
  static constexpr size_t kMaxUniqueIDLength = 32;

  virtual CHIP_ERROR Init() = 0;

  virtual CHIP_ERROR GetRebootCount(uint32_t& count) = 0;
  virtual CHIP_ERROR StoreRebootCount(uint32_t count) = 0;
  virtual CHIP_ERROR GetTotalOperationalHours(uint32_t& hours) = 0;
  virtual CHIP_ERROR StoreTotalOperationalHours(uint32_t hours) = 0;
  virtual CHIP_ERROR GetBootReason(uint32_t& reason) = 0;
  virtual CHIP_ERROR StoreBootReason(uint32_t reason) = 0;

  virtual CHIP_ERROR GetSoftwareVersion(uint32_t& version) = 0;
  virtual CHIP_ERROR GetSoftwareVersionString(char* buf, size_t bufSize) = 0;
  virtual CHIP_ERROR StoreSoftwareVersion(uint32_t version) = 0;
  virtual CHIP_ERROR StoreHardwareVersion(uint16_t version) = 0;
  virtual CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t* buf) = 0;
  virtual CHIP_ERROR GetPrimary802154MACAddress(uint8_t* buf) = 0;

  virtual CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) = 0;
  virtual CHIP_ERROR StoreUniqueId(const char* uniqueId, size_t uniqueIdLen) = 0;
  virtual CHIP_ERROR StoreSerialNumber(const char* serialNum, size_t serialNumLen) = 0;
  virtual CHIP_ERROR StoreManufacturingDate(const char* mfgDate, size_t mfgDateLen) = 0;
  virtual CHIP_ERROR GetCountryCode(char* buf, size_t bufSize, size_t& codeLen) = 0;
  virtual CHIP_ERROR StoreCountryCode(const char* code, size_t codeLen) = 0;
  // Regulatory locations: 0 indoor, 1 outdoor, 2 both.
  virtual CHIP_ERROR GetRegulatoryLocation(uint8_t& location) = 0;
  virtual CHIP_ERROR StoreRegulatoryLocation(uint8_t location) = 0;
  virtual CHIP_ERROR GetLocationCapability(uint8_t& location) = 0;
  virtual CHIP_ERROR GetFailSafeArmed(bool& armed) = 0;
  virtual CHIP_ERROR SetFailSafeArmed(bool armed) = 0;

  virtual bool IsFullyProvisioned() = 0;
  virtual bool IsCommissionableDeviceTypeEnabled() = 0;
  virtual bool IsCommissionableDeviceNameEnabled() = 0;
  virtual CHIP_ERROR GetDeviceTypeId(uint32_t& deviceType) = 0;
  virtual CHIP_ERROR GetCommissionableDeviceName(char* buf, size_t bufSize) = 0;
  virtual CHIP_ERROR GetInitialPairingHint(uint16_t& hint) = 0;
  virtual CHIP_ERROR GetSecondaryPairingHint(uint16_t& hint) = 0;
  virtual CHIP_ERROR GetInitialPairingInstruction(char* buf, size_t bufSize) = 0;
  virtual CHIP_ERROR GetSecondaryPairingInstruction(char* buf, size_t bufSize) = 0;

  // Seconds since the Matter epoch (2000-01-01T00:00:00Z).
  virtual CHIP_ERROR GetFirmwareBuildChipEpochTime(System::Clock::Seconds32& buildTime) = 0;
  virtual CHIP_ERROR SetFirmwareBuildChipEpochTime(System::Clock::Seconds32 buildTime) = 0;

  // The stack's counters kept across restarts; a missing one:
  // CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND.
  virtual CHIP_ERROR ReadPersistedStorageValue(uint16_t key, uint32_t& value) = 0;
  virtual CHIP_ERROR WritePersistedStorageValue(uint16_t key, uint32_t value) = 0;

  virtual bool CanFactoryReset() = 0;
  // Schedules the reset on the Matter thread and returns.
  virtual void InitiateFactoryReset() = 0;

 protected:
  ~ConfigurationManager() = default;
};

ConfigurationManager& ConfigurationMgr();

}  // namespace DeviceLayer
}  // namespace chip
