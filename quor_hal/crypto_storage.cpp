// The key storage on the radio's common flash (see crypto_storage.h).
#include "quor_hal/crypto_storage.h"

#include <stdlib.h>
#include <string.h>

#include "applications/services/nvm/nvm.h"  // the settings store (quor_hal/nvm.h is another)
#include "quor/core/check.h"
#include "quor/core/log.h"
#include "quor/core/record.h"
#include "quor_hal/crypto.h"
#include "quor_hal/crypto_key_alloc.h"
#include "quor_hal/crypto_slot.h"
#include "sl_si91x_driver.h"

namespace {

constexpr const char* kTag = "QuorHalCryptoStorage";
// 28 bytes by the slot format; every slot is this header followed directly by its data.
constexpr uint32_t kHeaderBytes = sizeof(QuorHalCryptoKeySlotHeader);

bool flash_read(uint32_t address, size_t length, void* buffer) {
  // A failed read is logged with the SDK status; callers turn false into Fail.
  sl_status_t status = sl_si91x_command_to_read_common_flash(address, length, static_cast<uint8_t*>(buffer));
  if (status != SL_STATUS_OK) {
    QUOR_LOG_E(kTag, "Failed to read from NWP flash: 0x%08lx\r\n", static_cast<unsigned long>(status));
    return false;
  }
  return true;
}

bool flash_write(uint32_t address, const void* data, uint32_t length) {
  // The final 0 selects a plain write; wipe passes 1 with no data.
  sl_status_t status = sl_si91x_command_to_write_common_flash(address, static_cast<const uint8_t*>(data), length, 0);
  if (status != SL_STATUS_OK) {
    QUOR_LOG_E(kTag, "Failed to write to NWP flash: 0x%08lx\r\n", static_cast<unsigned long>(status));
    return false;
  }
  return true;
}

// Only write and wipe check this; reads and iteration work in either mode.
bool read_write_allowed() {
  return quor_hal_crypto_storage_get_access_mode() == QuorHalCryptoStorageAccessModeReadWrite;
}

// Loads the slot at the iterator into a new key. On ErrorCrc `*slot_bytes`
// is the damaged slot's extent, so a caller may pass over it.
QuorHalCryptoStatus load_slot(const QuorHalCryptoKeyIter& iter, QuorHalCryptoKey** key_out,
                              QuorHalCryptoKeySlot* slot_out, uint32_t* slot_bytes) {
  QuorHalCryptoPartitionBounds bounds = quor_hal_crypto_partition_bounds(iter.address.partition);
  // Computed in 64 bits so an offset pushed past the partition by a large size cannot wrap around.
  uint64_t p = uint64_t{bounds.first} + iter.address.offset;
  // The end of the partition, also when a header would not fit before it.
  if (p >= bounds.last || p + kHeaderBytes > bounds.last) return QuorHalCryptoStatusStorageFull;
  QuorHalCryptoKeySlotHeader header;
  if (!flash_read(static_cast<uint32_t>(p), kHeaderBytes, &header)) return QuorHalCryptoStatusFail;
  // Erased and Damaged headers both end the walk as NotFound; load_slot steps over neither.
  if (quor_hal_crypto_slot_kind(header) != QuorHalCryptoSlotKind::Slot) return QuorHalCryptoStatusNotFound;
  // A slot that runs past the partition cannot be one: the chain ends here.
  if (p + kHeaderBytes + header.size > uint64_t{bounds.last} + 1) return QuorHalCryptoStatusNotFound;
  // The size check above: in User, a header at 0x4FE0 with size 32 would end at 0x501B, past
  // 0x4FFF, and give NotFound. slot_out is filled before the data read, so it is set even on Fail
  // or ErrorCrc.
  slot_out->header = header;
  slot_out->address = iter.address;
  QuorHalCryptoKey* key = quor_hal_crypto_key_alloc();
  // A zero-size slot reads no data, and its checksum covers only the header and 996 zeros.
  if (header.size > 0 && !flash_read(static_cast<uint32_t>(p + kHeaderBytes), header.size, key->data)) {
    quor_hal_crypto_key_free(key);
    return QuorHalCryptoStatusFail;
  }
  key->length = header.size;
  key->type = header.type;
  key->flags = header.flags;
  // The checksum uses the header as read, so torn data or a changed header field both show as
  // ErrorCrc.
  if (quor_hal_crypto_slot_crc(header, key->data, header.size) != header.crc32) {
    QUOR_LOG_E(kTag, "Error: Key CRC32 mismatch for read key\r\n");
    quor_hal_crypto_key_free(key);
    *slot_bytes = quor_hal_crypto_slot_bytes(header.size);
    return QuorHalCryptoStatusErrorCrc;
  }
  *key_out = key;
  *slot_bytes = quor_hal_crypto_slot_bytes(header.size);
  return QuorHalCryptoStatusOk;
}

// Whether the slot at `p` holds an intact key (its data passes the checksum).
bool slot_intact(uint32_t p, const QuorHalCryptoKeySlotHeader& header) {
  // A key record serves as 996-byte scratch, so the bytes read are cleared when it is freed.
  QuorHalCryptoKey* data = quor_hal_crypto_key_alloc();
  bool intact = (header.size == 0 || flash_read(p + kHeaderBytes, header.size, data->data)) &&
                quor_hal_crypto_slot_crc(header, data->data, header.size) == header.crc32;
  quor_hal_crypto_key_free(data);
  return intact;
}

// The place for a new slot of `length` bytes of (type, id): its offset, or
// why there is none.
QuorHalCryptoStatus find_free_slot(QuorHalCryptoPartition partition, QuorHalCryptoKeyType type, uint32_t id,
                                   uint32_t length, uint32_t* offset_out) {
  QuorHalCryptoPartitionBounds bounds = quor_hal_crypto_partition_bounds(partition);
  uint32_t offset = 0;
  uint32_t p = bounds.first;
  for (;;) {
    // Slots are found only by walking from offset 0, adding each slot's header and data size.
    p = bounds.first + offset;
    if (p + kHeaderBytes > bounds.last) return QuorHalCryptoStatusStorageFull;
    QuorHalCryptoKeySlotHeader header;
    if (!flash_read(p, kHeaderBytes, &header)) return QuorHalCryptoStatusFail;
    QuorHalCryptoSlotKind kind = quor_hal_crypto_slot_kind(header);
    // p and offset now point at the first erased header, the place for the new slot.
    if (kind == QuorHalCryptoSlotKind::Erased) break;
    if (kind == QuorHalCryptoSlotKind::Damaged) {
      // Never write over or past a header that is not ours to read.
      QUOR_LOG_E(kTag, "Key storage damaged at 0x%05lx (magic 0x%08lx): wipe the partition to store keys again",
                 static_cast<unsigned long>(p), static_cast<unsigned long>(header.magic_number));
      return QuorHalCryptoStatusFail;
    }
    // A torn copy of the same key does not count: it can be written again.
    if (header.type == type && header.id == id && slot_intact(p, header)) return QuorHalCryptoStatusDuplicate;
    // Example: slots of 32 and 64 bytes put the next header at 28 + 32 + 28 + 64 = 152.
    offset += quor_hal_crypto_slot_bytes(header.size);
  }
  if (p + kHeaderBytes >= bounds.last) return QuorHalCryptoStatusStorageFull;
  // Example: in User at offset 0x0F00, p = 0x4F00 and a 32-byte key needs bytes through 0x4F3C,
  // which is within 0x4FFF.
  if (p + kHeaderBytes + length > bounds.last) {
    QUOR_LOG_E(kTag, "Key exceeds storage limits");
    return QuorHalCryptoStatusStorageFull;
  }
  uint32_t span = kHeaderBytes + length;
  // The whole span, not only the header, must read as 0xFF: an erased magic does not show that the
  // data area after it is erased.
  auto* scratch = static_cast<uint8_t*>(malloc(span));
  bool read = flash_read(p, span, scratch);
  bool clean = true;
  for (uint32_t i = 0; read && i < span; i++) clean &= scratch[i] == 0xFF;
  explicit_bzero(scratch, span);  // a wiped slot may have held key bytes
  free(scratch);
  // A read failure is reported only after the scratch is cleared and freed.
  if (!read) return QuorHalCryptoStatusFail;
  if (!clean) {
    QUOR_LOG_E(kTag, "Key storage not erased at 0x%05lx: wipe the partition to store keys again",
               static_cast<unsigned long>(p));
    return QuorHalCryptoStatusFail;
  }
  *offset_out = offset;
  return QuorHalCryptoStatusOk;
}

// Reads the slot back and compares it with what was written.
QuorHalCryptoStatus verify_slot(uint32_t p, const QuorHalCryptoKeySlotHeader& header, const QuorHalCryptoKey* key) {
  // A key record serves as scratch, so the key bytes read back are cleared on free.
  QuorHalCryptoKey* check = quor_hal_crypto_key_alloc();
  QuorHalCryptoKeySlotHeader back;
  QuorHalCryptoStatus result = QuorHalCryptoStatusOk;
  if (!flash_read(p, kHeaderBytes, &back) || !flash_read(p + kHeaderBytes, key->length, check->data)) {
    result = QuorHalCryptoStatusFail;
  } else if (memcmp(&back, &header, kHeaderBytes) != 0 || memcmp(check->data, key->data, key->length) != 0) {
    // A mismatch means the flash does not hold the bytes as sent, giving FailWrite, distinct from
    // Fail for a failed read.
    QUOR_LOG_E(kTag, "Failed to write key\r\n");
    result = QuorHalCryptoStatusFailWrite;
  }
  quor_hal_crypto_key_free(check);
  return result;
}

}  // namespace

