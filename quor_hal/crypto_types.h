// The key records and enumerations the crypto engine (crypto.h) and the key
// storage (crypto_storage.h) share, with the layout of a key slot in flash.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum QuorHalCryptoKeyType : uint32_t {
  QuorHalCryptoKeyTypeAes128 = 0,               // AES key, 16 bytes
  QuorHalCryptoKeyTypeAes192 = 1,               // AES key, 24 bytes
  QuorHalCryptoKeyTypeAes256 = 2,               // AES key, 32 bytes
  QuorHalCryptoKeyTypeHmacSha1 = 3,             // HMAC keys, any length
  QuorHalCryptoKeyTypeHmacSha256 = 4,
  QuorHalCryptoKeyTypeHmacSha384 = 5,
  QuorHalCryptoKeyTypeHmacSha512 = 6,
  QuorHalCryptoKeyTypeEcdsaPriv224 = 7,         // secp224r1 private key, 28 bytes
  QuorHalCryptoKeyTypeEcdsaPriv256 = 8,         // secp256r1 private key, 32 bytes
  QuorHalCryptoKeyTypeEcdsaPub224 = 9,          // uncompressed point, 57 bytes
  QuorHalCryptoKeyTypeEcdsaPub256 = 10,         // uncompressed point, 65 bytes
  QuorHalCryptoKeyTypeCsrDerEcdsa256 = 11,      // certificate signing request, DER
  QuorHalCryptoKeyTypeCrtDerEcdsa256 = 12,      // certificate, DER
  QuorHalCryptoKeyTypeMatterAttestation = 13,
  QuorHalCryptoKeyTypeMatterSetup = 14,
  QuorHalCryptoKeyTypeMatterDeviceInfo = 15,
};

enum QuorHalCryptoKeyFlag : uint32_t {
  QuorHalCryptoKeyFlagNone = 0,
  // The data is a key wrapped by the radio's crypto accelerator: only this
  // chip can use it.
  QuorHalCryptoKeyFlagWrap = 1,
};

enum QuorHalCryptoStatus : uint8_t {
  QuorHalCryptoStatusOk = 0,
  QuorHalCryptoStatusFail = 1,
  QuorHalCryptoStatusFailWrite = 2,
  QuorHalCryptoStatusStorageFull = 3,
  QuorHalCryptoStatusDuplicate = 4,
  QuorHalCryptoStatusNotFound = 5,
  QuorHalCryptoStatusErrorCrc = 6,
  QuorHalCryptoStatusUnavailable = 7,
  QuorHalCryptoStatusInvalidParameter = 8,
  QuorHalCryptoStatusDriverError = 9,
  QuorHalCryptoStatusErrorAccess = 10,
};

enum QuorHalCryptoPartition : uint8_t {
  QuorHalCryptoPartitionMain = 0,
  QuorHalCryptoPartitionUser = 1,
  QuorHalCryptoPartitionMax = 2,  // the count, not a partition
};

enum QuorHalCryptoStorageAccessMode : uint8_t {
  QuorHalCryptoStorageAccessModeReadOnly = 0,
  QuorHalCryptoStorageAccessModeReadWrite = 1,
};

// The most data bytes a key record holds.
constexpr size_t QuorHalCryptoKeyDataSize = 996;

// A key in memory. Always on the heap, whole; whoever receives one owns it
// and releases it only with quor_hal_crypto_key_free, which clears `data`
// first.
struct QuorHalCryptoKey {
  QuorHalCryptoKeyType type;
  QuorHalCryptoKeyFlag flags;
  uint16_t length;  // valid bytes of data
  uint8_t data[QuorHalCryptoKeyDataSize];
};

// A slot's header, exactly as it lies in flash (little-endian, 28 bytes).
struct QuorHalCryptoKeySlotHeader {
  uint32_t magic_number;  // QuorHalCryptoSlotMagic
  uint16_t reserved;      // written as 0xFFFF
  uint16_t size;          // data bytes that follow, 0..996
  QuorHalCryptoKeyType type;
  QuorHalCryptoKeyFlag flags;
  uint32_t id;
  uint32_t reserved1;  // written as 0xFFFFFFFF
  uint32_t crc32;      // over bytes 0..23 and the data zero-padded to 996 bytes
};
static_assert(sizeof(QuorHalCryptoKeySlotHeader) == 28, "a slot header is 28 bytes in flash");

constexpr uint32_t QuorHalCryptoSlotMagic = 0x564F524Cu;  // bytes 4C 52 4F 56 in flash

struct QuorHalCryptoKeyAddress {
  QuorHalCryptoPartition partition;
  uint32_t offset;  // bytes from the partition's first address
};

// A slot as found, and where.
struct QuorHalCryptoKeySlot {
  QuorHalCryptoKeySlotHeader header;
  QuorHalCryptoKeyAddress address;
};

// The position of the next slot an iteration visits.
struct QuorHalCryptoKeyIter {
  QuorHalCryptoKeyAddress address;
};
