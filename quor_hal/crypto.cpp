// Key records, AES, ECDSA signing and key wrapping on the radio's crypto
// accelerator.
#include "quor_hal/crypto.h"

#include <stdlib.h>
#include <string.h>

#include "quor/core/check.h"
#include "quor/core/log.h"
#include "quor_hal/crypto_key_alloc.h"

namespace {

constexpr const char* kTag = QuorHalCryptoLogTag;

// The one IV every wrap and every use of a wrapped key goes with: keys
// wrapped under another value are unusable here.
constexpr uint8_t kWrapIv[SL_SI91X_WRAP_IV_SIZE] = {0x56, 0x4F, 0x52, 0x4C, 0x69, 0x58, 0x2D, 0x77,
                                                    0x72, 0x61, 0x70, 0x2D, 0x49, 0x56, 0x30, 0x31};
// Status of a device whose accelerator cannot wrap.
constexpr sl_status_t kNoWrapping = 0x1CCA1;

bool is_aes(QuorHalCryptoKeyType type) {
  return type == QuorHalCryptoKeyTypeAes128 || type == QuorHalCryptoKeyTypeAes192 ||
         type == QuorHalCryptoKeyTypeAes256;
}

// Relies on the HMAC types being contiguous from HmacSha1 to HmacSha512. wrap_key uses the same
// order to derive the vendor HMAC mode by offset.
bool is_hmac(QuorHalCryptoKeyType type) {
  return type >= QuorHalCryptoKeyTypeHmacSha1 && type <= QuorHalCryptoKeyTypeHmacSha512;
}

uint8_t vendor_aes_mode(QuorHalCryptoAesMode mode) {
  switch (mode) {
    case QuorHalCryptoAesModeCBC: return SL_SI91X_AES_CBC;
    case QuorHalCryptoAesModeECB: return SL_SI91X_AES_ECB;
    case QuorHalCryptoAesModeCTR: return SL_SI91X_AES_CTR;
  }
  return 0;  // refused by the accelerator as an unknown mode
}

// A mode outside the three gives 0.
uint8_t vendor_sha_mode(QuorHalCryptoEcdsaMode mode) {
  switch (mode) {
    case QuorHalCryptoEcdsaModeSha256: return SL_SI91X_ECDSA_SHA_256;
    case QuorHalCryptoEcdsaModeSha384: return SL_SI91X_ECDSA_SHA_384;
    case QuorHalCryptoEcdsaModeSha512: return SL_SI91X_ECDSA_SHA_512;
  }
  return 0;
}

// The wrapped size of a key of `length` bytes.
size_t wrapped_length(const QuorHalCryptoKey* key) {
  // HMAC keys round up to the next multiple of 16 and gain a full block when already aligned. For
  // example, 20 bytes gives 32, and 32 bytes gives 48. Every other type wraps to
  // SL_SI91X_WRAPPED_KEY_SIZE.
  return is_hmac(key->type) ? (key->length / 16u + 1u) * 16u : SL_SI91X_WRAPPED_KEY_SIZE;
}

}  // namespace

QuorHalCryptoKey* quor_hal_crypto_key_alloc() {
  // calloc leaves every field and data byte zero.
  return static_cast<QuorHalCryptoKey*>(calloc(1, sizeof(QuorHalCryptoKey)));
}

// Public-key sizes are 1 + 2 × the private size (57 = 1 + 2 × 28). Types with no fixed size give
// 0, and init_raw then accepts any length up to QuorHalCryptoKeyDataSize.
size_t quor_hal_crypto_key_fixed_size(QuorHalCryptoKeyType type) {
  switch (type) {
    case QuorHalCryptoKeyTypeAes128: return 16;
    case QuorHalCryptoKeyTypeAes192: return 24;
    case QuorHalCryptoKeyTypeAes256: return 32;
    case QuorHalCryptoKeyTypeEcdsaPriv224: return 28;
    case QuorHalCryptoKeyTypeEcdsaPriv256: return 32;
    case QuorHalCryptoKeyTypeEcdsaPub224: return 57;
    case QuorHalCryptoKeyTypeEcdsaPub256: return 65;
    default: return 0;
  }
}

