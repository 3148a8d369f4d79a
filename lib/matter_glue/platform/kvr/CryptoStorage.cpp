// Key-storage records for the Matter providers.
#include "CryptoStorage.h"

#include <cstring>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/logging.h"
#include "quor_hal/crypto.h"
#include "quor_hal/crypto_storage.h"

namespace chip {
namespace DeviceLayer {
namespace KVR {

namespace {
// A P-256 private scalar is 32 bytes. The same value is passed as the field length when the DER
// signature is converted to raw r and s.
constexpr size_t kP256PrivateKeyLength = 32;
// Upper bound for a DER P-256 ECDSA signature: a SEQUENCE header plus two INTEGERs of up to 33
// bytes each with their own headers, 2 + 2 × (2 + 33) = 72.
constexpr size_t kDerSignatureMax = 72;

// Reads record (type, id); the caller frees it.
CHIP_ERROR ReadRecord(QuorHalCryptoKeyType type, uint32_t key_id, QuorHalCryptoKey*& key) {
  // Cleared first, so the pointer holds no stale value when the read fails.
  key = nullptr;
  return TranslateQuorHalCryptoStatus(quor_hal_crypto_storage_read(&key, QuorHalCryptoPartitionMain, type, key_id));
}
}  // namespace

// Maps each key-storage status onto the nearest stack error. Fail and Unavailable share one code,
// and any status not listed becomes CHIP_ERROR_INTERNAL.
CHIP_ERROR TranslateQuorHalCryptoStatus(QuorHalCryptoStatus status) {
  switch (status) {
    case QuorHalCryptoStatusOk: return CHIP_NO_ERROR;
    case QuorHalCryptoStatusFail:
    case QuorHalCryptoStatusUnavailable: return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
    case QuorHalCryptoStatusFailWrite: return CHIP_ERROR_PERSISTED_STORAGE_WRITE_FAILED;
    case QuorHalCryptoStatusStorageFull: return CHIP_ERROR_NO_MEMORY;
    case QuorHalCryptoStatusDuplicate: return CHIP_ERROR_DUPLICATE_KEY_ID;
    case QuorHalCryptoStatusNotFound: return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    case QuorHalCryptoStatusErrorCrc: return CHIP_ERROR_CRC_MISMATCH;
    case QuorHalCryptoStatusInvalidParameter: return CHIP_ERROR_INVALID_ARGUMENT;
    default: return CHIP_ERROR_INTERNAL;
  }
}

CHIP_ERROR LoadCryptoStorageKey(QuorHalCryptoKeyType type, uint32_t key_id, MutableByteSpan& out) {
  QuorHalCryptoKey* key = nullptr;
  CHIP_ERROR err = ReadRecord(type, key_id, key);
  if (err != CHIP_NO_ERROR) return err;
  // On success CopySpanToMutableSpan shrinks `out` to the record length. It fails with a too-small
  // error when `out` cannot hold the record; either way the record is freed next.
  err = CopySpanToMutableSpan(ByteSpan(key->data, key->length), out);
  quor_hal_crypto_key_free(key);
  return err;
}

// Reads into a scratch span sized exactly to `width`. A longer record then shows up as
// BUFFER_TOO_SMALL and a shorter one as a shrunk span, and both are reported as a length mismatch.
// Example: width 2 and a 4-byte record give too small, so the result is
// CHIP_ERROR_INVALID_MESSAGE_LENGTH and `value` is untouched.
CHIP_ERROR LoadCryptoStorageValue(QuorHalCryptoKeyType type, uint32_t key_id, void* value, size_t width) {
  uint8_t buffer[8];
  // Widths above the 8-byte scratch buffer are refused before storage is touched.
  if (width > sizeof buffer) return CHIP_ERROR_INVALID_ARGUMENT;
  MutableByteSpan span(buffer, width);
  CHIP_ERROR err = LoadCryptoStorageKey(type, key_id, span);
  if (err == CHIP_ERROR_BUFFER_TOO_SMALL || (err == CHIP_NO_ERROR && span.size() != width)) {
    ChipLogError(DeviceLayer, "Key storage record %u/%lu is not %u bytes long", static_cast<unsigned>(type),
                 static_cast<unsigned long>(key_id), static_cast<unsigned>(width));
    return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
  }
  if (err != CHIP_NO_ERROR) return err;
  // Copied only after the full length is confirmed, so `value` is never half-written.
  std::memcpy(value, buffer, width);
  return CHIP_NO_ERROR;
}

CHIP_ERROR LoadCryptoStorageText(QuorHalCryptoKeyType type, uint32_t key_id, char* buf, size_t buf_size) {
  if (buf == nullptr || buf_size == 0) return CHIP_ERROR_BUFFER_TOO_SMALL;
  // One byte is held back so the terminator always fits. With buf_size 8 the text may be at most 7
  // bytes, and an 8-byte record fails with CHIP_ERROR_BUFFER_TOO_SMALL.
  MutableByteSpan span = ToMutableByteSpan(buf, buf_size - 1);  // room for the terminator
  CHIP_ERROR err = LoadCryptoStorageKey(type, key_id, span);
  if (err != CHIP_NO_ERROR) return err;
  // span.size() is now the record length, at most buf_size - 1, so this index is in bounds.
  buf[span.size()] = '\0';
  return CHIP_NO_ERROR;
}

CHIP_ERROR SignWithECDSA256Key(QuorHalCryptoKeyType type, uint32_t key_id, ByteSpan message, MutableByteSpan& out) {
  // The engine takes the message length as 16 bits. Longer messages are refused here instead of
  // being cut by the cast below.
  if (message.size() > UINT16_MAX) return CHIP_ERROR_INVALID_ARGUMENT;
  QuorHalCryptoKey* key = nullptr;
  CHIP_ERROR err = ReadRecord(type, key_id, key);
  if (err != CHIP_NO_ERROR) return err;
  // Only a 32-byte record is used as a P-256 key. Any other length is freed and reported without
  // signing.
  if (key->length != kP256PrivateKeyLength) {
    ChipLogError(Crypto, "Wrong ECDSA-256 private key length");
    quor_hal_crypto_key_free(key);
    return CHIP_ERROR_NOT_FOUND;
  }
  // The record is relabelled as an ECDSA P-256 private key for the signing calls below.
  key->type = QuorHalCryptoKeyTypeEcdsaPriv256;
  // Only logged: an unwrapped key is still used for signing.
  if (!quor_hal_crypto_key_is_wrapped(key)) ChipLogDetail(Crypto, "WARNING: Using unwrapped private key");

  uint8_t der[kDerSignatureMax];
  // On input this is the capacity of `der`; on output it is the DER signature's actual length.
  size_t der_length = sizeof der;
  QuorHalCryptoEcdsaSign* handle = nullptr;
  QuorHalCryptoStatus status = quor_hal_crypto_ecdsa_sign_init(&handle, QuorHalCryptoEcdsaModeSha256, key);
  if (status == QuorHalCryptoStatusOk) {
    static const uint8_t kNothing[1] = {};  // the engine takes a pointer even for an empty message
    status = quor_hal_crypto_ecdsa_sign(handle, message.empty() ? kNothing : message.data(),
                                        static_cast<uint16_t>(message.size()), der, &der_length);
    // The handle is released right after the single sign call, whether it succeeded or not.
    quor_hal_crypto_ecdsa_sign_deinit(handle);
  }
  // The key record is freed on both the success and the failure path before any return.
  quor_hal_crypto_key_free(key);
  if (status != QuorHalCryptoStatusOk) {
    ChipLogError(Crypto, "Failed to sign message with device private key");
    return TranslateQuorHalCryptoStatus(status);
  }
  // The engine yields DER, but the stack expects raw r ‖ s of 2 × 32 bytes.
  // EcdsaAsn1SignatureToRaw writes that into `out` and fails when `out` is too small.
  return Crypto::EcdsaAsn1SignatureToRaw(kP256PrivateKeyLength, ByteSpan(der, der_length), out);
}

}  // namespace KVR
}  // namespace DeviceLayer
}  // namespace chip
