// The platform-independent half of a configuration manager over a config
// store class (ConfigClass: static Read/WriteConfigValue* on numbered keys,
// its key constants kConfigKey_*). The platform derives its implementation
// from it and supplies the rest.
// Context: the Matter thread under the stack lock.
#pragma once

#include <cstdio>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/logging.h"
#include "platform/ConfigurationManager.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ConfigClass>
class GenericConfigurationManagerImpl : public ConfigurationManager {
 public:
  // Bytes of a generated unique id (written as twice as many hex digits).
  static constexpr size_t kUniqueIdRandomBytes = 8;

  // The unique id, made once: 8 random bytes in upper-case hex, stored. A
  // device without a random source yet goes on without one (logged) and
  // makes it at a later start.
  CHIP_ERROR Init() override {
    char uniqueId[kMaxUniqueIDLength + 1];
    if (GetUniqueId(uniqueId, sizeof uniqueId).IsSuccess()) return CHIP_NO_ERROR;
    uint8_t random[kUniqueIdRandomBytes];
    CHIP_ERROR err = Crypto::DRBG_get_bytes(random, sizeof random);
    if (!err.IsSuccess()) {
      ChipLogError(DeviceLayer, "Unique id could not be generated (%s): retried at the next start", ErrorStr(err));
      return CHIP_NO_ERROR;
    }
    for (size_t i = 0; i < sizeof random; i++) snprintf(uniqueId + 2 * i, 3, "%02X", random[i]);
    err = StoreUniqueId(uniqueId, 2 * sizeof random);
    if (!err.IsSuccess()) ChipLogError(DeviceLayer, "Unique id could not be stored: %s", ErrorStr(err));
    return err;
  }

  CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) override {
    size_t len = 0;
    return ConfigClass::ReadConfigValueStr(ConfigClass::kConfigKey_UniqueId, buf, bufSize, len);
  }
  CHIP_ERROR StoreUniqueId(const char* uniqueId, size_t uniqueIdLen) override {
    return ConfigClass::WriteConfigValueStr(ConfigClass::kConfigKey_UniqueId, uniqueId, uniqueIdLen);
  }
  CHIP_ERROR StoreSerialNumber(const char* serialNum, size_t serialNumLen) override {
    return ConfigClass::WriteConfigValueStr(ConfigClass::kConfigKey_SerialNum, serialNum, serialNumLen);
  }
  CHIP_ERROR StoreManufacturingDate(const char* mfgDate, size_t mfgDateLen) override {
    return ConfigClass::WriteConfigValueStr(ConfigClass::kConfigKey_ManufacturingDate, mfgDate, mfgDateLen);
  }
  CHIP_ERROR GetCountryCode(char* buf, size_t bufSize, size_t& codeLen) override {
    return ConfigClass::ReadConfigValueStr(ConfigClass::kConfigKey_CountryCode, buf, bufSize, codeLen);
  }
  CHIP_ERROR StoreCountryCode(const char* code, size_t codeLen) override {
    return ConfigClass::WriteConfigValueStr(ConfigClass::kConfigKey_CountryCode, code, codeLen);
  }
  CHIP_ERROR StoreHardwareVersion(uint16_t version) override {
    return ConfigClass::WriteConfigValue(ConfigClass::kConfigKey_HardwareVersion, version);
  }
  CHIP_ERROR GetFailSafeArmed(bool& armed) override {
    return ConfigClass::ReadConfigValue(ConfigClass::kConfigKey_FailSafeArmed, armed);
  }
  CHIP_ERROR SetFailSafeArmed(bool armed) override {
    return ConfigClass::WriteConfigValue(ConfigClass::kConfigKey_FailSafeArmed, armed);
  }
  CHIP_ERROR StoreRegulatoryLocation(uint8_t location) override {
    return ConfigClass::WriteConfigValue(ConfigClass::kConfigKey_RegulatoryLocation, static_cast<uint32_t>(location));
  }

 protected:
  ~GenericConfigurationManagerImpl() = default;
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
