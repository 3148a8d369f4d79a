// The stack's crypto layer, in the Matter SDK's names: hashes, MACs and key
// derivation, AES-CCM, P-256 key pairs (ECDSA, ECDH), SPAKE2+ for passcode
// sessions, random bytes, and the Matter-specific key derivations. Built on
// mbedTLS. Every call returns CHIP_ERROR: invalid arguments 0x2F, a library
// failure 0xAC (logged with mbedTLS's text), a short output 0x19.
//
// Random bytes come from DRBG_get_bytes, which draws from the source the
// firmware installs with SetDrbgSource (the chip's random generator).
#pragma once

#include <lib/core/CHIPError.h>
#include <lib/support/Span.h>

#include <mbedtls/ecp.h>
#include <mbedtls/sha256.h>

#include <cstddef>
#include <cstdint>

namespace chip {
namespace Crypto {

constexpr size_t kSHA256_Hash_Length = 32;
constexpr size_t kP256_FE_Length = 32;
constexpr size_t kP256_PrivateKey_Length = 32;
constexpr size_t kP256_PublicKey_Length = 65;  // 0x04, X, Y
constexpr size_t kP256_Point_Length = 65;
constexpr size_t kP256_ECDSA_Signature_Length_Raw = 64;  // r, s big-endian
constexpr size_t kP256_ECDH_Secret_Length = 32;
constexpr size_t kP256_SerializedKeypair_Length = kP256_PublicKey_Length + kP256_PrivateKey_Length;
constexpr size_t kAES_CCM128_Key_Length = 16;
constexpr size_t kCompressedFabricIdentifierSize = 8;
constexpr size_t kIPK_Length = 16;
constexpr size_t kCaseDestinationId_Length = 32;

// ---- Random bytes ------------------------------------------------------------

// Fills out[0, len) with random bytes; returns false when it cannot.
using DrbgSource = bool (*)(uint8_t* out, size_t len);
// Installs the source (nullptr removes it). Set once at start-up.
void SetDrbgSource(DrbgSource source);
// Random bytes from the installed source; CHIP_ERROR_INCORRECT_STATE when
// none is installed, CHIP_ERROR_INTERNAL when it fails.
CHIP_ERROR DRBG_get_bytes(uint8_t* out, size_t len);

// ---- Hashes, MACs, key derivation ----------------------------------------------

CHIP_ERROR Hash_SHA256(const uint8_t* data, size_t len, uint8_t* out /* 32 bytes */);

class Hash_SHA256_stream {
 public:
  Hash_SHA256_stream();
  ~Hash_SHA256_stream();
  Hash_SHA256_stream(const Hash_SHA256_stream&) = delete;
  Hash_SHA256_stream& operator=(const Hash_SHA256_stream&) = delete;

  CHIP_ERROR Begin();
  CHIP_ERROR AddData(ByteSpan data);
  // The digest of what was added so far; the stream goes on.
  CHIP_ERROR GetDigest(MutableByteSpan& out);
  // The digest; `out` (at least 32 bytes) is trimmed to 32. Ends the stream.
  CHIP_ERROR Finish(MutableByteSpan& out);
  void Clear();

