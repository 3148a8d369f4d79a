/*
 * Seals and opens a message in place with AES-128-CCM through the crypto layer. build_nonce lays
 * out the 13-byte nonce, encrypt_message turns everything after the header into ciphertext and
 * appends the MIC, and decrypt_message checks that MIC and restores the plain part. Both sides
 * must use the same key and nonce. The header bytes are authenticated as additional data but never
 * changed.
 */
#include "secure_message.h"

#include "crypto/CHIPCryptoPAL.h"

namespace chip {
namespace Transport {

// Byte 0 holds the flags, bytes 1..4 the counter and bytes 5..12 the node ID, each least
// significant byte first; counter 0x11223344 becomes 44 33 22 11.
void build_nonce(uint8_t security_flags, uint32_t counter, uint64_t sender_node_id, uint8_t (&nonce)[kNonceBytes]) {
  nonce[0] = security_flags;
  for (size_t i = 0; i < 4; i++) nonce[1 + i] = static_cast<uint8_t>(counter >> (8 * i));
  for (size_t i = 0; i < 8; i++) nonce[5 + i] = static_cast<uint8_t>(sender_node_id >> (8 * i));
}

size_t encrypt_message(const uint8_t (&key)[kAesKeyBytes], const uint8_t (&nonce)[kNonceBytes], uint8_t* message,
                       size_t header_size, size_t size, size_t capacity) {
  // The subtraction capacity - size runs only once capacity >= size holds, so it cannot wrap
  // around.
  if (header_size > size || capacity < size || capacity - size < kMicBytes) return 0;
  uint8_t* plain = message + header_size;
  const CHIP_ERROR err = Crypto::AES_CCM_encrypt(plain, size - header_size, message, header_size,
                                                 Crypto::Aes128KeyHandle(key), nonce, kNonceBytes, plain,
                                                 message + size, kMicBytes);
  return err.IsSuccess() ? size + kMicBytes : 0;
}

size_t decrypt_message(const uint8_t (&key)[kAesKeyBytes], const uint8_t (&nonce)[kNonceBytes], uint8_t* message,
                       size_t header_size, size_t size) {
  // This check runs before end is computed, so end - header_size cannot go below zero.
  if (size < header_size + kMicBytes) return 0;
  const size_t end = size - kMicBytes;
  uint8_t* secret = message + header_size;
  // A MIC that does not match leaves the part cleared.
  const CHIP_ERROR err = Crypto::AES_CCM_decrypt(secret, end - header_size, message, header_size, message + end,
                                                 kMicBytes, Crypto::Aes128KeyHandle(key), nonce, kNonceBytes, secret);
  return err.IsSuccess() ? end : 0;
}

}  // namespace Transport
}  // namespace chip