QuorHalCryptoStatus quor_hal_crypto_key_init_raw(QuorHalCryptoKey** out_key, QuorHalCryptoKeyType type,
                                                const uint8_t* data, size_t length) {
  quor_check(out_key != nullptr);
  // An out-of-range type is a failed check, while a wrong length is only a returned error.
  quor_check(type <= QuorHalCryptoKeyTypeMatterDeviceInfo);
  size_t fixed = quor_hal_crypto_key_fixed_size(type);
  // For example, an Aes128 key of 15 bytes is refused, while an HMAC key of any length that fits
  // data is accepted. A zero length is allowed with null data for variable-size types.
  if ((fixed != 0 && length != fixed) || length > QuorHalCryptoKeyDataSize) {
    QUOR_LOG_E(kTag, "Key of type %lu cannot hold %lu bytes", static_cast<unsigned long>(type),
               static_cast<unsigned long>(length));
    return QuorHalCryptoStatusInvalidParameter;
  }
  quor_check(data != nullptr || length == 0);
  QuorHalCryptoKey* key = quor_hal_crypto_key_alloc();
  key->type = type;
  key->flags = QuorHalCryptoKeyFlagNone;
  key->length = static_cast<uint16_t>(length);
  if (length != 0) memcpy(key->data, data, length);
  *out_key = key;
  return QuorHalCryptoStatusOk;
}

void quor_hal_crypto_key_free(QuorHalCryptoKey* key) {
  quor_check(key != nullptr);
  // The whole data array is cleared, not just `length` bytes, before the record is freed.
  explicit_bzero(key->data, sizeof key->data);
  free(key);
}

bool quor_hal_crypto_key_is_wrapped(const QuorHalCryptoKey* key) {
  quor_check(key != nullptr);
  return (key->flags & QuorHalCryptoKeyFlagWrap) != 0;
}

// ---- AES ----

QuorHalCryptoStatus quor_hal_crypto_aes_init(QuorHalCryptoAes** aes, QuorHalCryptoAesMode mode,
                                            const QuorHalCryptoKey* key) {
  quor_check(aes != nullptr && key != nullptr);
  if (!is_aes(key->type)) {
    QUOR_LOG_E(kTag, "AES needs an AES key, not type %lu", static_cast<unsigned long>(key->type));
    return QuorHalCryptoStatusInvalidParameter;
  }
  auto* request = static_cast<QuorHalCryptoAes*>(calloc(1, sizeof(QuorHalCryptoAes)));
  request->aes_mode = vendor_aes_mode(mode);
  request->encrypt_decrypt = SL_SI91X_AES_ENCRYPT;
  sl_si91x_key_descriptor_t& b0 = request->key_config.b0;
  // The key size comes from the type (16, 24 or 32), not from key->length. A wrapped key is told
  // apart only by its flag.
  b0.key_type = quor_hal_crypto_key_is_wrapped(key) ? SL_SI91X_WRAPPED_KEY : SL_SI91X_TRANSPARENT_KEY;
  b0.key_size = static_cast<uint32_t>(quor_hal_crypto_key_fixed_size(key->type));
  b0.key_slot = 0;
  b0.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
  memcpy(b0.wrap_iv, kWrapIv, sizeof b0.wrap_iv);
  // The copy is clamped to the descriptor's buffer, so a key record longer than that buffer is cut
  // off. The handle keeps its own copy, which deinit clears.
  memcpy(b0.key_buffer, key->data, key->length < sizeof b0.key_buffer ? key->length : sizeof b0.key_buffer);
  *aes = request;
  return QuorHalCryptoStatusOk;
}

void quor_hal_crypto_aes_deinit(QuorHalCryptoAes* handle) {
  quor_check(handle != nullptr);
  explicit_bzero(handle, sizeof *handle);  // it holds a copy of the key
  free(handle);
}

