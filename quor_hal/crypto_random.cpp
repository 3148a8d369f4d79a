// True random numbers from the radio's TRNG, and random keys.
#include <string.h>

#include "quor/core/check.h"
#include "quor/core/log.h"
#include "quor_hal/crypto.h"
#include "quor_hal/crypto_key_alloc.h"
#include "sl_si91x_trng.h"

namespace {

constexpr const char* kTag = QuorHalCryptoLogTag;

// The TRNG's post-processing key, programmed before every draw: fixed, the
// same on every device.
uint32_t trng_key_words[SL_SI91X_TRNG_KEY_WORDS] = {0x4C524F56, 0x474E5254, 0x2D79656B, 0x31303076};
// Calls in all when the TRNG keeps asking for a draw to be repeated.
constexpr int kMaxDraws = 10;

// Random key lengths by type; 0 for types that are not random bytes.
size_t random_key_length(QuorHalCryptoKeyType type) {
  switch (type) {
    case QuorHalCryptoKeyTypeAes128: return 16;
    case QuorHalCryptoKeyTypeAes192: return 24;
    case QuorHalCryptoKeyTypeAes256: return 32;
    case QuorHalCryptoKeyTypeHmacSha1: return 20;
    case QuorHalCryptoKeyTypeHmacSha256: return 32;
    case QuorHalCryptoKeyTypeHmacSha384: return 48;
    case QuorHalCryptoKeyTypeHmacSha512: return 64;
    case QuorHalCryptoKeyTypeEcdsaPriv224: return 28;
    case QuorHalCryptoKeyTypeEcdsaPriv256: return 32;
    default: return 0;
  }
}

}  // namespace

QuorHalCryptoStatus quor_hal_crypto_gen_random_buf(uint8_t* buf, size_t size) {
  quor_check(buf != nullptr);
  quor_check(size >= 1 && size <= QuorHalCryptoRandomMaxBytes);
  sl_status_t status = sl_si91x_trng_entropy();
  if (status != SL_STATUS_OK) {
    QUOR_LOG_E(kTag, "Failed to check TRNG entropy: 0x%08lx\r\n", static_cast<unsigned long>(status));
    return QuorHalCryptoStatusDriverError;
  }
  status = sl_si91x_trng_program_key(trng_key_words, SL_SI91X_TRNG_KEY_WORDS);
  if (status != SL_STATUS_OK) {
    QUOR_LOG_E(kTag, "Failed to program TRNG key: 0x%08lx\r\n", static_cast<unsigned long>(status));
    return QuorHalCryptoStatusDriverError;
  }
  // The SDK copies the bytes out as bytes: `buf` needs no word alignment.
  auto* words = reinterpret_cast<uint32_t*>(buf);
  for (int draw = 0; draw < kMaxDraws; draw++) {
    status = sl_si91x_trng_get_random_num(words, static_cast<uint16_t>(size));
    if (status != SL_STATUS_TRNG_DUPLICATE_ENTROPY) break;
  }
  if (status != SL_STATUS_OK) {
    QUOR_LOG_E(kTag, "Failed to get random numbers: 0x%08lx\r\n", static_cast<unsigned long>(status));
    return QuorHalCryptoStatusDriverError;
  }
  return QuorHalCryptoStatusOk;
}

QuorHalCryptoStatus quor_hal_crypto_gen_random_key(QuorHalCryptoKey** key_out, QuorHalCryptoKeyType type) {
  quor_check(key_out != nullptr);
  size_t length = random_key_length(type);
  if (length == 0) {
    QUOR_LOG_E(kTag, "No random key of type %lu", static_cast<unsigned long>(type));
    return QuorHalCryptoStatusInvalidParameter;
  }
  QuorHalCryptoKey* key = quor_hal_crypto_key_alloc();
  QuorHalCryptoStatus status = quor_hal_crypto_gen_random_buf(key->data, length);
  if (status != QuorHalCryptoStatusOk) {
    quor_hal_crypto_key_free(key);
    return status;
  }
  key->type = type;
  key->flags = QuorHalCryptoKeyFlagNone;
  key->length = static_cast<uint16_t>(length);
  *key_out = key;
  return QuorHalCryptoStatusOk;
}
