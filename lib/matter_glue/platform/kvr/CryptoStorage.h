// The Matter providers' access to the device's key storage: records of the
// types MatterAttestation, MatterSetup and MatterDeviceInfo in the main
// partition, copied out, and signatures with a stored P-256 key made by the
// crypto engine (the key never leaves it).
// Context: the Matter thread (the key storage serialises flash access).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"
#include "quor_hal/crypto_types.h"

namespace chip {
namespace DeviceLayer {
namespace KVR {

// The key storage's status as the stack's error: Ok → success; Fail and
// Unavailable → 0x9F; FailWrite → 0xAF; StorageFull → 0x0B; Duplicate →
// 0x1A; NotFound → 0xA0; ErrorCrc → 0x13; InvalidParameter → 0x2F; anything
// else → 0xAC.
CHIP_ERROR TranslateQuorHalCryptoStatus(QuorHalCryptoStatus status);

// Copies record (type, id) of the main partition into `out`, which shrinks
// to its length (CHIP_ERROR_BUFFER_TOO_SMALL when it does not fit). The
// record is cleared and freed on every path.
CHIP_ERROR LoadCryptoStorageKey(QuorHalCryptoKeyType type, uint32_t key_id, MutableByteSpan& out);

// A record that must be exactly `width` bytes (a fixed-size number):
// another length is CHIP_ERROR_INVALID_MESSAGE_LENGTH, never a partly
// filled value.
CHIP_ERROR LoadCryptoStorageValue(QuorHalCryptoKeyType type, uint32_t key_id, void* value, size_t width);

// A stored little-endian number of exactly sizeof(T) bytes (read byte-wise,
// whatever the core's byte order).
template <typename T>
CHIP_ERROR LoadCryptoStorageNumber(QuorHalCryptoKeyType type, uint32_t key_id, T& value) {
  uint8_t bytes[sizeof(T)];
  CHIP_ERROR err = LoadCryptoStorageValue(type, key_id, bytes, sizeof bytes);
  if (err != CHIP_NO_ERROR) return err;
  T result = 0;
  for (size_t i = sizeof(T); i-- > 0;) result = static_cast<T>((result << 8) | bytes[i]);
  value = result;
  return CHIP_NO_ERROR;
}

// A stored text, NUL-terminated in `buf` (CHIP_ERROR_BUFFER_TOO_SMALL when
// text and terminator do not fit in `buf_size`).
CHIP_ERROR LoadCryptoStorageText(QuorHalCryptoKeyType type, uint32_t key_id, char* buf, size_t buf_size);

// Signs `message` (hashed with SHA-256 by the engine) with the 32-byte
// P-256 private key stored as record (type, id); `out` (64 bytes at least)
// receives r ‖ s. A key of another length: 0x0F with "Wrong ECDSA-256
// private key length".
CHIP_ERROR SignWithECDSA256Key(QuorHalCryptoKeyType type, uint32_t key_id, ByteSpan message, MutableByteSpan& out);

inline MutableByteSpan ToMutableByteSpan(char* buf, size_t size) {
  return MutableByteSpan(reinterpret_cast<uint8_t*>(buf), size);
}

}  // namespace KVR
}  // namespace DeviceLayer
}  // namespace chip