QuorHalCryptoStatus quor_hal_crypto_aes_encrypt(QuorHalCryptoAes* handle, const uint8_t* iv, const uint8_t* input,
                                               uint16_t input_length, uint8_t* output) {
  quor_check(handle != nullptr && input != nullptr);
  // The length must be a multiple of 16 and at most QuorHalCryptoAesMaxInput, and every mode
  // except ECB needs an IV. For example, 20 bytes is refused, and 32 bytes in CBC with a null IV
  // is refused.
  if (input_length % 16 != 0 || input_length > QuorHalCryptoAesMaxInput ||
      (handle->aes_mode != SL_SI91X_AES_ECB && iv == nullptr)) {
    QUOR_LOG_E(kTag, "AES input of %u bytes (or its IV) refused", static_cast<unsigned>(input_length));
    return QuorHalCryptoStatusInvalidParameter;
  }
  handle->encrypt_decrypt = SL_SI91X_AES_ENCRYPT;
  // The input and IV pointers are stored in the handle and replaced on each call.
  handle->msg = input;
  handle->msg_length = input_length;
  handle->iv = iv;
  sl_status_t status = sl_si91x_aes(handle, output);
  if (status != SL_STATUS_OK) {
    QUOR_LOG_E(kTag, "AES encryption failed, Error Code : 0x%08lX", static_cast<unsigned long>(status));
    return QuorHalCryptoStatusDriverError;
  }
  return QuorHalCryptoStatusOk;
}

// ---- ECDSA ----

QuorHalCryptoStatus quor_hal_crypto_ecdsa_sign_init(QuorHalCryptoEcdsaSign** handle_out, QuorHalCryptoEcdsaMode mode,
                                                   const QuorHalCryptoKey* key) {
  quor_check(handle_out != nullptr && key != nullptr);
  if (key->type != QuorHalCryptoKeyTypeEcdsaPriv224 && key->type != QuorHalCryptoKeyTypeEcdsaPriv256) {
    QUOR_LOG_E(kTag, "ECDSA needs a private ECDSA key, not type %lu", static_cast<unsigned long>(key->type));
    return QuorHalCryptoStatusInvalidParameter;
  }
  auto* request = static_cast<QuorHalCryptoEcdsaSign*>(calloc(1, sizeof(QuorHalCryptoEcdsaSign)));
  request->ecdsa_operation = SL_SI91X_ECDSA_GENERATE_SIGN;
  request->curve_id =
      key->type == QuorHalCryptoKeyTypeEcdsaPriv224 ? SL_SI91X_ECC_SECP224R1 : SL_SI91X_ECC_SECP256R1;
  request->sha_mode = vendor_sha_mode(mode);
  // The handle points into the key's data rather than copying it, so the key record must outlive
  // the handle.
  request->private_key = key->data;
  request->private_key_length = key->length;
  sl_si91x_key_descriptor_t& b0 = request->key_config.b0;
  b0.key_type = SL_SI91X_TRANSPARENT_KEY;
  if (quor_hal_crypto_key_is_wrapped(key)) {
    b0.key_type = SL_SI91X_WRAPPED_KEY;
    // For a wrapped key, the wrapped size replaces the record's length, and the same fixed IV used
    // when wrapping is supplied.
    request->private_key_length = SL_SI91X_WRAPPED_KEY_SIZE;
    b0.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    memcpy(b0.wrap_iv, kWrapIv, sizeof b0.wrap_iv);
  }
  *handle_out = request;
  return QuorHalCryptoStatusOk;
}

void quor_hal_crypto_ecdsa_sign_deinit(QuorHalCryptoEcdsaSign* handle) {
  quor_check(handle != nullptr);
  // Frees only the handle. The key it points to stays with its owner.
  free(handle);
}

