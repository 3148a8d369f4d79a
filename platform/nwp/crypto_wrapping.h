// Key wrapping of the simulated crypto accelerator.
//
// The wrapping key is AES-256, derived from the device's 32-byte unique
// secret (RadioIdentity::wrapping_secret) and the caller's wrap IV with
// HKDF-SHA-256 (RFC 5869), salt "VUMO NWP key wrapping", info
// "AES-256-CBC wrapping key v1" followed by the 16 IV bytes. It never leaves
// the NWP; another device (another secret) or another wrap IV derives
// another key, so every block of the wrapped key depends on both.
//
// A wrapped key is the plain key encrypted with AES-256-CBC under that key
// and the caller's wrap IV:
// - an AES or ECDSA key (at most 32 bytes) is padded with zeros to
//   NWP_WRAPPED_KEY_BYTES (32);
// - an HMAC key is padded as PKCS#7 to the next multiple of 16.
// Unwrapping checks the padding, so a key wrapped on another device or under
// another IV is refused whenever the padding is there to check (keys shorter
// than 32 bytes, HMAC keys); a 32-byte key from elsewhere unwraps to an
// unrelated key, as on the chip.
//
// Simulator code; the secret and every plain key stay in host memory that is
// cleared after use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "chip/nwp_commands.h"

namespace nwp_sim {

using WrapIv = std::array<uint8_t, NWP_WRAP_IV_BYTES>;

// `key` wrapped with `padded` (PKCS#7, HMAC keys) or zero padding to 32
// bytes. Nothing when the key does not fit its form (empty; above 32 bytes
// unpadded).
std::optional<std::vector<uint8_t>> wrap_key(const std::array<uint8_t, 32>& secret, const WrapIv& iv,
                                             const std::vector<uint8_t>& key, bool padded);

// The plain key of `key_size` bytes inside a 32-byte wrapped key; nothing
// when its zero padding does not unwrap to zeros (another device or IV) or
// the sizes are wrong.
std::optional<std::vector<uint8_t>> unwrap_key(const std::array<uint8_t, 32>& secret, const WrapIv& iv,
                                               const uint8_t* wrapped, size_t wrapped_length, size_t key_size);

// Overwrites `bytes` in a way the compiler keeps.
void wipe(std::vector<uint8_t>& bytes);

}  // namespace nwp_sim
