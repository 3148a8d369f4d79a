// The key slot format on its own, without flash access: the partitions'
// bounds, a slot's checksum, and what a header read from flash says. The
// key storage (crypto_storage.cpp) and its fuzz target use it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "quor_hal/crypto_types.h"

// Common-flash addresses of a partition: first and last byte.
struct QuorHalCryptoPartitionBounds {
  uint32_t first;
  uint32_t last;
};

// The bounds of `partition`; any value but Main and User is a fatal check.
QuorHalCryptoPartitionBounds quor_hal_crypto_partition_bounds(QuorHalCryptoPartition partition);

// The slot's checksum: CRC-32 over header bytes 0..23, then over the key
// data zero-padded to 996 bytes.
uint32_t quor_hal_crypto_slot_crc(const QuorHalCryptoKeySlotHeader& header, const uint8_t* data, size_t length);

// What a header read from flash is.
enum class QuorHalCryptoSlotKind : uint8_t {
  Erased,   // magic 0xFFFFFFFF: the end of the chain, the place for the next slot
  Slot,     // the slot magic and a size of at most 996: the next slot is 28 + size bytes on
  Damaged,  // anything else: neither a slot nor erased; nothing after it can be trusted
};
QuorHalCryptoSlotKind quor_hal_crypto_slot_kind(const QuorHalCryptoKeySlotHeader& header);

// Size of a slot in flash for `data_length` bytes of key.
constexpr uint32_t quor_hal_crypto_slot_bytes(uint32_t data_length) {
  return static_cast<uint32_t>(sizeof(QuorHalCryptoKeySlotHeader)) + data_length;
}