QuorHalCryptoStatus quor_hal_crypto_ecdsa_sign(QuorHalCryptoEcdsaSign* handle, const uint8_t* input,
                                              uint16_t input_length, uint8_t* output, size_t* output_length) {
  quor_check(handle != nullptr && input != nullptr && output != nullptr && output_length != nullptr);
  // sign_init sets this from the key, so a handle must come from sign_init with a non-empty key.
  quor_check(handle->private_key_length != 0);
  handle->msg = input;
  handle->msg_length = input_length;
  // *output_length is in/out: the capacity on entry, the signature's length on success. The
  // capacity is clamped to the 8-bit field, so 300 becomes 255.
  handle->signature_length = static_cast<uint8_t>(*output_length > 0xFF ? 0xFF : *output_length);
  sl_status_t status = sl_si91x_ecdsa(handle, output);
  if (status != SL_STATUS_OK) {
    QUOR_LOG_E(kTag, "Failed to sign data, Error Code : 0x%08lX", static_cast<unsigned long>(status));
    return QuorHalCryptoStatusDriverError;
  }
  *output_length = handle->signature_length;
  return QuorHalCryptoStatusOk;
}

// ---- Wrapping ----

QuorHalCryptoStatus quor_hal_crypto_wrap_key(const QuorHalCryptoKey* key, QuorHalCryptoKey** wrapped_key_out) {
  quor_check(key != nullptr && wrapped_key_out != nullptr);
  // Refuses keys already wrapped, keys longer than QuorHalCryptoWrapMaxInput, and keys whose
  // wrapped size would not fit a key record. For example, a 64-byte HMAC key needs 80 bytes.
  if (quor_hal_crypto_key_is_wrapped(key) || key->length > QuorHalCryptoWrapMaxInput ||
      wrapped_length(key) > QuorHalCryptoKeyDataSize) {
    QUOR_LOG_E(kTag, "Key of type %lu and %u bytes cannot be wrapped", static_cast<unsigned long>(key->type),
               static_cast<unsigned>(key->length));
    return QuorHalCryptoStatusInvalidParameter;
  }
  auto* request = static_cast<sl_si91x_wrap_config_t*>(calloc(1, sizeof(sl_si91x_wrap_config_t)));
  request->key_type = 0;
  request->key_size = key->length;
  request->wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
  memcpy(request->wrap_iv, kWrapIv, sizeof request->wrap_iv);
  request->key_buffer = key->data;
  if (is_hmac(key->type)) {
    request->padding = 1;
    request->hmac_sha_mode = static_cast<uint8_t>(SL_SI91X_HMAC_SHA_1 + (key->type - QuorHalCryptoKeyTypeHmacSha1));
  }
  QuorHalCryptoKey* wrapped = quor_hal_crypto_key_alloc();
  // The driver writes the wrapped bytes straight into the new record's data.
  sl_status_t status = sl_si91x_wrap(request, wrapped->data);
  QuorHalCryptoStatus result = QuorHalCryptoStatusOk;
  // A device without wrapping returns Unavailable without logging an error.
  if (status == kNoWrapping) {
    result = QuorHalCryptoStatusUnavailable;
  } else if (status != SL_STATUS_OK) {
    QUOR_LOG_E(kTag, "Failed to wrap key: 0x%08lX", static_cast<unsigned long>(status));
    result = QuorHalCryptoStatusDriverError;
  }
  if (result == QuorHalCryptoStatusOk) {
    wrapped->type = key->type;
    wrapped->flags = static_cast<QuorHalCryptoKeyFlag>(key->flags | QuorHalCryptoKeyFlagWrap);
    // For HMAC keys the length is taken from the request's key_size field after the call. Every
    // other type gets the fixed wrapped size.
    wrapped->length = static_cast<uint16_t>(is_hmac(key->type) ? request->key_size : SL_SI91X_WRAPPED_KEY_SIZE);
    *wrapped_key_out = wrapped;
  } else {
    // On failure the new record is cleared and freed, and *wrapped_key_out is left untouched.
    quor_hal_crypto_key_free(wrapped);
  }
  // The request is cleared before it is freed.
  explicit_bzero(request, sizeof *request);
  free(request);
  return result;
}
