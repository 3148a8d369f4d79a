// Where the stack keeps what must survive a restart (fabrics, keys, access
// control entries, counters, attribute values): string keys of at most
// kKeyLengthMax characters naming byte values of at most 4,092 bytes (the
// largest object of the settings store, less the key it is stored with).
// On the device this is the key-value store manager over the settings store;
// tests use TestPersistentStorageDelegate.
// Context: the Matter thread, under the stack lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/core/CHIPError.h"

namespace chip {

class PersistentStorageDelegate {
 public:
  static constexpr size_t kKeyLengthMax = 32;

  virtual ~PersistentStorageDelegate() = default;

  // Reads the value into `buffer` (`size` bytes of room); `size` becomes the
  // bytes written. A missing key: CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND.
  // A value longer than the buffer: CHIP_ERROR_BUFFER_TOO_SMALL, with the
  // buffer filled with its first `size` bytes.
  virtual CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) = 0;
  // Creates or replaces the value (a zero-length value is a value).
  virtual CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) = 0;
  // A missing key: CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND.
  virtual CHIP_ERROR SyncDeleteKeyValue(const char* key) = 0;

  bool SyncDoesKeyExist(const char* key) {
    uint16_t size = 0;
    CHIP_ERROR err = SyncGetKeyValue(key, nullptr, size);
    return err == CHIP_NO_ERROR || err == CHIP_ERROR_BUFFER_TOO_SMALL;
  }
};

}  // namespace chip
