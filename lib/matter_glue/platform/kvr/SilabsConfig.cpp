/*
 * Reads and writes device configuration values as objects of the nvm store, keyed by 32-bit
 * numbers. Init opens the store, and every other call uses that handle. Scalars are stored
 * little-endian at a fixed width, strings as their bytes without a terminator, and binary data as
 * given. Counters use the store's counter operations at kMatterCounterKeyBase plus an index.
 * Clearing and the factory reset delete objects.
 */
#include "SilabsConfig.h"

#include <cstring>
#include <type_traits>

#include "lib/support/logging.h"
#include "nvm.h"
#include "quor/core/record.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

Nvm* SilabsConfig::mNvmInstance = nullptr;

namespace {

// The width a scalar is stored with (a bool is one byte on every target).
template <typename T>
constexpr size_t kStoredWidth = std::is_same_v<T, bool> ? 1 : sizeof(T);

}  // namespace

CHIP_ERROR SilabsConfig::Init() {
  // Other calls pass mNvmInstance to the store unchecked, so Init must come first.
  mNvmInstance = static_cast<Nvm*>(quor_record_open("nvm"));
  return CHIP_NO_ERROR;
}

bool SilabsConfig::ValidConfigKey(Key key) {
  // A key is accepted if it lies in [kMatterFactoryKeyBase, kMatterKeyRangeEnd) or below 0x10000.
  // Every other key is reported as absent by the exists and read calls.
  return (key >= kMatterFactoryKeyBase && key < kMatterKeyRangeEnd) || key < 0x10000;
}

bool SilabsConfig::ConfigValueExists(Key key) {
  size_t len = 0;
  return ConfigValueExists(key, len);
}

bool SilabsConfig::ConfigValueExists(Key key, size_t& dataLen) {
  return ValidConfigKey(key) && nvm_exists(mNvmInstance, key, &dataLen);
}

template <typename T>
CHIP_ERROR SilabsConfig::ReadScalar(Key key, T& value) {
  if (!ValidConfigKey(key)) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
  size_t len = 0;
  if (!nvm_exists(mNvmInstance, key, &len)) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
  // The stored width must match exactly. A uint32_t read of a 2-byte object fails instead of being
  // widened.
  if (len != kStoredWidth<T>) return CHIP_ERROR_INVALID_ARGUMENT;
  uint8_t bytes[kStoredWidth<T>];
  if (!nvm_read(mNvmInstance, key, bytes, sizeof bytes)) return CHIP_ERROR_INTERNAL;
  uint64_t wide = 0;
  // Byte i lands at bits 8i. For example, stored bytes 0x34, 0x12 read as uint16_t give 0x1234.
  for (size_t i = 0; i < sizeof bytes; i++) wide |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  value = static_cast<T>(wide);
  return CHIP_NO_ERROR;
}

template <typename T>
CHIP_ERROR SilabsConfig::WriteScalar(Key key, T value) {
  if (!ValidConfigKey(key)) return CHIP_ERROR_INVALID_ARGUMENT;
  uint8_t bytes[kStoredWidth<T>];
  const uint64_t wide = static_cast<uint64_t>(value);
  // The mirror of ReadScalar: bytes are written least significant first, so a value survives a
  // write and read of the same type.
  for (size_t i = 0; i < sizeof bytes; i++) bytes[i] = static_cast<uint8_t>(wide >> (8 * i));
  return nvm_write(mNvmInstance, key, bytes, sizeof bytes) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, bool& value) { return ReadScalar(key, value); }
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint16_t& value) { return ReadScalar(key, value); }
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint32_t& value) { return ReadScalar(key, value); }
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint64_t& value) { return ReadScalar(key, value); }
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, bool value) { return WriteScalar(key, value); }
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint16_t value) { return WriteScalar(key, value); }
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint32_t value) { return WriteScalar(key, value); }
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint64_t value) { return WriteScalar(key, value); }