 private:
  mbedtls_sha256_context context_;
  bool begun_ = false;
};

class HMAC_sha {
 public:
  // HMAC-SHA-256; key and message non-empty, out_length at least 32 (32 written).
  CHIP_ERROR HMAC_SHA256(const uint8_t* key, size_t key_length, const uint8_t* message, size_t message_length,
                         uint8_t* out, size_t out_length);
};

class HKDF_sha {
 public:
  // HKDF-SHA-256 (RFC 5869). The secret and output are non-empty; salt and
  // info may be empty (null with length 0).
  CHIP_ERROR HKDF_SHA256(const uint8_t* secret, size_t secret_length, const uint8_t* salt, size_t salt_length,
                         const uint8_t* info, size_t info_length, uint8_t* out, size_t out_length);
};

class PBKDF2_sha256 {
 public:
  // PBKDF2-HMAC-SHA-256 (RFC 8018). Password and salt non-empty, at least
  // one iteration, a non-empty key. (The passcode session's own limits on
  // salt and iterations are checked by Spake2pVerifier.)
  CHIP_ERROR pbkdf2_sha256(const uint8_t* password, size_t plen, const uint8_t* salt, size_t slen,
                           unsigned int iteration_count, uint32_t key_length, uint8_t* output);
};

// ---- AES-128-CCM -----------------------------------------------------------------

// The 16 raw bytes of an AES-128 key, cleared when the handle goes.
class Aes128KeyHandle {
 public:
  Aes128KeyHandle() = default;
  explicit Aes128KeyHandle(const uint8_t (&key)[kAES_CCM128_Key_Length]);
  ~Aes128KeyHandle();
  const uint8_t* bytes() const { return key_; }

 private:
  uint8_t key_[kAES_CCM128_Key_Length] = {};
};

// Tags of 8, 12 or 16 bytes; a non-empty nonce; empty plaintext and
// associated data allowed. Decrypt returns CHIP_ERROR_INTEGRITY_CHECK_FAILED
// when the tag does not match (the plaintext is then cleared).
CHIP_ERROR AES_CCM_encrypt(const uint8_t* plaintext, size_t plaintext_length, const uint8_t* aad, size_t aad_length,
                           const Aes128KeyHandle& key, const uint8_t* nonce, size_t nonce_length, uint8_t* ciphertext,
                           uint8_t* tag, size_t tag_length);
CHIP_ERROR AES_CCM_decrypt(const uint8_t* ciphertext, size_t ciphertext_length, const uint8_t* aad, size_t aad_length,
                           const uint8_t* tag, size_t tag_length, const Aes128KeyHandle& key, const uint8_t* nonce,
                           size_t nonce_length, uint8_t* plaintext);

// ---- P-256 -----------------------------------------------------------------------

// A fixed-capacity byte buffer with a length (signatures, secrets, keys).
template <size_t Capacity>
class FixedBuffer {
 public:
  static constexpr size_t kCapacity = Capacity;
  uint8_t* Bytes() { return bytes_; }
  const uint8_t* ConstBytes() const { return bytes_; }
  size_t Length() const { return length_; }
  CHIP_ERROR SetLength(size_t length) {
    if (length > Capacity) return CHIP_ERROR_INVALID_ARGUMENT;
    length_ = length;
    return CHIP_NO_ERROR;
  }
  ByteSpan Span() const { return ByteSpan(bytes_, length_); }

 protected:
  uint8_t bytes_[Capacity] = {};
  size_t length_ = 0;
};

class P256ECDSASignature : public FixedBuffer<kP256_ECDSA_Signature_Length_Raw> {};
class P256ECDHDerivedSecret : public FixedBuffer<kP256_ECDH_Secret_Length> {
 public:
  ~P256ECDHDerivedSecret();
};
// The uncompressed public key (65 bytes) then the private scalar (32).
class P256SerializedKeypair : public FixedBuffer<kP256_SerializedKeypair_Length> {
 public:
  ~P256SerializedKeypair();
};

class P256PublicKey {
 public:
  P256PublicKey() = default;
  explicit P256PublicKey(ByteSpan uncompressed);  // copies at most 65 bytes
  const uint8_t* ConstBytes() const { return bytes_; }
  uint8_t* Bytes() { return bytes_; }
  static constexpr size_t Length() { return kP256_PublicKey_Length; }
  ByteSpan Span() const { return ByteSpan(bytes_, sizeof(bytes_)); }
  bool Matches(const P256PublicKey& other) const;

