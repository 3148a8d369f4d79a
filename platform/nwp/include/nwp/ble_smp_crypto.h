// The Security Manager's cryptographic functions of Bluetooth LE, shared by
// the radio's model and the simulated phone: e (AES-128), AES-CMAC, the
// legacy pairing's c1 and s1, LE Secure Connections' f4, f5, f6 and g2, the
// private-address hash ah, and P-256 key pairs with their DHKey.
//
// Byte order: every value here is written most significant byte first, as
// the numbers are printed (a 128-bit key 0x0123...ef is {0x01, 0x23, ...,
// 0xef}). The air carries SMP values least significant byte first; the
// callers turn them around at the PDU (reversed()). Pure functions, any
// thread; simulator code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace nwp_sim::smp {

using Block = std::array<uint8_t, 16>;
using Key256 = std::array<uint8_t, 32>;
// An address with its type in front: type (0 public, 1 random) || 6 bytes.
using TypedAddress = std::array<uint8_t, 7>;
using Address = std::array<uint8_t, 6>;
// The 7 bytes of a Pairing Request or Response PDU as they go on the air
// (the code first).
using PairingPdu = std::array<uint8_t, 7>;

template <size_t N>
std::array<uint8_t, N> reversed(const std::array<uint8_t, N>& in) {
  std::array<uint8_t, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = in[N - 1 - i];
  return out;
}

// An SMP PDU's 128-bit value (its bytes 1..16, least significant first),
// and a PDU of `code` carrying one.
Block block_of_pdu(const std::vector<uint8_t>& pdu);
std::vector<uint8_t> pdu_with(uint8_t code, const Block& value);

Block aes_encrypt(const Block& key, const Block& plaintext);
Block aes_cmac(const Block& key, const uint8_t* message, size_t length);

// Legacy pairing: the confirm value of random `r` (iat/rat: 0 public, 1
// random; ia/ra: the initiator's and responder's addresses) and the short
// term key from the two randoms.
Block c1(const Block& k, const Block& r, const PairingPdu& preq, const PairingPdu& pres, uint8_t iat,
         const Address& ia, uint8_t rat, const Address& ra);
Block s1(const Block& k, const Block& r1, const Block& r2);

// LE Secure Connections.
Block f4(const Key256& u, const Key256& v, const Block& x, uint8_t z);
struct MacKeyAndLtk {
  Block mac_key;
  Block ltk;
};
MacKeyAndLtk f5(const Key256& w, const Block& n1, const Block& n2, const TypedAddress& a1, const TypedAddress& a2);
Block f6(const Block& w, const Block& n1, const Block& n2, const Block& r, const std::array<uint8_t, 3>& io_cap,
         const TypedAddress& a1, const TypedAddress& a2);
uint32_t g2(const Key256& u, const Key256& v, const Block& x, const Block& y);

// The hash of a resolvable private address: ah(irk, prand) (24 bits each).
std::array<uint8_t, 3> ah(const Block& irk, const std::array<uint8_t, 3>& prand);
// A resolvable private address (as a number, most significant byte first)
// made with `irk` from 22 random bits; and whether `address` is one made
// with `irk`.
Address make_rpa(const Block& irk, uint32_t random22);
bool resolves(const Block& irk, const Address& address);

// A P-256 key pair, public key as X and Y (most significant first), drawn
// with `random` (called for 32 bytes at a time until a valid key).
struct KeyPair {
  Key256 private_key;
  Key256 public_x;
  Key256 public_y;
};
KeyPair make_key_pair(const std::function<void(uint8_t*, size_t)>& random);
// The key pair of a private key (nullopt when it is not a valid scalar).
std::optional<KeyPair> key_pair_of(const Key256& private_key);
// DHKey: the X coordinate of private * peer's point; nullopt when the
// peer's point is not on the curve (an attacker's or a broken key).
std::optional<Key256> dh_key(const Key256& private_key, const Key256& peer_x, const Key256& peer_y);

}  // namespace nwp_sim::smp
