// The crypto layer over mbedTLS (see crypto/CHIPCryptoPAL.h).
#include <crypto/CHIPCryptoPAL.h>
#include <lib/support/CodeUtils.h>
#include <lib/support/logging.h>

#include <mbedtls/ccm.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>

#include <cstring>

#include "mbedtls_support.h"

namespace chip {
namespace Crypto {

using internal::DrbgRandom;
using internal::P256Group;
using internal::ScopedMpi;
using internal::ScopedPoint;

namespace {
// A process-wide random source. It stays null until SetDrbgSource installs one, and DRBG_get_bytes
// fails while it is null.
DrbgSource g_drbg_source = nullptr;

// mbedTLS's SHA-256 descriptor, used by HMAC, HKDF and PBKDF2 below.
const mbedtls_md_info_t* Sha256Info() { return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256); }

// A stand-in for a null pointer with length 0, which some mbedTLS calls
// refuse.
const uint8_t kEmpty[1] = {0};
// Only the pointer is replaced. The caller's length, 0 in these cases, still limits what is read.
const uint8_t* OrEmpty(const uint8_t* p) { return p != nullptr ? p : kEmpty; }
}  // namespace

// A later call replaces the source. Installing nullptr makes every later DRBG_get_bytes return
// CHIP_ERROR_INCORRECT_STATE.
void SetDrbgSource(DrbgSource source) { g_drbg_source = source; }

// Refuses a null output or a zero length. The source is read once into a local and called once for
// all len bytes; a false result becomes CHIP_ERROR_INTERNAL.
CHIP_ERROR DRBG_get_bytes(uint8_t* out, size_t len) {
  VerifyOrReturnError(out != nullptr && len > 0, CHIP_ERROR_INVALID_ARGUMENT);
  DrbgSource source = g_drbg_source;
  if (source == nullptr) {
    ChipLogError(Crypto, "no random source: the firmware installs one with SetDrbgSource at start-up");
    return CHIP_ERROR_INCORRECT_STATE;
  }
  if (!source(out, len)) {
    ChipLogError(Crypto, "the random source failed to give %u bytes", static_cast<unsigned>(len));
    return CHIP_ERROR_INTERNAL;
  }
  return CHIP_NO_ERROR;
}

// ---- Hashes, MACs, key derivation ----------------------------------------------

CHIP_ERROR Hash_SHA256(const uint8_t* data, size_t len, uint8_t* out) {
  // Null data is allowed only with len 0, which hashes the empty message. The final 0 selects
  // SHA-256 rather than SHA-224.
  VerifyOrReturnError((data != nullptr || len == 0) && out != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
  ReturnMbedtlsOnFailure(mbedtls_sha256_ret(OrEmpty(data), len, out, 0));
  return CHIP_NO_ERROR;
}

Hash_SHA256_stream::Hash_SHA256_stream() { mbedtls_sha256_init(&context_); }
Hash_SHA256_stream::~Hash_SHA256_stream() { Clear(); }

// Clearing first discards any hash in progress, so Begin can be called again to restart. begun_
// gates AddData and GetDigest.
CHIP_ERROR Hash_SHA256_stream::Begin() {
  Clear();
  mbedtls_sha256_init(&context_);
  ReturnMbedtlsOnFailure(mbedtls_sha256_starts_ret(&context_, 0));
  begun_ = true;
  return CHIP_NO_ERROR;
}

// Fails before Begin or after Finish; an empty span adds nothing.
CHIP_ERROR Hash_SHA256_stream::AddData(ByteSpan data) {
  VerifyOrReturnError(begun_, CHIP_ERROR_INCORRECT_STATE);
  ReturnMbedtlsOnFailure(mbedtls_sha256_update_ret(&context_, OrEmpty(data.data()), data.size()));
  return CHIP_NO_ERROR;
}

// Finishes a clone of the context, so the running hash is untouched and more data may follow. out
// must hold 32 bytes and is reduced to exactly 32.
CHIP_ERROR Hash_SHA256_stream::GetDigest(MutableByteSpan& out) {
  VerifyOrReturnError(begun_, CHIP_ERROR_INCORRECT_STATE);
  VerifyOrReturnError(out.size() >= kSHA256_Hash_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
  mbedtls_sha256_context copy;
  mbedtls_sha256_init(&copy);
  mbedtls_sha256_clone(&copy, &context_);
  const int result = mbedtls_sha256_finish_ret(&copy, out.data());
  // The clone is freed before the result is checked, so it is released on failure too.
  mbedtls_sha256_free(&copy);
  ReturnMbedtlsOnFailure(result);
  out.reduce_size(kSHA256_Hash_Length);
  return CHIP_NO_ERROR;
}

// Unlike GetDigest, this ends the stream: AddData after Finish needs a new Begin.
CHIP_ERROR Hash_SHA256_stream::Finish(MutableByteSpan& out) {
  ReturnErrorOnFailure(GetDigest(out));
  Clear();
  return CHIP_NO_ERROR;
}

void Hash_SHA256_stream::Clear() {
  mbedtls_sha256_free(&context_);  // zeroes the state
  begun_ = false;
}

// Key and message must both be non-empty. out must hold at least 32 bytes, and exactly 32 are
// written.
CHIP_ERROR HMAC_sha::HMAC_SHA256(const uint8_t* key, size_t key_length, const uint8_t* message,
                                 size_t message_length, uint8_t* out, size_t out_length) {
  VerifyOrReturnError(key != nullptr && key_length > 0 && message != nullptr && message_length > 0 && out != nullptr,
                      CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(out_length >= kSHA256_Hash_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
  ReturnMbedtlsOnFailure(mbedtls_md_hmac(Sha256Info(), key, key_length, message, message_length, out));
  return CHIP_NO_ERROR;
}

// Secret and output must be non-empty; salt and info may be null only with length 0. Output
// lengths beyond what HKDF-SHA256 can produce come back from mbedTLS as an error.
CHIP_ERROR HKDF_sha::HKDF_SHA256(const uint8_t* secret, size_t secret_length, const uint8_t* salt,
                                 size_t salt_length, const uint8_t* info, size_t info_length, uint8_t* out,
                                 size_t out_length) {
  VerifyOrReturnError(secret != nullptr && secret_length > 0 && out != nullptr && out_length > 0,
                      CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(salt != nullptr || salt_length == 0, CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(info != nullptr || info_length == 0, CHIP_ERROR_INVALID_ARGUMENT);
  ReturnMbedtlsOnFailure(
      mbedtls_hkdf(Sha256Info(), salt, salt_length, secret, secret_length, OrEmpty(info), info_length, out, out_length));
  return CHIP_NO_ERROR;
}

// Every input must be non-empty and the iteration count at least 1.
CHIP_ERROR PBKDF2_sha256::pbkdf2_sha256(const uint8_t* password, size_t plen, const uint8_t* salt, size_t slen,
                                        unsigned int iteration_count, uint32_t key_length, uint8_t* output) {
  VerifyOrReturnError(password != nullptr && plen > 0 && salt != nullptr && slen > 0 && iteration_count > 0 &&
                          key_length > 0 && output != nullptr,
                      CHIP_ERROR_INVALID_ARGUMENT);
  mbedtls_md_context_t md;
  mbedtls_md_init(&md);
  // The final 1 sets the digest context up for HMAC, which PBKDF2 needs.
  int result = mbedtls_md_setup(&md, Sha256Info(), 1);
  if (result == 0) {
    result = mbedtls_pkcs5_pbkdf2_hmac(&md, password, plen, salt, slen, iteration_count, key_length, output);
  }
  // Freed before the result is checked, so the context is released on every path.
  mbedtls_md_free(&md);
  ReturnMbedtlsOnFailure(result);
  return CHIP_NO_ERROR;
}

// ---- AES-CCM ---------------------------------------------------------------------

Aes128KeyHandle::Aes128KeyHandle(const uint8_t (&key)[kAES_CCM128_Key_Length]) { std::memcpy(key_, key, sizeof(key_)); }
// The handle's own copy of the key is wiped when the handle is destroyed.
Aes128KeyHandle::~Aes128KeyHandle() { mbedtls_platform_zeroize(key_, sizeof(key_)); }

namespace {
// Only these tag lengths are accepted, and they are checked before any CCM work starts.
bool IsValidCcmTagLength(size_t tag_length) { return tag_length == 8 || tag_length == 12 || tag_length == 16; }

// Runs `operation` on a CCM context keyed with `key`.
template <typename Operation>
int WithCcm(const Aes128KeyHandle& key, Operation operation) {
  mbedtls_ccm_context ccm;
  mbedtls_ccm_init(&ccm);
  int result = mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key.bytes(), kAES_CCM128_Key_Length * 8);
  if (result == 0) result = operation(ccm);
  mbedtls_ccm_free(&ccm);
  return result;
}
}  // namespace

CHIP_ERROR AES_CCM_encrypt(const uint8_t* plaintext, size_t plaintext_length, const uint8_t* aad, size_t aad_length,
                           const Aes128KeyHandle& key, const uint8_t* nonce, size_t nonce_length, uint8_t* ciphertext,
                           uint8_t* tag, size_t tag_length) {
  // Tag and nonce must be present. A null plaintext or ciphertext is allowed only for an empty
  // message, and a null aad only with length 0.
  VerifyOrReturnError(IsValidCcmTagLength(tag_length) && tag != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(nonce != nullptr && nonce_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError((plaintext != nullptr && ciphertext != nullptr) || plaintext_length == 0,
                      CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(aad != nullptr || aad_length == 0, CHIP_ERROR_INVALID_ARGUMENT);
  // A one-byte scratch output, so mbedTLS gets a non-null pointer when the message is empty and
  // ciphertext is null.
  uint8_t unused[1];
  const int result = WithCcm(key, [&](mbedtls_ccm_context& ccm) {
    return mbedtls_ccm_encrypt_and_tag(&ccm, plaintext_length, nonce, nonce_length, OrEmpty(aad), aad_length,
                                       OrEmpty(plaintext), ciphertext != nullptr ? ciphertext : unused, tag,
                                       tag_length);
  });
  if (result == MBEDTLS_ERR_CCM_BAD_INPUT) return CHIP_ERROR_INVALID_ARGUMENT;  // nonce not 7..13 bytes
  ReturnMbedtlsOnFailure(result);
  return CHIP_NO_ERROR;
}

CHIP_ERROR AES_CCM_decrypt(const uint8_t* ciphertext, size_t ciphertext_length, const uint8_t* aad, size_t aad_length,
                           const uint8_t* tag, size_t tag_length, const Aes128KeyHandle& key, const uint8_t* nonce,
                           size_t nonce_length, uint8_t* plaintext) {
  VerifyOrReturnError(IsValidCcmTagLength(tag_length) && tag != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(nonce != nullptr && nonce_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError((plaintext != nullptr && ciphertext != nullptr) || ciphertext_length == 0,
                      CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(aad != nullptr || aad_length == 0, CHIP_ERROR_INVALID_ARGUMENT);
  uint8_t unused[1];
  const int result = WithCcm(key, [&](mbedtls_ccm_context& ccm) {
    return mbedtls_ccm_auth_decrypt(&ccm, ciphertext_length, nonce, nonce_length, OrEmpty(aad), aad_length,
                                    OrEmpty(ciphertext), plaintext != nullptr ? plaintext : unused, tag, tag_length);
  });
  // A tag mismatch is reported as an integrity failure, kept separate from bad input.
  if (result == MBEDTLS_ERR_CCM_AUTH_FAILED) {
    ChipLogError(Crypto, "AES-CCM: the tag does not match (wrong key, nonce or a changed message)");
    return CHIP_ERROR_INTEGRITY_CHECK_FAILED;
  }
  // A nonce length outside what CCM takes.
  if (result == MBEDTLS_ERR_CCM_BAD_INPUT) return CHIP_ERROR_INVALID_ARGUMENT;
  ReturnMbedtlsOnFailure(result);
  return CHIP_NO_ERROR;
}

// ---- P-256 -------------------------------------------------------------------------

P256ECDHDerivedSecret::~P256ECDHDerivedSecret() { mbedtls_platform_zeroize(bytes_, sizeof(bytes_)); }
P256SerializedKeypair::~P256SerializedKeypair() { mbedtls_platform_zeroize(bytes_, sizeof(bytes_)); }

// Copies at most the key buffer's size; longer input is cut off.
P256PublicKey::P256PublicKey(ByteSpan uncompressed) {
  std::memcpy(bytes_, uncompressed.data(), uncompressed.size() < sizeof(bytes_) ? uncompressed.size() : sizeof(bytes_));
}

// A plain byte comparison of the whole buffer, not a constant-time one.
bool P256PublicKey::Matches(const P256PublicKey& other) const {
  return std::memcmp(bytes_, other.bytes_, sizeof(bytes_)) == 0;
}

// Hashes msg with SHA-256 and checks the signature against that digest; an empty message is
// refused.
CHIP_ERROR P256PublicKey::ECDSA_validate_msg_signature(const uint8_t* msg, size_t msg_length,
                                                       const P256ECDSASignature& signature) const {
  VerifyOrReturnError(msg != nullptr && msg_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
  uint8_t digest[kSHA256_Hash_Length];
  ReturnErrorOnFailure(Hash_SHA256(msg, msg_length, digest));
  return ECDSA_validate_hash_signature(digest, sizeof(digest), signature);
}

CHIP_ERROR P256PublicKey::ECDSA_validate_hash_signature(const uint8_t* hash, size_t hash_length,
                                                        const P256ECDSASignature& signature) const {
  // The hash must be 32 bytes, and the signature must be raw r followed by s, each kP256_FE_Length
  // bytes.
  VerifyOrReturnError(hash != nullptr && hash_length == kSHA256_Hash_Length, CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(signature.Length() == kP256_ECDSA_Signature_Length_Raw, CHIP_ERROR_INVALID_ARGUMENT);
  P256Group group;
  ReturnErrorOnFailure(group.Load());
  ScopedPoint key;
  // A stored key that is not a curve point is reported as a bad signature, not a bad argument.
  if (!internal::ReadPoint(group.value, bytes_, sizeof(bytes_), key.value).IsSuccess()) {
    ChipLogError(Crypto, "signature check: the public key is not a point of P-256");
    return CHIP_ERROR_INVALID_SIGNATURE;
  }
  ScopedMpi r, s;
  ReturnMbedtlsOnFailure(mbedtls_mpi_read_binary(&r.value, signature.ConstBytes(), kP256_FE_Length));
  ReturnMbedtlsOnFailure(mbedtls_mpi_read_binary(&s.value, signature.ConstBytes() + kP256_FE_Length, kP256_FE_Length));
  // Any nonzero mbedTLS result, whatever its cause, becomes a bad signature.
  if (mbedtls_ecdsa_verify(&group.value, hash, hash_length, &key.value, &r.value, &s.value) != 0) {
    return CHIP_ERROR_INVALID_SIGNATURE;
  }
  return CHIP_NO_ERROR;
}

P256Keypair::~P256Keypair() { mbedtls_platform_zeroize(private_key_, sizeof(private_key_)); }

// The target argument is not used. mbedTLS generates d and Q using DrbgRandom, d is written
// big-endian into the fixed buffer, and initialized_ is set only after all three steps succeed.
CHIP_ERROR P256Keypair::Initialize(ECPKeyTarget) {
  P256Group group;
  ReturnErrorOnFailure(group.Load());
  ScopedMpi d;
  ScopedPoint Q;
  ReturnMbedtlsOnFailure(mbedtls_ecp_gen_keypair(&group.value, &d.value, &Q.value, DrbgRandom, nullptr));
  ReturnMbedtlsOnFailure(mbedtls_mpi_write_binary(&d.value, private_key_, sizeof(private_key_)));
  ReturnErrorOnFailure(internal::WritePoint(group.value, Q.value, public_key_.Bytes()));
  initialized_ = true;
  return CHIP_NO_ERROR;
}

// The layout is the public key first, then the private key, so Deserialize finds the private key
// after kP256_PublicKey_Length bytes.
CHIP_ERROR P256Keypair::Serialize(P256SerializedKeypair& output) const {
  VerifyOrReturnError(initialized_, CHIP_ERROR_UNINITIALIZED);
  std::memcpy(output.Bytes(), public_key_.ConstBytes(), kP256_PublicKey_Length);
  std::memcpy(output.Bytes() + kP256_PublicKey_Length, private_key_, kP256_PrivateKey_Length);
  return output.SetLength(kP256_SerializedKeypair_Length);
}

// The private key must be in range for P-256, and the public key recomputed as d·G must equal the
// stored one. The keypair changes only after both checks pass, so a failed call leaves it as it
// was.
CHIP_ERROR P256Keypair::Deserialize(const P256SerializedKeypair& input) {
  VerifyOrReturnError(input.Length() == kP256_SerializedKeypair_Length, CHIP_ERROR_INVALID_ARGUMENT);
  P256Group group;
  ReturnErrorOnFailure(group.Load());
  ScopedMpi d;
  ScopedPoint Q;
  const uint8_t* private_key = input.ConstBytes() + kP256_PublicKey_Length;
  ReturnMbedtlsOnFailure(mbedtls_mpi_read_binary(&d.value, private_key, kP256_PrivateKey_Length));
  VerifyOrReturnError(mbedtls_ecp_check_privkey(&group.value, &d.value) == 0, CHIP_ERROR_INVALID_ARGUMENT);
  // DrbgRandom is passed so mbedTLS can blind the multiplication.
  ReturnMbedtlsOnFailure(mbedtls_ecp_mul(&group.value, &Q.value, &d.value, &group.value.G, DrbgRandom, nullptr));
  uint8_t derived[kP256_PublicKey_Length];
  ReturnErrorOnFailure(internal::WritePoint(group.value, Q.value, derived));
  if (std::memcmp(derived, input.ConstBytes(), kP256_PublicKey_Length) != 0) {
    ChipLogError(Crypto, "key pair refused: its public key does not belong to its private key");
    return CHIP_ERROR_INVALID_ARGUMENT;
  }
  std::memcpy(private_key_, private_key, kP256_PrivateKey_Length);
  std::memcpy(public_key_.Bytes(), derived, kP256_PublicKey_Length);
  initialized_ = true;
  return CHIP_NO_ERROR;
}

// Signs the SHA-256 of msg with a random nonce from DrbgRandom, so two signatures of the same
// message differ.
CHIP_ERROR P256Keypair::ECDSA_sign_msg(const uint8_t* msg, size_t msg_length, P256ECDSASignature& out_signature) const {
  VerifyOrReturnError(initialized_, CHIP_ERROR_UNINITIALIZED);
  VerifyOrReturnError(msg != nullptr && msg_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
  uint8_t digest[kSHA256_Hash_Length];
  ReturnErrorOnFailure(Hash_SHA256(msg, msg_length, digest));
  P256Group group;
  ReturnErrorOnFailure(group.Load());
  ScopedMpi d, r, s;
  ReturnMbedtlsOnFailure(mbedtls_mpi_read_binary(&d.value, private_key_, sizeof(private_key_)));
  ReturnMbedtlsOnFailure(
      mbedtls_ecdsa_sign(&group.value, &r.value, &s.value, &d.value, digest, sizeof(digest), DrbgRandom, nullptr));
  // Each half is written at fixed width, leading zeros included, giving the 64-byte raw form that
  // validation expects.
  ReturnMbedtlsOnFailure(mbedtls_mpi_write_binary(&r.value, out_signature.Bytes(), kP256_FE_Length));
  ReturnMbedtlsOnFailure(mbedtls_mpi_write_binary(&s.value, out_signature.Bytes() + kP256_FE_Length, kP256_FE_Length));
  return out_signature.SetLength(kP256_ECDSA_Signature_Length_Raw);
}

// The peer key is checked as a P-256 point before use. The secret is the shared point's
// x-coordinate, written big-endian.
CHIP_ERROR P256Keypair::ECDH_derive_secret(const P256PublicKey& remote_public_key,
                                           P256ECDHDerivedSecret& out_secret) const {
  VerifyOrReturnError(initialized_, CHIP_ERROR_UNINITIALIZED);
  P256Group group;
  ReturnErrorOnFailure(group.Load());
  ScopedPoint remote;
  if (!internal::ReadPoint(group.value, remote_public_key.ConstBytes(), kP256_PublicKey_Length, remote.value)
           .IsSuccess()) {
    ChipLogError(Crypto, "ECDH refused: the peer's key is not a point of P-256");
    return CHIP_ERROR_INVALID_ARGUMENT;
  }
  ScopedMpi d, z;
  ReturnMbedtlsOnFailure(mbedtls_mpi_read_binary(&d.value, private_key_, sizeof(private_key_)));
  ReturnMbedtlsOnFailure(
      mbedtls_ecdh_compute_shared(&group.value, &z.value, &remote.value, &d.value, DrbgRandom, nullptr));
  ReturnMbedtlsOnFailure(mbedtls_mpi_write_binary(&z.value, out_secret.Bytes(), kP256_ECDH_Secret_Length));
  return out_secret.SetLength(kP256_ECDH_Secret_Length);
}

// There is no early exit: the loop XORs every pair and ORs in each difference, so the running time
// depends only on n. n = 0 returns true.
bool IsBufferContentEqualConstantTime(const void* a, const void* b, size_t n) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  uint8_t difference = 0;
  for (size_t i = 0; i < n; ++i) difference |= static_cast<uint8_t>(x[i] ^ y[i]);
  return difference == 0;
}

// ---- Matter's key derivations ------------------------------------------------------

namespace {
// Example: 0x0102030405060708 becomes 01 02 03 04 05 06 07 08.
void PutBigEndian64(uint64_t value, uint8_t* out) {
  for (int i = 7; i >= 0; --i, value >>= 8) out[i] = static_cast<uint8_t>(value);
}
// Example: 0x0102030405060708 becomes 08 07 06 05 04 03 02 01.
void PutLittleEndian64(uint64_t value, uint8_t* out) {
  for (int i = 0; i < 8; ++i, value >>= 8) out[i] = static_cast<uint8_t>(value);
}
}  // namespace

// Runs HKDF-SHA256 with the root key minus its 0x04 prefix as the secret, the fabric id big-endian
// as the salt, and the info text without its NUL. Example: fabric_id 1 gives the salt 00 00 00 00
// 00 00 00 01.
CHIP_ERROR GenerateCompressedFabricId(const P256PublicKey& root_public_key, uint64_t fabric_id, MutableByteSpan& out) {
  VerifyOrReturnError(out.size() >= kCompressedFabricIdentifierSize, CHIP_ERROR_BUFFER_TOO_SMALL);
  // Only the uncompressed form is accepted, because the prefix byte is dropped when the key is
  // passed as the secret.
  VerifyOrReturnError(root_public_key.ConstBytes()[0] == 0x04, CHIP_ERROR_INVALID_ARGUMENT);
  static const char kInfo[] = "CompressedFabric";
  uint8_t salt[8];
  PutBigEndian64(fabric_id, salt);
  HKDF_sha hkdf;
  ReturnErrorOnFailure(hkdf.HKDF_SHA256(root_public_key.ConstBytes() + 1, kP256_PublicKey_Length - 1, salt,
                                        sizeof(salt), reinterpret_cast<const uint8_t*>(kInfo), sizeof(kInfo) - 1,
                                        out.data(), kCompressedFabricIdentifierSize));
  out.reduce_size(kCompressedFabricIdentifierSize);
  return CHIP_NO_ERROR;
}

// The epoch key is the HKDF secret and the compressed fabric id is the salt; both must have exact
// lengths.
CHIP_ERROR DeriveGroupOperationalKey(ByteSpan epoch_key, ByteSpan compressed_fabric_id, MutableByteSpan& out) {
  VerifyOrReturnError(epoch_key.size() == kIPK_Length &&
                          compressed_fabric_id.size() == kCompressedFabricIdentifierSize,
                      CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(out.size() >= kIPK_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
  static const char kInfo[] = "GroupKey v1.0";
  HKDF_sha hkdf;
  ReturnErrorOnFailure(hkdf.HKDF_SHA256(epoch_key.data(), epoch_key.size(), compressed_fabric_id.data(),
                                        compressed_fabric_id.size(), reinterpret_cast<const uint8_t*>(kInfo),
                                        sizeof(kInfo) - 1, out.data(), kIPK_Length));
  out.reduce_size(kIPK_Length);
  return CHIP_NO_ERROR;
}

// HMAC-SHA256 keyed with the IPK over the random, the root public key, the fabric id and the node
// id. Unlike the compressed fabric id's salt, these ids are little-endian.
CHIP_ERROR GenerateCaseDestinationId(ByteSpan operational_ipk, ByteSpan initiator_random,
                                     const P256PublicKey& root_public_key, uint64_t fabric_id, uint64_t node_id,
                                     MutableByteSpan& out) {
  VerifyOrReturnError(operational_ipk.size() == kIPK_Length && initiator_random.size() == 32,
                      CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(out.size() >= kCaseDestinationId_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
  // Holds 32 bytes of random, the public key, then 8 bytes each for the two ids, filled in that
  // order.
  uint8_t message[32 + kP256_PublicKey_Length + 8 + 8];
  std::memcpy(message, initiator_random.data(), 32);
  std::memcpy(message + 32, root_public_key.ConstBytes(), kP256_PublicKey_Length);
  // Example: fabric_id 1 is written as 01 00 00 00 00 00 00 00.
  PutLittleEndian64(fabric_id, message + 32 + kP256_PublicKey_Length);
  PutLittleEndian64(node_id, message + 32 + kP256_PublicKey_Length + 8);
  HMAC_sha hmac;
  // HMAC writes 32 bytes, so out must be able to hold them; out is then reduced to the destination
  // id length.
  ReturnErrorOnFailure(hmac.HMAC_SHA256(operational_ipk.data(), operational_ipk.size(), message, sizeof(message),
                                        out.data(), out.size()));
  out.reduce_size(kCaseDestinationId_Length);
  return CHIP_NO_ERROR;
}

}  // namespace Crypto
}  // namespace chip