  // SHA-256 of the message, then the check below.
  CHIP_ERROR ECDSA_validate_msg_signature(const uint8_t* msg, size_t msg_length,
                                          const P256ECDSASignature& signature) const;
  // A 32-byte hash and a 64-byte signature (else 0x2F); a signature that
  // does not verify (or a key off the curve) is CHIP_ERROR_INVALID_SIGNATURE.
  CHIP_ERROR ECDSA_validate_hash_signature(const uint8_t* hash, size_t hash_length,
                                           const P256ECDSASignature& signature) const;

 private:
  uint8_t bytes_[kP256_PublicKey_Length] = {};
};

enum class ECPKeyTarget : uint8_t { ECDH, ECDSA };

class P256Keypair {
 public:
  P256Keypair() = default;
  ~P256Keypair();
  P256Keypair(const P256Keypair&) = delete;
  P256Keypair& operator=(const P256Keypair&) = delete;

  // A new key pair from DRBG_get_bytes (the target is not used).
  CHIP_ERROR Initialize(ECPKeyTarget target);
  CHIP_ERROR Serialize(P256SerializedKeypair& output) const;
  // Exactly 97 bytes whose public key belongs to the private scalar.
  CHIP_ERROR Deserialize(const P256SerializedKeypair& input);

  // ECDSA over SHA-256 of a non-empty message; CHIP_ERROR_UNINITIALIZED
  // before Initialize or Deserialize.
  CHIP_ERROR ECDSA_sign_msg(const uint8_t* msg, size_t msg_length, P256ECDSASignature& out_signature) const;
  // The X coordinate of the shared point (32 bytes).
  CHIP_ERROR ECDH_derive_secret(const P256PublicKey& remote_public_key, P256ECDHDerivedSecret& out_secret) const;

  const P256PublicKey& Pubkey() const { return public_key_; }
  bool IsInitialized() const { return initialized_; }

 private:
  uint8_t private_key_[kP256_PrivateKey_Length] = {};
  P256PublicKey public_key_;
  bool initialized_ = false;
};

// Constant-time comparison of two buffers of n bytes.
bool IsBufferContentEqualConstantTime(const void* a, const void* b, size_t n);

// A DER ECDSA signature (SEQUENCE of the INTEGERs r and s) as the raw form:
// r then s, each big-endian in `fe_length` bytes (32 for P-256). `out_raw`
// needs 2 × fe_length bytes and shrinks to them. A signature that is not
// strict DER, or whose r or s is zero or longer than fe_length:
// CHIP_ERROR_INVALID_ARGUMENT.
CHIP_ERROR EcdsaAsn1SignatureToRaw(size_t fe_length, ByteSpan asn1, MutableByteSpan& out_raw);

// ---- Matter's key derivations ------------------------------------------------------

// The compressed fabric id: HKDF-SHA-256 of the root public key without its
// 0x04 prefix, salted with the fabric id (64-bit big-endian), info
// "CompressedFabric"; 8 bytes into `out` (trimmed to 8).
CHIP_ERROR GenerateCompressedFabricId(const P256PublicKey& root_public_key, uint64_t fabric_id, MutableByteSpan& out);

// The operational group key of an epoch key (the IPK): HKDF-SHA-256 salted
// with the compressed fabric id, info "GroupKey v1.0"; 16 bytes.
CHIP_ERROR DeriveGroupOperationalKey(ByteSpan epoch_key, ByteSpan compressed_fabric_id, MutableByteSpan& out);

// The destination id a CASE initiator sends: HMAC-SHA-256 keyed with the
// operational IPK over initiator random, root public key (65 bytes),
// fabric id and node id (both 64-bit little-endian); 32 bytes.
CHIP_ERROR GenerateCaseDestinationId(ByteSpan operational_ipk, ByteSpan initiator_random,
                                     const P256PublicKey& root_public_key, uint64_t fabric_id, uint64_t node_id,
                                     MutableByteSpan& out);

}  // namespace Crypto
}  // namespace chip