QuorHalCryptoStatus quor_hal_crypto_storage_write_ex(const QuorHalCryptoKey* key, QuorHalCryptoPartition partition,
                                                    uint32_t id, QuorHalCryptoKeySlot* slot_out) {
  quor_check(key != nullptr);
  // Bounds are taken first, so an invalid partition is a fatal check even when writes are not
  // allowed.
  QuorHalCryptoPartitionBounds bounds = quor_hal_crypto_partition_bounds(partition);
  if (!read_write_allowed()) return QuorHalCryptoStatusErrorAccess;
  // A zero-length key is refused here, although load_slot reads zero-size slots.
  if (key->length == 0 || key->length > QuorHalCryptoKeyDataSize) {
    QUOR_LOG_E(kTag, "Key of %u bytes cannot be stored: 1 to 996 bytes", static_cast<unsigned>(key->length));
    return QuorHalCryptoStatusInvalidParameter;
  }
  uint32_t offset = 0;
  QuorHalCryptoStatus status = find_free_slot(partition, key->type, id, key->length, &offset);
  if (status == QuorHalCryptoStatusDuplicate) {
    QUOR_LOG_E(kTag, "Key with type %d and id 0x%08lx already exists", static_cast<int>(key->type),
               static_cast<unsigned long>(id));
    return status;
  }
  if (status == QuorHalCryptoStatusStorageFull) {
    QUOR_LOG_E(kTag, "No free space for key storage");
    return status;
  }
  if (status != QuorHalCryptoStatusOk) {
    QUOR_LOG_E(kTag, "Failed to find a clean place for key storage: %d", static_cast<int>(status));
    return status;
  }
  QuorHalCryptoKeySlotHeader header{};
  header.magic_number = QuorHalCryptoSlotMagic;
  // Reserved fields keep the erased value, 0xFF in every byte.
  header.reserved = 0xFFFF;
  header.size = key->length;
  header.type = key->type;
  header.flags = key->flags;
  header.id = id;
  header.reserved1 = 0xFFFFFFFFu;
  // Set last, after every other field, because the checksum covers the header bytes before crc32.
  header.crc32 = quor_hal_crypto_slot_crc(header, key->data, key->length);
  // slot_out gets the intended slot before the flash writes, so it is filled even when they fail.
  if (slot_out != nullptr) *slot_out = QuorHalCryptoKeySlot{header, {partition, offset}};
  uint32_t p = bounds.first + offset;
  // Header first, then data: if the data write is torn, the slot has a valid magic but fails its
  // checksum, which readers pass over and find_free_slot steps past.
  if (!flash_write(p, &header, kHeaderBytes) || !flash_write(p + kHeaderBytes, key->data, key->length)) {
    return QuorHalCryptoStatusFail;
  }
  // Ok only when a read-back of header and data matches byte for byte.
  return verify_slot(p, header, key);
}