CHIP_ERROR SilabsConfig::ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) {
  outLen = 0;
  size_t len = 0;
  if (!ConfigValueExists(key, len)) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
  if (len == 0) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
  // A null buffer asks only for the length. outLen becomes the stored length without a terminator.
  if (buf == nullptr) {
    // The size a caller needs; the stored NUL of an empty string is no text.
    if (len == 1) {
      char only = 1;
      if (!nvm_read(mNvmInstance, key, &only, 1)) return CHIP_ERROR_INTERNAL;
      if (only == '\0') return CHIP_NO_ERROR;
    }
    outLen = len;
    return CHIP_NO_ERROR;
  }
  // Room for the terminator too.
  if (len >= bufSize) return CHIP_ERROR_BUFFER_TOO_SMALL;
  if (!nvm_read(mNvmInstance, key, buf, len)) return CHIP_ERROR_INTERNAL;
  // For example, a stored "abc" gives outLen 3 and buf "abc\0". A lone stored NUL gives outLen 0.
  outLen = (len == 1 && buf[0] == '\0') ? 0 : len;
  buf[outLen] = '\0';
  return CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::WriteConfigValueStr(Key key, const char* str, size_t strLen) {
  if (!ValidConfigKey(key)) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
  if (str == nullptr) return CHIP_NO_ERROR;
  // A strLen of 0 means the length is taken from the text, so a non-empty str can be passed with
  // 0.
  if (strLen == 0) strLen = strlen(str);
  // An object cannot be empty: the empty text is stored as its terminator.
  static const char kEmpty = '\0';
  const char* bytes = strLen == 0 ? &kEmpty : str;
  return nvm_write(mNvmInstance, key, bytes, strLen == 0 ? 1 : strLen) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR SilabsConfig::ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen, size_t offset) {
  outLen = 0;
  size_t len = 0;
  if (!ConfigValueExists(key, len)) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
  // A null buffer returns success with outLen 0. Unlike the string read, it does not report the
  // stored length.
  if (buf == nullptr) return CHIP_NO_ERROR;
  // An offset past the end leaves nothing to read.
  const size_t remaining = offset < len ? len - offset : 0;
  // For example, with 10 stored bytes, offset 4 and a 4-byte buffer: 6 remain, 4 are read, outLen
  // is 4 and the result is CHIP_ERROR_BUFFER_TOO_SMALL. Offset 12 reads nothing and succeeds.
  const size_t count = remaining < bufSize ? remaining : bufSize;
  if (count > 0 && !nvm_read_partial(mNvmInstance, key, buf, offset, count)) return CHIP_ERROR_INTERNAL;
  outLen = count;
  return bufSize < remaining ? CHIP_ERROR_BUFFER_TOO_SMALL : CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen) {
  if (!ValidConfigKey(key)) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
  if (data == nullptr && dataLen > 0) return CHIP_ERROR_INVALID_ARGUMENT;
  // The store takes no null pointer, even for nothing.
  static const uint8_t kNothing = 0;
  // With a null pointer, dataLen is 0 at this point, so the dummy byte is never read.
  return nvm_write(mNvmInstance, key, data != nullptr ? data : &kNothing, dataLen) ? CHIP_NO_ERROR
                                                                                    : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR SilabsConfig::ReadConfigValueCounter(uint8_t index, uint32_t& value) {
  // The key is the counter base plus index. It does not go through ValidConfigKey.
  const Key key = kMatterCounterKeyBase + index;
  if (!nvm_exists(mNvmInstance, key, nullptr)) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
  return nvm_read_counter(mNvmInstance, key, &value) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR SilabsConfig::WriteConfigValueCounter(uint8_t index, uint32_t value) {
  return nvm_write_counter(mNvmInstance, kMatterCounterKeyBase + index, value) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR SilabsConfig::ClearConfigValue(Key key) {
  // An absent or out-of-range key counts as already cleared.
  if (!ConfigValueExists(key)) return CHIP_NO_ERROR;
  return nvm_delete(mNvmInstance, key) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR SilabsConfig::FactoryResetConfig() {
  // Every key from first to last inclusive is cleared. Absent keys pass, and the first delete that
  // fails ends the loop and leaves the later keys in place.
  for (Key key = kFactoryResetFirstKey; key <= kFactoryResetLastKey; key++) {
    CHIP_ERROR err = ClearConfigValue(key);
    if (!err.IsSuccess()) return err;
  }
  return CHIP_NO_ERROR;
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
