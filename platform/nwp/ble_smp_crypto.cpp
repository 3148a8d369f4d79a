// The Security Manager's functions (ble_smp_crypto.h) on mbedTLS's AES and
// P-256; AES-CMAC is built here (RFC 4493), as the library's build has none.
#include "nwp/ble_smp_crypto.h"

#include <cstring>
#include <vector>

#include "mbedtls/aes.h"
#include "mbedtls/ecp.h"

namespace nwp_sim::smp {
namespace {

// XORs two blocks byte by byte. aes_cmac uses it for chaining and for the subkeys, and c1 uses it
// for its mixing steps.
Block xor_of(const Block& a, const Block& b) {
  Block out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

// The CMAC subkey step: shift left one bit, folding in 0x87 on a carry.
Block doubled(const Block& in) {
  Block out{};
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<uint8_t>(in[i] << 1);
    // Index 0 is the most significant byte, so byte i takes the top bit of byte i+1. The last byte
    // takes no carry in.
    if (i + 1 < out.size()) out[i] |= static_cast<uint8_t>(in[i + 1] >> 7);
  }
  // The bit shifted out of byte 0 decides the reduction. For example, an input starting 0x80 ends
  // with its last byte XORed with 0x87.
  if ((in[0] & 0x80) != 0) out[15] ^= 0x87;
  return out;
}

// Appends byte strings into one message.
class Message {
 public:
  // Parts are appended in call order, so the chain of add calls fixes the exact byte layout the
  // MAC covers. Arrays go in as stored, with no byte reversal.
  template <size_t N>
  Message& add(const std::array<uint8_t, N>& part) {
    bytes_.insert(bytes_.end(), part.begin(), part.end());
    return *this;
  }
  Message& add(uint8_t byte) {
    bytes_.push_back(byte);
    return *this;
  }
  Block cmac(const Block& key) const { return aes_cmac(key, bytes_.data(), bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
};

// mbedTLS's P-256 group with a scalar and a point, freed on every path.
struct Curve {
  mbedtls_ecp_group group;
  mbedtls_mpi d;
  mbedtls_ecp_point q;
  Curve() {
    mbedtls_ecp_group_init(&group);
    mbedtls_mpi_init(&d);
    mbedtls_ecp_point_init(&q);
    // The group is loaded before any caller reads or multiplies, so each use starts with P-256
    // parameters and the generator in group.G.
    mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1);
  }
  ~Curve() {
    mbedtls_ecp_point_free(&q);
    mbedtls_mpi_free(&d);
    mbedtls_ecp_group_free(&group);
  }
  Curve(const Curve&) = delete;
  Curve& operator=(const Curve&) = delete;
};

// mbedTLS wants a random source for blinding the multiplication; the result
// does not depend on it, so a fixed counter serves.
int blinding(void*, unsigned char* out, size_t length) {
  static uint8_t counter = 0;
  // Fills each requested byte with the next counter value, wrapping at 256, and never reports
  // failure.
  for (size_t i = 0; i < length; ++i) out[i] = ++counter;
  return 0;
}

Key256 bytes_of(const mbedtls_mpi& value) {
  Key256 out{};
  // Writes the integer big-endian, left-padded with zeros to 32 bytes, so coordinates come out
  // most significant first.
  mbedtls_mpi_write_binary(&value, out.data(), out.size());
  return out;
}

}  // namespace

Block block_of_pdu(const std::vector<uint8_t>& pdu) {
  Block b{};
  // Reads PDU bytes 16 down to 1 into b[0..15], turning the little-endian wire value into
  // most-significant-first order. A PDU shorter than 17 bytes fills only the trailing entries and
  // leaves the leading ones zero; for example, 9 bytes fill b[8..15].
  for (size_t i = 0; i < 16 && 16 - i < pdu.size(); ++i) b[i] = pdu[16 - i];
  return b;
}

std::vector<uint8_t> pdu_with(uint8_t code, const Block& value) {
  std::vector<uint8_t> pdu = {code};
  // Writes the value least significant byte first after the opcode, the inverse of block_of_pdu,
  // giving a 17-byte PDU.
  for (size_t i = 0; i < 16; ++i) pdu.push_back(value[15 - i]);
  return pdu;
}

Block aes_encrypt(const Block& key, const Block& plaintext) {
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  // Uses a 128-bit key schedule. Each call sets up and frees its own context, so nothing is kept
  // between calls.
  mbedtls_aes_setkey_enc(&aes, key.data(), 128);
  Block out{};
  mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, plaintext.data(), out.data());
  mbedtls_aes_free(&aes);
  return out;
}

Block aes_cmac(const Block& key, const uint8_t* message, size_t length) {
  // The subkeys come from encrypting the zero block: K1 is its doubling and K2 is the doubling of
  // K1.
  const Block k1 = doubled(aes_encrypt(key, Block{}));
  const Block k2 = doubled(k1);
  // An empty message still gets one block. For example, 20 bytes give two blocks, 32 bytes give
  // two and 0 bytes give one.
  const size_t blocks = length == 0 ? 1 : (length + 15) / 16;
  // Only a non-empty length that is a multiple of 16 counts as complete and takes K1; every other
  // case is padded and takes K2.
  const bool last_complete = length != 0 && length % 16 == 0;
  Block state{};
  for (size_t b = 0; b < blocks; ++b) {
    Block chunk{};
    const size_t start = b * 16;
    // Bytes left for this block, capped at 16. For the last block of a 20-byte message this is 4.
    const size_t take = length - start < 16 ? length - start : 16;
    if (take != 0) std::memcpy(chunk.data(), message + start, take);
    if (b + 1 == blocks) {
      if (last_complete) {
        chunk = xor_of(chunk, k1);
      } else {
        // The padding marker goes right after the data; the rest of the block is already zero. For
        // the empty message take is 0, so the block is 0x80 followed by zeros.
        chunk[take] = 0x80;
        chunk = xor_of(chunk, k2);
      }
    }
    // Each block is XORed with the previous cipher output before encryption, and the final output
    // is the MAC.
    state = aes_encrypt(key, xor_of(state, chunk));
  }
  return state;
}

Block c1(const Block& k, const Block& r, const PairingPdu& preq, const PairingPdu& pres, uint8_t iat,
         const Address& ia, uint8_t rat, const Address& ra) {
  // p1 = pres || preq || rat' || iat', p2 = padding || ia || ra (most
  // significant first); the PDUs count from their last byte.
  Block p1{};
  const PairingPdu pres_number = reversed(pres);
  const PairingPdu preq_number = reversed(preq);
  std::memcpy(p1.data(), pres_number.data(), 7);
  std::memcpy(p1.data() + 7, preq_number.data(), 7);
  // The address type bytes sit in the two lowest-order positions, responder type before initiator
  // type.
  p1[14] = rat;
  p1[15] = iat;
  Block p2{};
  // The first four bytes of p2 stay zero as padding; ia fills bytes 4-9 and ra fills bytes 10-15.
  std::memcpy(p2.data() + 4, ia.data(), 6);
  std::memcpy(p2.data() + 10, ra.data(), 6);
  // Applies two AES passes under k: r XOR p1 is encrypted, then that result is XORed with p2 and
  // encrypted again.
  return aes_encrypt(k, xor_of(aes_encrypt(k, xor_of(r, p1)), p2));
}

Block s1(const Block& k, const Block& r1, const Block& r2) {
  Block r{};
  // Takes the least significant half (indices 8-15) of r1, then of r2, with r1 becoming the high
  // half of r.
  std::memcpy(r.data(), r1.data() + 8, 8);
  std::memcpy(r.data() + 8, r2.data() + 8, 8);
  return aes_encrypt(k, r);
}

Block f4(const Key256& u, const Key256& v, const Block& x, uint8_t z) {
  // The message is u || v || z, 65 bytes, keyed by x.
  return Message().add(u).add(v).add(z).cmac(x);
}

MacKeyAndLtk f5(const Key256& w, const Block& n1, const Block& n2, const TypedAddress& a1, const TypedAddress& a2) {
  static constexpr Block kSalt = {0x6C, 0x88, 0x83, 0x91, 0xAA, 0xF5, 0xA5, 0x38,
                                  0x60, 0x37, 0x0B, 0xDB, 0x5A, 0x60, 0x83, 0xBE};
  static constexpr std::array<uint8_t, 4> kKeyId = {0x62, 0x74, 0x6c, 0x65};  // "btle"
  static constexpr std::array<uint8_t, 2> kLength = {0x01, 0x00};            // 256 bits
  // T is the MAC of the DH key under the fixed salt, and it keys both derivations below.
  const Block t = Message().add(w).cmac(kSalt);
  // The two derivations differ only in their leading counter byte. Counter 0 yields the MAC key
  // and counter 1 the LTK, each over a 53-byte message (1+4+16+16+7+7+2).
  auto derive = [&](uint8_t counter) {
    return Message().add(counter).add(kKeyId).add(n1).add(n2).add(a1).add(a2).add(kLength).cmac(t);
  };
  return MacKeyAndLtk{derive(0), derive(1)};
}

Block f6(const Block& w, const Block& n1, const Block& n2, const Block& r, const std::array<uint8_t, 3>& io_cap,
         const TypedAddress& a1, const TypedAddress& a2) {
  // The message is n1 || n2 || r || io_cap || a1 || a2, 65 bytes, keyed by w.
  return Message().add(n1).add(n2).add(r).add(io_cap).add(a1).add(a2).cmac(w);
}

uint32_t g2(const Key256& u, const Key256& v, const Block& x, const Block& y) {
  const Block mac = Message().add(u).add(v).add(y).cmac(x);
  // Returns the low 32 bits of the MAC read big-endian; for example, final bytes 01 02 03 04 give
  // 0x01020304.
  return static_cast<uint32_t>(mac[12]) << 24 | static_cast<uint32_t>(mac[13]) << 16 |
         static_cast<uint32_t>(mac[14]) << 8 | mac[15];
}

std::array<uint8_t, 3> ah(const Block& irk, const std::array<uint8_t, 3>& prand) {
  Block r{};
  // prand sits in the three lowest-order bytes of an otherwise zero block, and the hash is the
  // three lowest-order ciphertext bytes.
  std::memcpy(r.data() + 13, prand.data(), 3);
  const Block e = aes_encrypt(irk, r);
  return {e[13], e[14], e[15]};
}

Address make_rpa(const Block& irk, uint32_t random22) {
  // prand: its two top bits 0b01 mark a resolvable private address.
  const std::array<uint8_t, 3> prand = {static_cast<uint8_t>(0x40 | ((random22 >> 16) & 0x3F)),
                                        static_cast<uint8_t>(random22 >> 8), static_cast<uint8_t>(random22)};
  const auto hash = ah(irk, prand);
  // Address bytes run most significant first, with prand in bytes 0-2 and the hash in bytes 3-5.
  // For example, random22 0x123456 gives prand 0x52 0x34 0x56: 0x12 is masked to six bits, then
  // 0x40 is set.
  return {prand[0], prand[1], prand[2], hash[0], hash[1], hash[2]};
}

bool resolves(const Block& irk, const Address& address) {
  // Only addresses whose top two bits are 01 can resolve; the rest fail without any AES work.
  if ((address[0] & 0xC0) != 0x40) return false;
  // Recomputes the hash from the address's own prand and matches it against the address's last
  // three bytes.
  const auto hash = ah(irk, {address[0], address[1], address[2]});
  return hash[0] == address[3] && hash[1] == address[4] && hash[2] == address[5];
}

std::optional<KeyPair> key_pair_of(const Key256& private_key) {
  Curve c;
  mbedtls_mpi_read_binary(&c.d, private_key.data(), private_key.size());
  // Rejects scalars outside the valid range for the group (zero, or not below the group order)
  // before multiplying.
  if (mbedtls_ecp_check_privkey(&c.group, &c.d) != 0) return std::nullopt;
  // Computes the public point Q = d·G. The blinding source only randomizes how the product is
  // computed.
  if (mbedtls_ecp_mul(&c.group, &c.q, &c.d, &c.group.G, blinding, nullptr) != 0) return std::nullopt;
  // Returns the given private key with Q's affine coordinates, each 32 bytes most significant
  // first.
  return KeyPair{private_key, bytes_of(c.q.X), bytes_of(c.q.Y)};
}

KeyPair make_key_pair(const std::function<void(uint8_t*, size_t)>& random) {
  // Draws fresh 32-byte candidates until key_pair_of accepts one; it has no other exit.
  for (;;) {
    Key256 candidate{};
    random(candidate.data(), candidate.size());
    if (auto pair = key_pair_of(candidate)) return *pair;
  }
}

std::optional<Key256> dh_key(const Key256& private_key, const Key256& peer_x, const Key256& peer_y) {
  Curve c;
  mbedtls_mpi_read_binary(&c.d, private_key.data(), private_key.size());
  mbedtls_ecp_point peer;
  mbedtls_ecp_point_init(&peer);
  mbedtls_mpi_read_binary(&peer.X, peer_x.data(), peer_x.size());
  mbedtls_mpi_read_binary(&peer.Y, peer_y.data(), peer_y.size());
  // Z = 1 makes X, Y an affine point for the library.
  mbedtls_mpi_lset(&peer.Z, 1);
  std::optional<Key256> out;
  // The peer point must pass the curve check and then the multiplication; if either fails, out
  // stays empty.
  if (mbedtls_ecp_check_pubkey(&c.group, &peer) == 0 &&
      mbedtls_ecp_mul(&c.group, &c.q, &c.d, &peer, blinding, nullptr) == 0) {
    // The shared secret is the X coordinate of d times the peer point.
    out = bytes_of(c.q.X);
  }
  // peer is freed whether or not a key was produced.
  mbedtls_ecp_point_free(&peer);
  return out;
}

}  // namespace nwp_sim::smp
