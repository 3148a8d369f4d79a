// The key storage over arbitrary flash contents: the input is the key area
// of the radio's common flash (both partitions, 0x0000-0x4FFF; a shorter
// input is a short image, the rest erased). Each input iterates both
// partitions, looks up keys, and appends one key to the main partition.
// Besides crashes, hangs and leaks it checks: the iterator ends within the
// partition's room for slots; every key it gives has a slot whose checksum
// holds over exactly the bytes it gave; a lookup gives only such a key, of
// the type and id asked for; a write that succeeds is read back, and one
// that fails leaves the flash as it was.
#include <string.h>

#include <vector>

#include "applications/services/nvm/nvm.h"
#include "firmware_harness.h"
#include "key_storage_setup.h"
#include "nwp/nwp.h"
#include "quor/core/record.h"
#include "quor_hal/crypto.h"
#include "quor_hal/crypto_slot.h"
#include "quor_hal/crypto_storage.h"
#include "rtos_sim.h"
#include "sl_wifi.h"

namespace {

constexpr uint32_t kAreaBytes = 0x5000;

std::vector<uint8_t> area() {
  rtos_sim::HostScope host;
  const uint8_t* flash = nwp_sim::nwp().common_flash().data();
  return std::vector<uint8_t>(flash, flash + kAreaBytes);
}

void check_key(const QuorHalCryptoKey* key, const QuorHalCryptoKeySlot& slot) {
  FUZZ_CHECK(key->length == slot.header.size && key->length <= QuorHalCryptoKeyDataSize);
  FUZZ_CHECK(key->type == slot.header.type && key->flags == slot.header.flags);
  FUZZ_CHECK(slot.header.magic_number == QuorHalCryptoSlotMagic);
  FUZZ_CHECK(quor_hal_crypto_slot_crc(slot.header, key->data, key->length) == slot.header.crc32);
  QuorHalCryptoPartitionBounds bounds = quor_hal_crypto_partition_bounds(slot.address.partition);
  FUZZ_CHECK(bounds.first + slot.address.offset + quor_hal_crypto_slot_bytes(key->length) <= bounds.last + 1);
}

// Iterates a partition to its end; returns the keys' (type, id) pairs.
std::vector<QuorHalCryptoKeySlotHeader> iterate(QuorHalCryptoPartition partition) {
  std::vector<QuorHalCryptoKeySlotHeader> seen;
  QuorHalCryptoKeyIter iter = quor_hal_crypto_key_iter_init(partition);
  QuorHalCryptoPartitionBounds bounds = quor_hal_crypto_partition_bounds(partition);
  // Every slot takes at least a header: more steps than that is a loop.
  const uint32_t most = (bounds.last - bounds.first + 1) / sizeof(QuorHalCryptoKeySlotHeader);
  for (uint32_t step = 0;; step++) {
    FUZZ_CHECK(step <= most);
    QuorHalCryptoKey* key = nullptr;
    QuorHalCryptoKeySlot slot{};
    uint32_t before = iter.address.offset;
    QuorHalCryptoStatus status = quor_hal_crypto_key_iter_get_and_advance(&iter, &key, &slot);
    if (status != QuorHalCryptoStatusOk) {
      FUZZ_CHECK(key == nullptr && iter.address.offset == before);
      FUZZ_CHECK(status == QuorHalCryptoStatusNotFound || status == QuorHalCryptoStatusStorageFull ||
                 status == QuorHalCryptoStatusErrorCrc);
      return seen;
    }
    check_key(key, slot);
    FUZZ_CHECK(slot.address.offset == before && iter.address.offset > before);
    seen.push_back(slot.header);
    quor_hal_crypto_key_free(key);
  }
}

void lookup(QuorHalCryptoPartition partition, QuorHalCryptoKeyType type, uint32_t id) {
  QuorHalCryptoKey* key = nullptr;
  QuorHalCryptoKeySlot slot{};
  QuorHalCryptoStatus status = quor_hal_crypto_storage_read_ex(&key, &slot, partition, type, id);
  if (status != QuorHalCryptoStatusOk) {
    FUZZ_CHECK(key == nullptr);
    FUZZ_CHECK(status == QuorHalCryptoStatusNotFound || status == QuorHalCryptoStatusErrorCrc);
    return;
  }
  check_key(key, slot);
  FUZZ_CHECK(key->type == type && slot.header.id == id);
  quor_hal_crypto_key_free(key);
}

void setup() { fuzz_firmware::start_key_storage(); }

void run(const uint8_t* data, size_t size) {
  {
    rtos_sim::HostScope host;
    std::vector<uint8_t> image(kAreaBytes, 0xFF);
    memcpy(image.data(), data, size < kAreaBytes ? size : kAreaBytes);
    nwp_sim::nwp().common_flash().force_bytes(0, image.data(), kAreaBytes);
  }
  for (QuorHalCryptoPartition partition : {QuorHalCryptoPartitionMain, QuorHalCryptoPartitionUser}) {
    for (const QuorHalCryptoKeySlotHeader& h : iterate(partition)) lookup(partition, h.type, h.id);
    lookup(partition, QuorHalCryptoKeyTypeEcdsaPriv256, 0x10);
  }
  // One append, its length and id from the input's end.
  uint8_t bytes[64];
  for (size_t i = 0; i < sizeof bytes; i++) bytes[i] = size > 0 ? data[(size - 1 - i % size)] : 0;
  QuorHalCryptoKey* key = nullptr;
  size_t length = 1 + (size % sizeof bytes);
  FUZZ_CHECK(quor_hal_crypto_key_init_raw(&key, QuorHalCryptoKeyTypeMatterSetup, bytes, length) == QuorHalCryptoStatusOk);
  const uint32_t id = 0x5EED0000u + static_cast<uint32_t>(size);
  std::vector<uint8_t> before = area();
  QuorHalCryptoStatus wrote = quor_hal_crypto_storage_write_ex(key, QuorHalCryptoPartitionMain, id, nullptr);
  if (wrote == QuorHalCryptoStatusOk) {
    QuorHalCryptoKey* back = nullptr;
    FUZZ_CHECK(quor_hal_crypto_storage_read(&back, QuorHalCryptoPartitionMain, QuorHalCryptoKeyTypeMatterSetup, id) ==
               QuorHalCryptoStatusOk);
    FUZZ_CHECK(back->length == length && memcmp(back->data, bytes, length) == 0);
    quor_hal_crypto_key_free(back);
  } else {
    FUZZ_CHECK(wrote == QuorHalCryptoStatusDuplicate || wrote == QuorHalCryptoStatusStorageFull ||
               wrote == QuorHalCryptoStatusFail);
    FUZZ_CHECK(area() == before);
  }
  quor_hal_crypto_key_free(key);
}

}  // namespace

int main(int argc, char** argv) { fuzz_firmware::run_fuzzer(argc, argv, {setup, run}); }
