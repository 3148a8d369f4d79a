/*
 * Maps a partition to its flash range, checksums a slot as its header prefix plus a fixed-width
 * zero-padded data field, and sorts a raw header into erased, slot or damaged, all without any
 * flash access.
 */
#include "quor_hal/crypto_slot.h"

#include "quor/core/check.h"
#include "toolbox/crc32.h"

namespace {

// The checksum's zero padding, fed in pieces.
constexpr uint8_t kZeros[64] = {};

}  // namespace

QuorHalCryptoPartitionBounds quor_hal_crypto_partition_bounds(QuorHalCryptoPartition partition) {
  quor_check(partition == QuorHalCryptoPartitionMain || partition == QuorHalCryptoPartitionUser);
  // Main spans 16,384 bytes (0x0000 to 0x3FFF) and User 4,096 bytes (0x4000 to 0x4FFF); `last` is
  // inclusive.
  return partition == QuorHalCryptoPartitionMain ? QuorHalCryptoPartitionBounds{0x0000, 0x3FFF}
                                                 : QuorHalCryptoPartitionBounds{0x4000, 0x4FFF};
}

uint32_t quor_hal_crypto_slot_crc(const QuorHalCryptoKeySlotHeader& header, const uint8_t* data, size_t length) {
  quor_check(length <= QuorHalCryptoKeyDataSize);
  uint32_t crc = crc32_calc_buffer(0, &header, offsetof(QuorHalCryptoKeySlotHeader, crc32));
  crc = crc32_calc_buffer(crc, data, length);
  // Zeros go in pieces of at most 64 so the sum always covers 996 data bytes: a 32-byte key adds
  // 964 zeros, fifteen pieces of 64 and one of 4.
  for (size_t padded = length; padded < QuorHalCryptoKeyDataSize;) {
    size_t piece = QuorHalCryptoKeyDataSize - padded < sizeof kZeros ? QuorHalCryptoKeyDataSize - padded : sizeof kZeros;
    crc = crc32_calc_buffer(crc, kZeros, piece);
    padded += piece;
  }
  return crc;
}

QuorHalCryptoSlotKind quor_hal_crypto_slot_kind(const QuorHalCryptoKeySlotHeader& header) {
  if (header.magic_number == 0xFFFFFFFFu) return QuorHalCryptoSlotKind::Erased;
  // A slot magic with a size above 996 counts as Damaged, so no caller sizes a read from it.
  if (header.magic_number == QuorHalCryptoSlotMagic && header.size <= QuorHalCryptoKeyDataSize) {
    return QuorHalCryptoSlotKind::Slot;
  }
  return QuorHalCryptoSlotKind::Damaged;
}
