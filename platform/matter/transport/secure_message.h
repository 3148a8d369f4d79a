// A message on a secure session: AES-128-CCM with a 16-byte MIC over the
// protocol header and payload, the message header as additional data, and
// the nonce security flags (1) | counter (LE u32) | sender node ID (LE u64),
// the sender's ID coming from the session (0 on PASE), not from the header.
//
// Context: the Matter thread; the buffers are the caller's; keys are
// cleared by the session that owns them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chip {
namespace Transport {

constexpr size_t kAesKeyBytes = 16;  // Crypto::kAES_CCM128_Key_Length
constexpr size_t kNonceBytes = 13;
constexpr size_t kMicBytes = 16;

void build_nonce(uint8_t security_flags, uint32_t counter, uint64_t sender_node_id, uint8_t (&nonce)[kNonceBytes]);

// Encrypts message[header_size .. size) in place and writes the MIC after
// it (the caller leaves kMicBytes of room: capacity >= size + kMicBytes).
// Returns the new size, or 0 when there is no room or the cipher failed.
size_t encrypt_message(const uint8_t (&key)[kAesKeyBytes], const uint8_t (&nonce)[kNonceBytes], uint8_t* message,
                       size_t header_size, size_t size, size_t capacity);
// Checks the MIC at the end of message[0 .. size) and decrypts the part
// between the header and the MIC in place. Returns the plain part's end
// (size - kMicBytes), or 0 when the MIC does not match (nothing usable is
// left in the buffer) or the message is too short.
size_t decrypt_message(const uint8_t (&key)[kAesKeyBytes], const uint8_t (&nonce)[kNonceBytes], uint8_t* message,
                       size_t header_size, size_t size);

}  // namespace Transport
}  // namespace chip
