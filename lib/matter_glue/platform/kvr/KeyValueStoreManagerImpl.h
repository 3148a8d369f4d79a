// The Matter stack's string-keyed values (fabrics, keys, access control,
// counters of its own) in the settings store. Up to 255 entries, each one
// object at 0x87501 + slot holding the key's bytes (no terminator) and then
// the value's. The key map at 0x87500 names each slot's key by a 16-bit hash
// of it (0: free); two keys with the same hash take two slots and are told
// apart by the key bytes stored in front of their values.
//
// The map in memory is authoritative while running; it is saved 2 s after
// the last change (one write for a burst of changes). A restart inside that
// window loses the map's update; at every start a clean-up thread drops
// the map's entries whose objects are gone.
//
// Context: the Matter thread under the stack lock, except the clean-up
// thread (see KvsKeyMapCleanup).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/core/CHIPError.h"
#include "system/SystemLayer.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

class KeyValueStoreManagerImpl {
 public:
  static constexpr size_t kMaxEntries = 255;
  // The largest object of the settings store: key and value together.
  static constexpr size_t kMaxObjectSize = 4092;
  static constexpr uint32_t kKeyMapSaveDelayMs = 2000;
  static constexpr uint32_t kCleanupStackSize = 2048;

  // Opens the settings store, applies the stored-data migrations, loads the
  // key map and starts the clean-up thread. The platform manager's stack
  // start calls it first, once.
  CHIP_ERROR Init();

  // Reads the value from `offset_bytes` on into value[0, value_size);
  // `read_bytes_size` (may be null) gets the bytes read. Missing key:
  // CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND; a longer value:
  // CHIP_ERROR_BUFFER_TOO_SMALL with the buffer filled.
  CHIP_ERROR _Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size = nullptr,
                  size_t offset_bytes = 0);
  // Creates or replaces. A new key with all 255 slots taken:
  // CHIP_ERROR_PERSISTED_STORAGE_FAILED; key and value over kMaxObjectSize:
  // CHIP_ERROR_INTERNAL. The map is unchanged on any failure.
  CHIP_ERROR _Put(const char* key, const void* value, size_t value_size);
  CHIP_ERROR _Delete(const char* key);
  // The stored value's length (for a caller sizing its buffer).
  CHIP_ERROR _GetValueLength(const char* key, size_t& length);

  // Removes every entry and the map (errors ignored: what is left is gone
  // from the map anyway).
  void ErasePartition();
  // Writes the map now / 2 s after the last call.
  void ForceKeyMapSave();
  void ScheduleKeyMapSave();

  static uint16_t hashKvsKeyString(const char* key);
  // The object of `key` (hash `hash`); with isSlotNeeded, a free slot's
  // object when the key is not stored.
  CHIP_ERROR MapKvsKeyToNvm3(const char* key, uint16_t hash, uint32_t& nvm3Key, bool isSlotNeeded = false) const;
  static bool IsValidKvsNvm3Key(uint32_t nvm3Key);

  // Migration group 1: the old map of 120 NUL-terminated keys of 33 bytes
  // (entries holding only values) to hashes (entries holding key + value).
  static void KvsMapMigration();

  // The clean-up thread's body: drops map entries without objects. Scans
  // without the stack lock, takes it only to write.
  static int32_t KvsKeyMapCleanup(void* context);
  // The key-map save timer's callback, on the Matter thread.
  static void OnScheduledKeyMapSave(System::Layer* layer, void* state);

  // The map as it is in memory (tests and diagnostics).
  const uint16_t* KeyMap() const { return mKvsKeyMap; }

 private:
  static size_t SlotOf(uint32_t nvm3Key);

  uint16_t mKvsKeyMap[kMaxEntries] = {};
};

KeyValueStoreManagerImpl& KeyValueStoreMgrImpl();

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip
