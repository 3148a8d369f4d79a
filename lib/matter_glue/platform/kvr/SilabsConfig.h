// The Matter stack's configuration values in the settings store (record
// "nvm"): numbered objects in one reserved block of keys, 0x87200..0x876FF,
// plus any key below 0x10000. The object keys and encodings are a persistent
// format: a bool is 1 byte, u16 2, u32 4, u64 8, all little-endian and
// exactly that long; a string is stored without its terminator (an empty one
// as a single NUL byte); a blob byte for byte.
//
// Errors: a key outside the valid range or a missing value is
// CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND on reads; a stored value of the wrong
// width CHIP_ERROR_INVALID_ARGUMENT; a failing store operation
// CHIP_ERROR_INTERNAL.
// Context: the Matter thread under the stack lock (the store serialises its
// own flash access, so other threads may read too).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/core/CHIPError.h"

struct Nvm;

namespace chip {
namespace DeviceLayer {
namespace Internal {

class SilabsConfig {
 public:
  using Key = uint32_t;

  static constexpr Key kMatterFactoryKeyBase = 0x87200;  // kept by a factory reset
  static constexpr Key kMatterConfigKeyBase = 0x87300;   // cleared by a factory reset
  static constexpr Key kMatterCounterKeyBase = 0x87400;
  static constexpr Key kMatterKvsKeyBase = 0x87500;      // the key map, then the entries
  static constexpr Key kMatterKeyRangeEnd = 0x87700;     // first key past the block

  // Factory values.
  static constexpr Key kConfigKey_SerialNum = 0x87200;
  static constexpr Key kConfigKey_ManufacturingDate = 0x87204;
  static constexpr Key kConfigKey_HardwareVersion = 0x87218;
  static constexpr Key kConfigKey_CredentialLocationBase = 0x87220;  // 8 u32 values
  // Values cleared by a factory reset (kFactoryResetFirstKey..kFactoryResetLastKey).
  static constexpr Key kConfigKey_FailSafeArmed = 0x87306;
  static constexpr Key kConfigKey_HardwareVersionOld = 0x87308;
  static constexpr Key kConfigKey_RegulatoryLocation = 0x87309;
  static constexpr Key kConfigKey_CountryCode = 0x8730A;
  static constexpr Key kConfigKey_UniqueId = 0x87318;
  static constexpr Key kConfigKey_BootCount = 0x87321;
  static constexpr Key kConfigKey_CredentialLocationOldBase = 0x87321;  // 8 u32 values, before group 2
  static constexpr Key kConfigKey_TotalOperationalHours = 0x87322;
  static constexpr Key kFactoryResetFirstKey = 0x87300;
  static constexpr Key kFactoryResetLastKey = 0x87322;
  // Counters and the migration state.
  static constexpr Key kConfigKey_BootCountOld = 0x87400;
  static constexpr Key kConfigKey_TotalOperationalHoursOld = 0x87401;
  static constexpr Key kConfigKey_MigrationGroup = 0x87403;
  // The key-value store: the map (255 u16 hashes), then slot i at 0x87501 + i.
  static constexpr Key kConfigKey_KvsStringKeyMap = 0x87500;
  static constexpr Key kConfigKey_KvsFirstKeySlot = 0x87501;
  static constexpr Key kConfigKey_KvsLastKeySlot = 0x875FF;

  // Opens the record "nvm" (waits until the settings store is up).
  static CHIP_ERROR Init();

  static CHIP_ERROR ReadConfigValue(Key key, bool& value);
  static CHIP_ERROR ReadConfigValue(Key key, uint16_t& value);
  static CHIP_ERROR ReadConfigValue(Key key, uint32_t& value);
  static CHIP_ERROR ReadConfigValue(Key key, uint64_t& value);
  // Writes of an invalid key: CHIP_ERROR_INVALID_ARGUMENT.
  static CHIP_ERROR WriteConfigValue(Key key, bool value);
  static CHIP_ERROR WriteConfigValue(Key key, uint16_t value);
  static CHIP_ERROR WriteConfigValue(Key key, uint32_t value);
  static CHIP_ERROR WriteConfigValue(Key key, uint64_t value);

  // With `buf`: the text, terminated, in buf[0, bufSize) (the stored length
  // must be below bufSize, else CHIP_ERROR_BUFFER_TOO_SMALL); `outLen` its
  // length. Without: `outLen` is the stored length (0 for the empty string).
  static CHIP_ERROR ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen);
  // `strLen` 0: the text's own length. A null `str` writes nothing.
  static CHIP_ERROR WriteConfigValueStr(Key key, const char* str, size_t strLen = 0);

  // Reads from `offset` as much as fits; CHIP_ERROR_BUFFER_TOO_SMALL (with
  // the buffer filled) when more was stored. Without a buffer: success, 0.
  static CHIP_ERROR ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen, size_t offset = 0);
  static CHIP_ERROR WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen);

  // The store's counter objects at kMatterCounterKeyBase + index.
  static CHIP_ERROR ReadConfigValueCounter(uint8_t index, uint32_t& value);
  static CHIP_ERROR WriteConfigValueCounter(uint8_t index, uint32_t value);

  // A missing value is success.
  static CHIP_ERROR ClearConfigValue(Key key);
  static bool ConfigValueExists(Key key);
  static bool ConfigValueExists(Key key, size_t& dataLen);
  // Clears kFactoryResetFirstKey..kFactoryResetLastKey in order; stops at
  // the first failure.
  static CHIP_ERROR FactoryResetConfig();
  static bool ValidConfigKey(Key key);

 private:
  template <typename T>
  static CHIP_ERROR ReadScalar(Key key, T& value);
  template <typename T>
  static CHIP_ERROR WriteScalar(Key key, T value);

  static Nvm* mNvmInstance;
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
