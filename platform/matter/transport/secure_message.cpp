#include "secure_message.h"

#include <mbedtls/ccm.h>

#include <cstring>

namespace chip {
namespace Transport {

void build_nonce(uint8_t security_flags, uint32_t counter, uint64_t sender_node_id, uint8_t (&nonce)[kNonceBytes]) {
  nonce[0] = security_flags;
  for (size_t i = 0; i < 4; i++) nonce[1 + i] = static_cast<uint8_t>(counter >> (8 * i));
  for (size_t i = 0; i < 8; i++) nonce[5 + i] = static_cast<uint8_t>(sender_node_id >> (8 * i));
}

size_t encrypt_message(const uint8_t (&key)[kAesKeyBytes], const uint8_t (&nonce)[kNonceBytes], uint8_t* message,
                       size_t header_size, size_t size, size_t capacity) {
  if (header_size > size || capacity < size || capacity - size < kMicBytes) return 0;
  mbedtls_ccm_context ccm;
  mbedtls_ccm_init(&ccm);
  uint8_t* plain = message + header_size;
  const size_t length = size - header_size;
  const bool ok = mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key, 8 * kAesKeyBytes) == 0 &&
                  mbedtls_ccm_encrypt_and_tag(&ccm, length, nonce, kNonceBytes, message, header_size, plain, plain,
                                              message + size, kMicBytes) == 0;
  mbedtls_ccm_free(&ccm);
  return ok ? size + kMicBytes : 0;
}

size_t decrypt_message(const uint8_t (&key)[kAesKeyBytes], const uint8_t (&nonce)[kNonceBytes], uint8_t* message,
                       size_t header_size, size_t size) {
  if (size < header_size + kMicBytes) return 0;
  const size_t end = size - kMicBytes;
  mbedtls_ccm_context ccm;
  mbedtls_ccm_init(&ccm);
  uint8_t* secret = message + header_size;
  const bool ok = mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key, 8 * kAesKeyBytes) == 0 &&
                  mbedtls_ccm_auth_decrypt(&ccm, end - header_size, nonce, kNonceBytes, message, header_size, secret,
                                           secret, message + end, kMicBytes) == 0;
  mbedtls_ccm_free(&ccm);
  // mbedTLS clears the output when the tag does not match.
  return ok ? end : 0;
}

}  // namespace Transport
}  // namespace chip
