/*
 * Adapts the stack's PersistentStorageDelegate calls, whose sizes are 16-bit, to the key-value
 * store manager's size_t calls. Each call goes to the one manager instance and returns its error
 * unchanged.
 */
#include "KvsPersistentStorageDelegate.h"

namespace chip {

using DeviceLayer::PersistedStorage::KeyValueStoreMgrImpl;

CHIP_ERROR KvsPersistentStorageDelegate::SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) {
  // Only this exact pair is a length query. A null buffer with a nonzero size is rejected below.
  if (buffer == nullptr && size == 0) {
    size_t length = 0;
    CHIP_ERROR err = KeyValueStoreMgrImpl()._GetValueLength(key, length);
    if (!err.IsSuccess()) return err;
    size = static_cast<uint16_t>(length);
    return length > 0 ? CHIP_ERROR_BUFFER_TOO_SMALL : CHIP_NO_ERROR;
  }
  if (buffer == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
  size_t read = 0;
  CHIP_ERROR err = KeyValueStoreMgrImpl()._Get(key, buffer, size, &read);
  // read starts at 0 and is copied back whatever _Get returns. On CHIP_ERROR_BUFFER_TOO_SMALL,
  // size holds the bytes placed in the filled buffer.
  size = static_cast<uint16_t>(read);
  return err;
}

CHIP_ERROR KvsPersistentStorageDelegate::SyncSetKeyValue(const char* key, const void* value, uint16_t size) {
  return KeyValueStoreMgrImpl()._Put(key, value, size);
}

CHIP_ERROR KvsPersistentStorageDelegate::SyncDeleteKeyValue(const char* key) {
  return KeyValueStoreMgrImpl()._Delete(key);
}

}  // namespace chip