QuorHalCryptoStatus quor_hal_crypto_storage_read_ex(QuorHalCryptoKey** key_out, QuorHalCryptoKeySlot* slot,
                                                   QuorHalCryptoPartition partition, QuorHalCryptoKeyType type,
                                                   uint32_t id) {
  quor_check(key_out != nullptr);
  QuorHalCryptoKeyIter iter = quor_hal_crypto_key_iter_init(partition);
  // Records that a damaged slot was skipped, so a miss can be told apart from a key that may sit
  // in that slot.
  bool passed_damage = false;
  for (;;) {
    QuorHalCryptoKey* key = nullptr;
    QuorHalCryptoKeySlot found{};
    uint32_t slot_bytes = 0;
    QuorHalCryptoStatus status = load_slot(iter, &key, &found, &slot_bytes);
    if (status == QuorHalCryptoStatusErrorCrc) {
      // A torn or damaged slot: pass over it, keys after it are still good.
      QUOR_LOG_E(kTag, "Skipping damaged key slot at offset 0x%04lx", static_cast<unsigned long>(iter.address.offset));
      passed_damage = true;
      // slot_bytes comes from the damaged header's size, which slot_kind limits to 996, so the
      // walk still moves forward.
      iter.address.offset += slot_bytes;
      continue;
    }
    if (status == QuorHalCryptoStatusStorageFull || status == QuorHalCryptoStatusNotFound) {
      // The end of the chain: ErrorCrc if any slot was skipped, else NotFound.
      return passed_damage ? QuorHalCryptoStatusErrorCrc : QuorHalCryptoStatusNotFound;
    }
    if (status != QuorHalCryptoStatusOk) return status;
    iter.address.offset += slot_bytes;
    // The first slot matching both id and type wins; later slots with the same pair are never
    // reached.
    if (found.header.id == id && found.header.type == type) {
      *key_out = key;
      if (slot != nullptr) *slot = found;
      return QuorHalCryptoStatusOk;
    }
    // Non-matching keys are freed, so each pass leaves at most the returned key allocated.
    quor_hal_crypto_key_free(key);
  }
}

