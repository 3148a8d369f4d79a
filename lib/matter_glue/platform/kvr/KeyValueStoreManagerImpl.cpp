/*
 * Maps Matter's string keys onto a fixed range of numbered SilabsConfig slots. Each slot object
 * holds the key's bytes followed by the value. The in-RAM table mKvsKeyMap keeps a nonzero 16-bit
 * hash for each used slot, with 0 meaning free, and a lookup compares the stored key prefix of
 * every slot whose hash matches. Changes to the table are saved under its own config key two
 * seconds after the last change, or at once when no timer can be started. Init must run first: it
 * applies migrations, loads the table and starts a low-priority thread that clears entries whose
 * slot object is gone.
 */
#include "KeyValueStoreManagerImpl.h"

#include <cstdlib>
#include <cstring>

#include "MigrationManager.h"
#include "SilabsConfig.h"
#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging.h"
#include "platform/PlatformManager.h"
#include "quor/core/check.h"
#include "quor/core/thread.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

using Internal::SilabsConfig;

namespace {

// Two little-endian bytes per table entry, as written by StoreKeyMap and read back in Init.
constexpr size_t kKeyMapBytes = KeyValueStoreManagerImpl::kMaxEntries * sizeof(uint16_t);
// The layout before migration group 1: 120 records of a NUL-terminated key.
constexpr size_t kOldMapEntries = 120;
// The last byte of each old record is forced to NUL during migration, so an old key is at most 32
// characters.
constexpr size_t kOldMapRecordBytes = 33;

KeyValueStoreManagerImpl gKvsManager;

// Allocations here are small and bounded by the largest object; running out
// of heap for them is not a state the store can recover from.
void* AllocOrDie(size_t size) {
  // Returns zeroed memory. A request for 0 bytes is raised to 1, so a zero-size object still gets
  // a distinct allocation.
  void* p = calloc(1, size > 0 ? size : 1);
  quor_check(p != nullptr);
  return p;
}

void StoreKeyMap(const uint16_t* map) {
  uint8_t bytes[kKeyMapBytes];
  for (size_t i = 0; i < KeyValueStoreManagerImpl::kMaxEntries; i++) {
    bytes[2 * i] = static_cast<uint8_t>(map[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(map[i] >> 8);
  }
  CHIP_ERROR err = SilabsConfig::WriteConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap, bytes, sizeof bytes);
  if (!err.IsSuccess()) ChipLogError(DeviceLayer, "Kvs key map could not be saved: %s", ErrorStr(err));
}

void CleanupThreadState(QuorThread* thread, QuorThreadState state, void*) {
  // Lets the one-shot cleanup thread release its own record once KvsKeyMapCleanup has returned.
  if (state == QuorThreadStateStopped) quor_thread_free(thread);
}

}  // namespace

KeyValueStoreManagerImpl& KeyValueStoreMgrImpl() { return gKvsManager; }

// Takes the first nonzero little-endian 16-bit window of the key's SHA-256, because 0 marks a free
// slot. Example: a digest starting 00 00 5A gives window 0x0000, which is skipped, then 0x5A00.
// Only a digest whose every window is zero returns 0.
uint16_t KeyValueStoreManagerImpl::hashKvsKeyString(const char* key) {
  uint8_t hash[Crypto::kSHA256_Hash_Length] = {};
  Crypto::Hash_SHA256(reinterpret_cast<const uint8_t*>(key), strlen(key), hash);
  for (size_t i = 0; i + 1 < sizeof hash; i++) {
    const uint16_t value = static_cast<uint16_t>(hash[i] | (hash[i + 1] << 8));
    if (value != 0) return value;
  }
  return 0;
}

bool KeyValueStoreManagerImpl::IsValidKvsNvm3Key(uint32_t nvm3Key) {
  return nvm3Key >= SilabsConfig::kConfigKey_KvsFirstKeySlot && nvm3Key <= SilabsConfig::kConfigKey_KvsLastKeySlot;
}

// Turns a config key into a table index; keys outside the slot range fail the check.
size_t KeyValueStoreManagerImpl::SlotOf(uint32_t nvm3Key) {
  quor_check(IsValidKvsNvm3Key(nvm3Key));
  return nvm3Key - SilabsConfig::kConfigKey_KvsFirstKeySlot;
}

// Walks every slot. For each slot with a matching hash it reads the first strlen(key) bytes of the
// object and compares them with the key, which separates different keys that share a hash. A
// matching slot whose object is missing is logged and skipped. With isSlotNeeded set, a key that
// is not found yields the first slot whose table entry is 0, or
// CHIP_ERROR_PERSISTED_STORAGE_FAILED when there is none.
CHIP_ERROR KeyValueStoreManagerImpl::MapKvsKeyToNvm3(const char* key, uint16_t hash, uint32_t& nvm3Key,
                                                     bool isSlotNeeded) const {
  const size_t keyLen = strlen(key);
  char* stored = nullptr;  // allocated at the first slot with this hash
  bool freeSlotFound = false;
  uint32_t freeSlotKey = 0;
  CHIP_ERROR result = CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
  for (size_t slot = 0; slot < kMaxEntries; slot++) {
    const uint32_t slotKey = SilabsConfig::kConfigKey_KvsFirstKeySlot + static_cast<uint32_t>(slot);
    if (mKvsKeyMap[slot] == hash) {
      // One buffer of keyLen + 1 bytes is reused for every matching slot and freed after the loop.
      if (stored == nullptr) stored = static_cast<char*>(AllocOrDie(keyLen + 1));
      memset(stored, 0, keyLen + 1);
      size_t readLen = 0;
      CHIP_ERROR err =
          SilabsConfig::ReadConfigValueBin(slotKey, reinterpret_cast<uint8_t*>(stored), keyLen, readLen, 0);
      if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
        ChipLogError(DeviceLayer, "Key Hash with no associated NVM3 entry - potential Shadow key detected");
      } else if (readLen == keyLen && memcmp(stored, key, keyLen) == 0) {
        nvm3Key = slotKey;
        result = CHIP_NO_ERROR;
        break;
      }
    }
    if (isSlotNeeded && !freeSlotFound && mKvsKeyMap[slot] == 0) {
      freeSlotFound = true;
      freeSlotKey = slotKey;
    }
  }
  free(stored);
  // A found key takes precedence over a free slot, so _Put overwrites the existing object in its
  // own slot.
  if (result.IsSuccess() || !isSlotNeeded) return result;
  if (!freeSlotFound) return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
  nvm3Key = freeSlotKey;
  return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size,
                                          size_t offset_bytes) {
  if (key == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
  uint32_t nvm3Key = 0;
  CHIP_ERROR err = MapKvsKeyToNvm3(key, hashKvsKeyString(key), nvm3Key);
  if (!err.IsSuccess()) return err;
  size_t readLen = 0;
  // The read starts past the stored key bytes and then the caller's offset: key "ab" with offset 3
  // reads from object byte 5.
  err = SilabsConfig::ReadConfigValueBin(nvm3Key, static_cast<uint8_t*>(value), value_size, readLen,
                                         strlen(key) + offset_bytes);
  if (read_bytes_size != nullptr) *read_bytes_size = readLen;
  // Any other read error is passed through unchanged.
  if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
  return err;
}

CHIP_ERROR KeyValueStoreManagerImpl::_GetValueLength(const char* key, size_t& length) {
  if (key == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
  uint32_t nvm3Key = 0;
  CHIP_ERROR err = MapKvsKeyToNvm3(key, hashKvsKeyString(key), nvm3Key);
  if (!err.IsSuccess()) return err;
  size_t stored = 0;
  if (!SilabsConfig::ConfigValueExists(nvm3Key, stored)) return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
  const size_t keyLen = strlen(key);
  // The object length includes the key bytes, so they are subtracted: a 7-byte object under key
  // "ab" holds a 5-byte value.
  length = stored > keyLen ? stored - keyLen : 0;
  return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Put(const char* key, const void* value, size_t value_size) {
  if (key == nullptr || (value == nullptr && value_size > 0)) return CHIP_ERROR_INVALID_ARGUMENT;
  const uint16_t hash = hashKvsKeyString(key);
  uint32_t nvm3Key = 0;
  // Finds the key's existing slot or claims a free one. The table itself is updated only after the
  // write succeeds.
  CHIP_ERROR err = MapKvsKeyToNvm3(key, hash, nvm3Key, true);
  if (!err.IsSuccess()) return err;
  const size_t keyLen = strlen(key);
  if (keyLen + value_size > kMaxObjectSize) {
    // The store refuses it anyway; refusing here spares the copy.
    ChipLogError(DeviceLayer, "Kvs entry %s of %u bytes exceeds the store's largest object (%u bytes)", key,
                 static_cast<unsigned>(keyLen + value_size), static_cast<unsigned>(kMaxObjectSize));
    return CHIP_ERROR_INTERNAL;
  }
  // Object layout: the key bytes without a terminator, then the value. Key "ab" with 3 value bytes
  // gives a 5-byte object.
  auto* object = static_cast<uint8_t*>(AllocOrDie(keyLen + value_size));
  memcpy(object, key, keyLen);
  if (value_size > 0) memcpy(object + keyLen, value, value_size);
  err = SilabsConfig::WriteConfigValueBin(nvm3Key, object, keyLen + value_size);
  free(object);
  if (!err.IsSuccess()) return err;
  // The slot's hash is recorded only after a successful write, so a failed write never leaves a
  // table entry for a missing object.
  mKvsKeyMap[SlotOf(nvm3Key)] = hash;
  ScheduleKeyMapSave();
  return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Delete(const char* key) {
  if (key == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
  uint32_t nvm3Key = 0;
  CHIP_ERROR err = MapKvsKeyToNvm3(key, hashKvsKeyString(key), nvm3Key);
  if (!err.IsSuccess()) return err;
  err = SilabsConfig::ClearConfigValue(nvm3Key);
  if (!err.IsSuccess()) return err;
  // The slot is marked free only after its object has been cleared.
  mKvsKeyMap[SlotOf(nvm3Key)] = 0;
  ScheduleKeyMapSave();
  return CHIP_NO_ERROR;
}

void KeyValueStoreManagerImpl::ErasePartition() {
  // Clears every config key from the table's own key through the last slot, the table included,
  // then empties the RAM copy. Per-key errors are ignored.
  for (uint32_t key = SilabsConfig::kConfigKey_KvsStringKeyMap; key <= SilabsConfig::kConfigKey_KvsLastKeySlot; key++) {
    SilabsConfig::ClearConfigValue(key);
  }
  memset(mKvsKeyMap, 0, sizeof mKvsKeyMap);
}

void KeyValueStoreManagerImpl::ForceKeyMapSave() { StoreKeyMap(mKvsKeyMap); }

void KeyValueStoreManagerImpl::ScheduleKeyMapSave() {
  // Starting it again replaces the armed one: one save, 2 s after the last change.
  CHIP_ERROR err = SystemLayer().StartTimer(System::Clock::Timeout(kKeyMapSaveDelayMs), OnScheduledKeyMapSave, nullptr);
  if (!err.IsSuccess()) {
    // No timer (the stack has not started, or the pool is empty): save now
    // rather than lose the change.
    ChipLogError(DeviceLayer, "Kvs key map save could not be scheduled (%s): saving now", ErrorStr(err));
    ForceKeyMapSave();
  }
}

// Timer callback: ignores its arguments and saves the singleton's table.
void KeyValueStoreManagerImpl::OnScheduledKeyMapSave(System::Layer*, void*) { KeyValueStoreMgrImpl().ForceKeyMapSave(); }

// Runs once on its own thread. It drops table entries whose slot object no longer exists, and
// saves the table under the stack lock only if something changed. Returning 0 lets the thread
// stop, after which CleanupThreadState frees it.
int32_t KeyValueStoreManagerImpl::KvsKeyMapCleanup(void*) {
  KeyValueStoreManagerImpl& kvs = KeyValueStoreMgrImpl();
  bool changed = false;
  for (size_t slot = 0; slot < kMaxEntries; slot++) {
    if (kvs.mKvsKeyMap[slot] == 0) continue;
    if (!SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_KvsFirstKeySlot + static_cast<uint32_t>(slot))) {
      kvs.mKvsKeyMap[slot] = 0;
      changed = true;
    }
  }
  if (changed) {
    PlatformMgr().LockChipStack();
    kvs.ForceKeyMapSave();
    PlatformMgr().UnlockChipStack();
  }
  return 0;
}

// Converts the older layout, where the table was 120 string keys and each slot object held only
// the value, into key-prefixed objects and a hash table. A missing old table means there is
// nothing to migrate; an unreadable one erases the whole partition.
void KeyValueStoreManagerImpl::KvsMapMigration() {
  KeyValueStoreManagerImpl& kvs = KeyValueStoreMgrImpl();
  auto* old = static_cast<char*>(AllocOrDie(kOldMapEntries * kOldMapRecordBytes));
  size_t oldLen = 0;
  CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap,
                                                    reinterpret_cast<uint8_t*>(old),
                                                    kOldMapEntries * kOldMapRecordBytes, oldLen, 0);
  if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
    free(old);
    return;
  }
  if (!err.IsSuccess()) {
    ChipLogError(DeviceLayer, "Migration failed ! Kvs Key map could not be recovered %lx",
                 static_cast<unsigned long>(err.AsInteger()));
    free(old);
    kvs.ErasePartition();
    return;
  }
  memset(kvs.mKvsKeyMap, 0, sizeof kvs.mKvsKeyMap);
  for (size_t i = 0; i < kOldMapEntries; i++) {
    char* record = old + i * kOldMapRecordBytes;
    record[kOldMapRecordBytes - 1] = '\0';  // a damaged record still ends inside itself
    const size_t keyLen = strlen(record);
    const uint32_t entryKey = SilabsConfig::kConfigKey_KvsFirstKeySlot + static_cast<uint32_t>(i);
    size_t valueLen = 0;
    // Empty keys and slots without an object are skipped and stay free in the new table.
    if (keyLen == 0 || !SilabsConfig::ConfigValueExists(entryKey, valueLen)) continue;
    auto* object = static_cast<uint8_t*>(AllocOrDie(keyLen + valueLen));
    memcpy(object, record, keyLen);
    size_t readLen = 0;
    err = SilabsConfig::ReadConfigValueBin(entryKey, object + keyLen, valueLen, readLen, 0);
    // Rewrites slot i in place with the key prefixed. Old record i maps to slot i, so indices are
    // kept.
    if (err.IsSuccess()) err = SilabsConfig::WriteConfigValueBin(entryKey, object, keyLen + readLen);
    free(object);
    if (err.IsSuccess()) {
      // Hashes the record as a string; its terminator sits at keyLen.
      kvs.mKvsKeyMap[i] = hashKvsKeyString(record);
    } else {
      ChipLogError(DeviceLayer, "Migration of Kvs entry %s failed: %s", record, ErrorStr(err));
    }
  }
  free(old);
  // Writes the new-format table over the old one under the same config key.
  kvs.ForceKeyMapSave();
}

CHIP_ERROR KeyValueStoreManagerImpl::Init() {
  ReturnErrorOnFailure(SilabsConfig::Init());
  Internal::MigrationManager::GetMigrationInstance().applyMigrations();
  memset(mKvsKeyMap, 0, sizeof mKvsKeyMap);
  uint8_t bytes[kKeyMapBytes] = {};
  size_t readLen = 0;
  CHIP_ERROR err =
      SilabsConfig::ReadConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap, bytes, sizeof bytes, readLen, 0);
  if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
    // A new store: no entries yet.
  } else if (!err.IsSuccess()) {
    ChipLogError(DeviceLayer, "Kvs key map could not be read (%s): erase the Matter storage to start again",
                 ErrorStr(err));
    return err;
  } else {
    // Only readLen / 2 entries are decoded. A shorter stored table leaves the remaining slots free
    // (0).
    for (size_t i = 0; i < readLen / 2; i++) mKvsKeyMap[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  // The cleanup thread starts only after the table is loaded, because it scans mKvsKeyMap.
  QuorThread* thread = quor_thread_alloc_ex("KvsKeyMapCleanupTask", kCleanupStackSize, KvsKeyMapCleanup, nullptr);
  quor_thread_set_priority(thread, QuorThreadPriorityLowest);
  quor_thread_set_state_callback(thread, CleanupThreadState);
  quor_thread_start(thread);
  return CHIP_NO_ERROR;
}

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip
