/*
 * Answers the Matter stack's configuration queries for this device. Boot count, operational hours,
 * regulatory location and persisted counters are read and written through SilabsConfig, while
 * software version, names, pairing hints and device type come from class constants. Init runs the
 * generic initialisation and then adds one to the stored boot count. Text answers go through
 * CopyText, which fails rather than truncating. A factory reset is queued on the platform's work
 * queue; it clears the configuration values and then erases the key-value store partition.
 */
#include "ConfigurationManagerImpl.h"

#include <cstdio>
#include <cstring>

#include "KeyValueStoreManagerImpl.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging.h"
#include "platform/PlatformManager.h"

namespace chip {
namespace DeviceLayer {

using Internal::SilabsConfig;

namespace {

// Copies `text` with its terminator into buf[0, bufSize).
CHIP_ERROR CopyText(const char* text, char* buf, size_t bufSize) {
  const size_t len = strlen(text);
  // bufSize must exceed the length to hold the terminator: "3" needs at least 2 bytes, and ""
  // needs 1.
  if (buf == nullptr || bufSize <= len) return CHIP_ERROR_BUFFER_TOO_SMALL;
  memcpy(buf, text, len + 1);
  return CHIP_NO_ERROR;
}

}  // namespace

ConfigurationManagerImpl& ConfigurationManagerImpl::GetDefaultInstance() {
  static ConfigurationManagerImpl instance;
  return instance;
}

ConfigurationManager& ConfigurationMgr() { return ConfigurationMgrImpl(); }

CHIP_ERROR ConfigurationManagerImpl::Init() {
  ReturnErrorOnFailure(GenericConfigurationManagerImpl<SilabsConfig>::Init());
  // The boot count is increased only when the generic Init succeeded, and its error becomes Init's
  // result.
  return IncreaseBootCount();
}

CHIP_ERROR ConfigurationManagerImpl::IncreaseBootCount() {
  uint32_t count = 0;
  // A missing key counts as 0, so the first boot stores 1.
  if (SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_BootCount)) {
    ReturnErrorOnFailure(SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_BootCount, count));
  }
  return SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_BootCount, count + 1);
}

CHIP_ERROR ConfigurationManagerImpl::GetRebootCount(uint32_t& count) {
  // Init writes this key on every start, so after Init the read finds it.
  return SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_BootCount, count);
}

CHIP_ERROR ConfigurationManagerImpl::GetTotalOperationalHours(uint32_t& hours) {
  // No stored hours means 0, reported as success.
  if (!SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_TotalOperationalHours)) {
    hours = 0;
    return CHIP_NO_ERROR;
  }
  return SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours, hours);
}

CHIP_ERROR ConfigurationManagerImpl::StoreTotalOperationalHours(uint32_t hours) {
  return SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours, hours);
}

CHIP_ERROR ConfigurationManagerImpl::GetBootReason(uint32_t& reason) {
  reason = 0;  // unspecified
  return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetSoftwareVersion(uint32_t& version) {
  version = kSoftwareVersion;
  return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetSoftwareVersionString(char* buf, size_t bufSize) {
  char text[12];
  // Twelve bytes hold the 10 digits of any 32-bit value plus the terminator; for version 3 the
  // text is "3".
  snprintf(text, sizeof text, "%zu", static_cast<size_t>(kSoftwareVersion));
  return CopyText(text, buf, bufSize);
}

CHIP_ERROR ConfigurationManagerImpl::GetRegulatoryLocation(uint8_t& location) {
  uint32_t stored = 0;
  // Any read error, not only a missing key, falls back to the capability.
  if (SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_RegulatoryLocation, stored).IsSuccess()) {
    location = static_cast<uint8_t>(stored);
    return CHIP_NO_ERROR;
  }
  ReturnErrorOnFailure(GetLocationCapability(location));
  // The capability is stored so later calls read it; a failed store is only logged and the answer
  // still succeeds.
  if (!StoreRegulatoryLocation(location).IsSuccess()) ChipLogError(DeviceLayer, "Failed to store RegulatoryLocation");
  return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetLocationCapability(uint8_t& location) {
  location = 0;  // indoor
  return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetDeviceTypeId(uint32_t& deviceType) {
  deviceType = kDeviceTypeId;
  return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetCommissionableDeviceName(char* buf, size_t bufSize) {
  return CopyText(kCommissionableDeviceName, buf, bufSize);
}

CHIP_ERROR ConfigurationManagerImpl::GetInitialPairingHint(uint16_t& hint) {
  hint = kInitialPairingHint;
  return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetSecondaryPairingHint(uint16_t& hint) {
  hint = kSecondaryPairingHint;
  return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetInitialPairingInstruction(char* buf, size_t bufSize) {
  return CopyText("", buf, bufSize);
}

CHIP_ERROR ConfigurationManagerImpl::GetSecondaryPairingInstruction(char* buf, size_t bufSize) {
  return CopyText("", buf, bufSize);
}

CHIP_ERROR ConfigurationManagerImpl::GetFirmwareBuildChipEpochTime(System::Clock::Seconds32& buildTime) {
  // A time set at run time wins over the compiled constant; it is kept in memory only.
  buildTime = System::Clock::Seconds32(mBuildTimeSet ? mBuildTime : kFirmwareBuildChipEpochTime);
  return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::SetFirmwareBuildChipEpochTime(System::Clock::Seconds32 buildTime) {
  mBuildTime = buildTime.count();
  mBuildTimeSet = true;
  return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::ReadPersistedStorageValue(uint16_t key, uint32_t& value) {
  // Only the low 8 bits choose the counter, so keys 0x0105 and 0x0205 both reach counter 5; not
  // found is translated to the persisted-storage error.
  CHIP_ERROR err = SilabsConfig::ReadConfigValueCounter(static_cast<uint8_t>(key & 0xFF), value);
  return err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND ? CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND : err;
}

CHIP_ERROR ConfigurationManagerImpl::WritePersistedStorageValue(uint16_t key, uint32_t value) {
  return SilabsConfig::WriteConfigValueCounter(static_cast<uint8_t>(key & 0xFF), value);
}

// Returns at once; the reset runs later as scheduled platform work.
void ConfigurationManagerImpl::InitiateFactoryReset() { PlatformMgr().ScheduleWork(DoFactoryReset); }

void ConfigurationManagerImpl::DoFactoryReset(intptr_t) {
  ChipLogProgress(DeviceLayer, "Performing factory reset");
  CHIP_ERROR err = SilabsConfig::FactoryResetConfig();
  if (!err.IsSuccess()) ChipLogError(DeviceLayer, "Factory reset failed: %s", ErrorStr(err));
  // The partition is erased even when the configuration reset failed.
  PersistedStorage::KeyValueStoreMgrImpl().ErasePartition();
}

}  // namespace DeviceLayer
}  // namespace chip