QuorHalCryptoStatus quor_hal_crypto_storage_read(QuorHalCryptoKey** key_out, QuorHalCryptoPartition partition,
                                                QuorHalCryptoKeyType type, uint32_t id) {
  return quor_hal_crypto_storage_read_ex(key_out, nullptr, partition, type, id);
}

QuorHalCryptoKeyIter quor_hal_crypto_key_iter_init(QuorHalCryptoPartition partition) {
  // Called only for its fatal check; the returned bounds are unused.
  quor_hal_crypto_partition_bounds(partition);  // checks the partition
  return QuorHalCryptoKeyIter{{partition, 0}};
}

QuorHalCryptoStatus quor_hal_crypto_key_iter_get_and_advance(QuorHalCryptoKeyIter* iter, QuorHalCryptoKey** key_out,
                                                            QuorHalCryptoKeySlot* slot_out) {
  quor_check(iter != nullptr && key_out != nullptr && slot_out != nullptr);
  uint32_t slot_bytes = 0;
  QuorHalCryptoStatus status = load_slot(*iter, key_out, slot_out, &slot_bytes);
  // Only Ok advances; on ErrorCrc the iterator stays at the damaged slot, unlike read_ex, which
  // steps over it.
  if (status == QuorHalCryptoStatusOk) iter->address.offset += slot_bytes;
  return status;
}

QuorHalCryptoStatus quor_hal_crypto_storage_wipe(QuorHalCryptoPartition partition) {
  QuorHalCryptoPartitionBounds bounds = quor_hal_crypto_partition_bounds(partition);
  if (!read_write_allowed()) return QuorHalCryptoStatusErrorAccess;
  // No data and flag 1 over the whole range, which the log treats as an erase; for Main that is
  // 0x4000 bytes.
  sl_status_t status = sl_si91x_command_to_write_common_flash(bounds.first, nullptr, bounds.last - bounds.first + 1, 1);
  if (status != SL_STATUS_OK) {
    QUOR_LOG_E(kTag, "Failed to erase NWP flash: 0x%08lx\r\n", static_cast<unsigned long>(status));
    return QuorHalCryptoStatusFail;
  }
  return QuorHalCryptoStatusOk;
}

QuorHalCryptoStorageAccessMode quor_hal_crypto_storage_get_access_mode() {
  // The record is opened and closed around each access, so nothing is held between calls.
  auto* nvm = static_cast<Nvm*>(quor_record_open("nvm"));
  uint32_t value = QuorHalCryptoStorageAccessModeReadWrite;
  bool read = nvm_read_counter(nvm, NvmKeyCryptoAccessMode, &value);
  quor_record_close("nvm");
  // Defaults to ReadWrite when the counter is unreadable or above the largest mode.
  if (!read || value > QuorHalCryptoStorageAccessModeReadWrite) return QuorHalCryptoStorageAccessModeReadWrite;
  return static_cast<QuorHalCryptoStorageAccessMode>(value);
}

QuorHalCryptoStatus quor_hal_crypto_storage_set_access_mode(QuorHalCryptoStorageAccessMode mode) {
  auto* nvm = static_cast<Nvm*>(quor_record_open("nvm"));
  // The mode is stored as a counter under NvmKeyCryptoAccessMode, the same key get reads.
  bool written = nvm_write_counter(nvm, NvmKeyCryptoAccessMode, mode);
  quor_record_close("nvm");
  return written ? QuorHalCryptoStatusOk : QuorHalCryptoStatusFail;
}
