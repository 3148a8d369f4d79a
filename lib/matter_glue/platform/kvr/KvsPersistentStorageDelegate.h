// The stack's persistent storage (PersistentStorageDelegate) over the
// key-value store manager, as the server is given it on the device.
// Context: the Matter thread under the stack lock.
#pragma once

#include "KeyValueStoreManagerImpl.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"

namespace chip {

class KvsPersistentStorageDelegate : public PersistentStorageDelegate {
 public:
  // A null buffer with size 0 asks for the length: `size` becomes the stored
  // value's length, and the result is CHIP_ERROR_BUFFER_TOO_SMALL for a
  // non-empty value, success for an empty one (what SyncDoesKeyExist expects).
  CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override;
  CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override;
  CHIP_ERROR SyncDeleteKeyValue(const char* key) override;
};

}  // namespace chip
