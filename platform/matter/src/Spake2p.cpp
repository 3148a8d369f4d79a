// SPAKE2+ over mbedTLS's P-256 arithmetic (see crypto/Spake2p.h).
#include <crypto/Spake2p.h>
#include <lib/support/CodeUtils.h>
#include <lib/support/logging.h>

#include <mbedtls/platform_util.h>

#include <cstring>
#include <initializer_list>

#include "mbedtls_support.h"

namespace chip {
namespace Crypto {

using internal::P256Group;
using internal::ScopedMpi;
using internal::ScopedPoint;

namespace {

// The protocol's fixed points for P-256, uncompressed (their compressed
// forms, 02886e2f... and 03d8bbd6..., are the published ones).
const uint8_t kM[kP256_Point_Length] = {
    0x04, 0x88, 0x6e, 0x2f, 0x97, 0xac, 0xe4, 0x6e, 0x55, 0xba, 0x9d, 0xd7, 0x24, 0x25, 0x79, 0xf2, 0x99,
    0x3b, 0x64, 0xe1, 0x6e, 0xf3, 0xdc, 0xab, 0x95, 0xaf, 0xd4, 0x97, 0x33, 0x3d, 0x8f, 0xa1, 0x2f, 0x5f,
    0xf3, 0x55, 0x16, 0x3e, 0x43, 0xce, 0x22, 0x4e, 0x0b, 0x0e, 0x65, 0xff, 0x02, 0xac, 0x8e, 0x5c, 0x7b,
    0xe0, 0x94, 0x19, 0xc7, 0x85, 0xe0, 0xca, 0x54, 0x7d, 0x55, 0xa1, 0x2e, 0x2d, 0x20};
// Init reads this point into N_ and Begin hashes it into the transcript, in the same way kM is
// used for M_.
const uint8_t kN[kP256_Point_Length] = {
    0x04, 0xd8, 0xbb, 0xd6, 0xc6, 0x39, 0xc6, 0x29, 0x37, 0xb0, 0x4d, 0x99, 0x7f, 0x38, 0xc3, 0x77, 0x07,
    0x19, 0xc6, 0x29, 0xd7, 0x01, 0x4d, 0x49, 0xa2, 0x4b, 0x4f, 0x98, 0xba, 0xa1, 0x29, 0x2b, 0x49, 0x07,
    0xd6, 0x0a, 0xa6, 0xbf, 0xad, 0xe4, 0x50, 0x08, 0xa6, 0x36, 0x33, 0x7f, 0x51, 0x68, 0xc6, 0x4d, 0x9b,
    0xd3, 0x60, 0x34, 0x80, 0x8c, 0xd5, 0x64, 0x49, 0x0b, 0x1e, 0x65, 0x6e, 0xdb, 0xe7};

// HKDF info for the two confirmation keys, passed without its terminator.
constexpr char kConfirmationInfo[] = "ConfirmationKeys";
// HKDF info for the shared key, used only by the RFC 9383 schedule.
constexpr char kSharedKeyInfo[] = "SharedKey";
constexpr int kScalarDraws = 8;  // a draw above the order is this rare: 2^-32 each

// R = s * P with mbedTLS's hardened multiply.
CHIP_ERROR Multiply(mbedtls_ecp_group& group, mbedtls_ecp_point& R, const mbedtls_mpi& s, const mbedtls_ecp_point& P) {
  // DrbgRandom is given to mbedTLS as its random source for blinding the multiplication.
  ReturnMbedtlsOnFailure(mbedtls_ecp_mul(&group, &R, &s, &P, internal::DrbgRandom, nullptr));
  return CHIP_NO_ERROR;
}

// R = a * P + b * Q, each product made in constant time.
CHIP_ERROR MultiplyAdd(mbedtls_ecp_group& group, mbedtls_ecp_point& R, const mbedtls_mpi& a, const mbedtls_ecp_point& P,
                       const mbedtls_mpi& b, const mbedtls_ecp_point& Q) {
  ScopedPoint aP, bQ;
  ReturnErrorOnFailure(Multiply(group, aP.value, a, P));
  ReturnErrorOnFailure(Multiply(group, bQ.value, b, Q));
  return internal::AddPoints(group, R, aP.value, bQ.value);
}

// R = P - s * Q; refuses a zero result (P chosen to cancel the blinding).
CHIP_ERROR SubtractMultiple(mbedtls_ecp_group& group, mbedtls_ecp_point& R, const mbedtls_ecp_point& P,
                            const mbedtls_mpi& s, const mbedtls_ecp_point& Q) {
  ScopedPoint sQ;
  ReturnErrorOnFailure(Multiply(group, sQ.value, s, Q));
  // Replacing Y with p - Y turns sQ into -sQ on the curve, so the addition below computes P - sQ.
  ReturnMbedtlsOnFailure(mbedtls_mpi_sub_mpi(&sQ.value.Y, &group.P, &sQ.value.Y));  // negate
  ReturnErrorOnFailure(internal::AddPoints(group, R, P, sQ.value));
  // The point at infinity cannot be encoded or safely multiplied, so it is refused here rather
  // than later.
  if (mbedtls_ecp_is_zero(&R)) {
    ChipLogError(Crypto, "SPAKE2+: the peer's share cancels the password blinding; refused");
    return CHIP_ERROR_INVALID_ARGUMENT;
  }
  return CHIP_NO_ERROR;
}

}  // namespace

// ---- Passcode verifier ------------------------------------------------------------

CHIP_ERROR ComputeW0W1(uint32_t iterations, ByteSpan salt, uint32_t passcode, uint8_t (&w0)[kP256_FE_Length],
                       uint8_t (&w1)[kP256_FE_Length]) {
  if (iterations < kSpake2p_Min_PBKDF_Iterations || iterations > kSpake2p_Max_PBKDF_Iterations ||
      salt.size() < kSpake2p_Min_PBKDF_Salt_Length || salt.size() > kSpake2p_Max_PBKDF_Salt_Length) {
    ChipLogError(Crypto, "passcode verifier refused: %u iterations (1000..100000) and %u salt bytes (16..32)",
                 static_cast<unsigned>(iterations), static_cast<unsigned>(salt.size()));
    return CHIP_ERROR_INVALID_ARGUMENT;
  }
  // The passcode is fed to PBKDF2 as four little-endian bytes. For example, 20202021 = 0x01344225
  // gives 25 42 34 01.
  const uint8_t password[4] = {static_cast<uint8_t>(passcode), static_cast<uint8_t>(passcode >> 8),
                               static_cast<uint8_t>(passcode >> 16), static_cast<uint8_t>(passcode >> 24)};
  // One PBKDF2 output that is split into two halves, for w0 and for w1.
  uint8_t ws[2 * kSpake2p_WS_Length];
  PBKDF2_sha256 pbkdf2;
  ReturnErrorOnFailure(
      pbkdf2.pbkdf2_sha256(password, sizeof(password), salt.data(), salt.size(), iterations, sizeof(ws), ws));
  P256Group group;
  ReturnErrorOnFailure(group.Load());
  ScopedMpi s0, s1;
  // The second reduction runs only if the first succeeded, and the buffer is wiped before either
  // error is returned.
  CHIP_ERROR err = internal::ReadScalarModOrder(group.value, ws, kSpake2p_WS_Length, s0.value);
  if (err.IsSuccess()) err = internal::ReadScalarModOrder(group.value, ws + kSpake2p_WS_Length, kSpake2p_WS_Length, s1.value);
  mbedtls_platform_zeroize(ws, sizeof(ws));
  ReturnErrorOnFailure(err);
  // Both scalars are written big-endian and zero-padded to the field length.
  ReturnMbedtlsOnFailure(mbedtls_mpi_write_binary(&s0.value, w0, sizeof(w0)));
  ReturnMbedtlsOnFailure(mbedtls_mpi_write_binary(&s1.value, w1, sizeof(w1)));
  return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2pVerifier::Generate(uint32_t iterations, ByteSpan salt, uint32_t passcode) {
  uint8_t w1[kP256_FE_Length];
  // w0 goes straight into mW0. w1 is only needed to compute L = w1 * G, after which it is wiped.
  CHIP_ERROR err = ComputeW0W1(iterations, salt, passcode, mW0, w1);
  P256Group group;
  ScopedMpi w1_scalar;
  ScopedPoint L;
  if (err.IsSuccess()) err = group.Load();
  if (err.IsSuccess()) err = internal::FromMbedtls(mbedtls_mpi_read_binary(&w1_scalar.value, w1, sizeof(w1)), "w1");
  // Wiped whether or not the earlier steps succeeded.
  mbedtls_platform_zeroize(w1, sizeof(w1));
  if (err.IsSuccess()) err = Multiply(group.value, L.value, w1_scalar.value, group.value.G);
  if (err.IsSuccess()) err = internal::WritePoint(group.value, L.value, mL);
  return err;
}

CHIP_ERROR Spake2pVerifier::Serialize(MutableByteSpan& out) const {
  // The serialized form is mW0 followed by mL, and the span is shrunk to exactly that length.
  VerifyOrReturnError(out.size() >= kSpake2p_VerifierSerialized_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
  std::memcpy(out.data(), mW0, sizeof(mW0));
  std::memcpy(out.data() + sizeof(mW0), mL, sizeof(mL));
  out.reduce_size(kSpake2p_VerifierSerialized_Length);
  return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2pVerifier::Deserialize(ByteSpan in) {
  // Anything other than the exact serialized length is refused, so a truncated verifier is never
  // loaded.
  VerifyOrReturnError(in.size() == kSpake2p_VerifierSerialized_Length, CHIP_ERROR_INVALID_ARGUMENT);
  std::memcpy(mW0, in.data(), sizeof(mW0));
  std::memcpy(mL, in.data() + sizeof(mW0), sizeof(mL));
  return CHIP_NO_ERROR;
}

// Only mW0 is wiped; mL is a public point.
Spake2pVerifier::~Spake2pVerifier() { mbedtls_platform_zeroize(mW0, sizeof(mW0)); }

// ---- The exchange -------------------------------------------------------------------

Spake2p_P256_SHA256_HKDF_HMAC::Spake2p_P256_SHA256_HKDF_HMAC() { InitObjects(); }

// Puts every mbedTLS object into its empty state. Clear relies on this so it can free objects and
// then start over.
void Spake2p_P256_SHA256_HKDF_HMAC::InitObjects() {
  mbedtls_ecp_group_init(&group_);
  for (mbedtls_ecp_point* point : {&M_, &N_, &L_, &X_, &Y_}) mbedtls_ecp_point_init(point);
  for (mbedtls_mpi* scalar : {&w0_, &w1_, &xy_}) mbedtls_mpi_init(scalar);
  mbedtls_sha256_init(&transcript_);
}

Spake2p_P256_SHA256_HKDF_HMAC::~Spake2p_P256_SHA256_HKDF_HMAC() { Clear(); }

// Frees and wipes every secret, then re-initialises, so the object can take a new Init in any
// state.
void Spake2p_P256_SHA256_HKDF_HMAC::Clear() {
  mbedtls_ecp_group_free(&group_);
  for (mbedtls_ecp_point* point : {&M_, &N_, &L_, &X_, &Y_}) mbedtls_ecp_point_free(point);
  for (mbedtls_mpi* scalar : {&w0_, &w1_, &xy_}) mbedtls_mpi_free(scalar);  // zeroes the limbs
  mbedtls_sha256_free(&transcript_);
  mbedtls_platform_zeroize(my_confirmation_, sizeof(my_confirmation_));
  mbedtls_platform_zeroize(expected_peer_confirmation_, sizeof(expected_peer_confirmation_));
  mbedtls_platform_zeroize(shared_key_, sizeof(shared_key_));
  shared_key_length_ = 0;
  InitObjects();  // ready for Init again
  state_ = State::kIdle;
}

// Each transcript entry is an 8-byte little-endian length followed by the data. A 65-byte point is
// prefixed 41 00 00 00 00 00 00 00.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::AddToTranscript(const uint8_t* data, size_t length) {
  uint8_t length_bytes[8];
  uint64_t value = length;
  for (uint8_t& byte : length_bytes) {
    byte = static_cast<uint8_t>(value);
    value >>= 8;
  }
  ReturnMbedtlsOnFailure(mbedtls_sha256_update_ret(&transcript_, length_bytes, sizeof(length_bytes)));
  // Empty data still adds its eight zero length bytes, which keeps entry boundaries unambiguous.
  if (length > 0) ReturnMbedtlsOnFailure(mbedtls_sha256_update_ret(&transcript_, data, length));
  return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::AddPointToTranscript(const mbedtls_ecp_point& point) {
  uint8_t encoded[kP256_Point_Length];
  ReturnErrorOnFailure(internal::WritePoint(group_, point, encoded));
  return AddToTranscript(encoded, sizeof(encoded));
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::Init(const uint8_t* context, size_t context_length,
                                               Spake2pKeySchedule schedule) {
  // A null context is accepted only with length 0.
  VerifyOrReturnError(context != nullptr || context_length == 0, CHIP_ERROR_INVALID_ARGUMENT);
  // Clears first, so a new exchange starts with a fresh transcript and no keys from a previous
  // one.
  Clear();
  schedule_ = schedule;
  ReturnMbedtlsOnFailure(mbedtls_ecp_group_load(&group_, MBEDTLS_ECP_DP_SECP256R1));
  ReturnErrorOnFailure(internal::ReadPoint(group_, kM, sizeof(kM), M_));
  ReturnErrorOnFailure(internal::ReadPoint(group_, kN, sizeof(kN), N_));
  ReturnMbedtlsOnFailure(mbedtls_sha256_starts_ret(&transcript_, 0));
  // The context is the first entry in the transcript. After it come the prover id, the verifier
  // id, M, N, X, Y, Z, V and w0.
  ReturnErrorOnFailure(AddToTranscript(context, context_length));
  state_ = State::kInit;
  return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::Begin(Role role, const uint8_t* prover_id, size_t prover_id_length,
                                                const uint8_t* verifier_id, size_t verifier_id_length,
                                                const uint8_t* w0, size_t w0_length) {
  // Begin runs once per Init. A second Begin fails because the state has already moved past kInit.
  VerifyOrReturnError(state_ == State::kInit, CHIP_ERROR_INCORRECT_STATE);
  VerifyOrReturnError((prover_id != nullptr || prover_id_length == 0) &&
                          (verifier_id != nullptr || verifier_id_length == 0),
                      CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(w0 != nullptr && w0_length == kP256_FE_Length, CHIP_ERROR_INVALID_ARGUMENT);
  role_ = role;
  // w0 is reduced modulo the group order before use.
  ReturnErrorOnFailure(internal::ReadScalarModOrder(group_, w0, w0_length, w0_));
  ReturnErrorOnFailure(AddToTranscript(prover_id, prover_id_length));
  ReturnErrorOnFailure(AddToTranscript(verifier_id, verifier_id_length));
  ReturnErrorOnFailure(AddToTranscript(kM, sizeof(kM)));
  ReturnErrorOnFailure(AddToTranscript(kN, sizeof(kN)));
  state_ = State::kStarted;
  return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::BeginVerifier(const uint8_t* my_identity, size_t my_identity_length,
                                                        const uint8_t* peer_identity, size_t peer_identity_length,
                                                        const uint8_t* w0, size_t w0_length, const uint8_t* L,
                                                        size_t L_length) {
  // The verifier passes the peer's identity as the prover id, so both sides hash the identities in
  // the same order.
  ReturnErrorOnFailure(
      Begin(Role::kVerifier, peer_identity, peer_identity_length, my_identity, my_identity_length, w0, w0_length));
  return internal::ReadPoint(group_, L, L_length, L_);
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::BeginProver(const uint8_t* my_identity, size_t my_identity_length,
                                                      const uint8_t* peer_identity, size_t peer_identity_length,
                                                      const uint8_t* w0, size_t w0_length, const uint8_t* w1,
                                                      size_t w1_length) {
  // w1 is checked before Begin, so a bad w1 of the wrong size leaves the state at kInit.
  VerifyOrReturnError(w1 != nullptr && w1_length == kP256_FE_Length, CHIP_ERROR_INVALID_ARGUMENT);
  ReturnErrorOnFailure(
      Begin(Role::kProver, my_identity, my_identity_length, peer_identity, peer_identity_length, w0, w0_length));
  return internal::ReadScalarModOrder(group_, w1, w1_length, w1_);
}

// Rejection sampling: random bytes are redrawn until the value lies in 1..n-1, with up to
// kScalarDraws attempts.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::GenerateScalar(mbedtls_mpi& scalar) {
  for (int draw = 0; draw < kScalarDraws; ++draw) {
    uint8_t bytes[kP256_FE_Length];
    ReturnErrorOnFailure(DRBG_get_bytes(bytes, sizeof(bytes)));
    const int result = mbedtls_mpi_read_binary(&scalar, bytes, sizeof(bytes));
    // The random bytes are wiped before the parse result is checked, so they are wiped on failure
    // too.
    mbedtls_platform_zeroize(bytes, sizeof(bytes));
    ReturnMbedtlsOnFailure(result);
    if (mbedtls_mpi_cmp_int(&scalar, 0) > 0 && mbedtls_mpi_cmp_mpi(&scalar, &group_.N) < 0) return CHIP_NO_ERROR;
  }
  ChipLogError(Crypto, "SPAKE2+: the random source gave no usable scalar in %d draws", kScalarDraws);
  return CHIP_ERROR_INTERNAL;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::ComputeRoundOne(const uint8_t* pab, size_t pab_length, uint8_t* out,
                                                          size_t* out_length) {
  // The role-specific steps run in one shared order: Init, BeginProver or BeginVerifier, then
  // round one, round two, KeyConfirm and GetKeys.
  VerifyOrReturnError(state_ == State::kStarted, CHIP_ERROR_INCORRECT_STATE);
  VerifyOrReturnError(out != nullptr && out_length != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
  // On entry *out_length gives the buffer's capacity; on success it is set to the length of the
  // encoded point.
  VerifyOrReturnError(*out_length >= kP256_Point_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
  ReturnErrorOnFailure(GenerateScalar(xy_));
  // The prover ignores `pab`, because it speaks first. The verifier needs the prover's X, and it
  // derives every key during round one.
  if (role_ == Role::kProver) {
    // X = x * G + w0 * M
    ReturnErrorOnFailure(MultiplyAdd(group_, X_, xy_, group_.G, w0_, M_));
    ReturnErrorOnFailure(internal::WritePoint(group_, X_, out));
  } else {
    if (!internal::ReadPoint(group_, pab, pab_length, X_).IsSuccess()) {
      ChipLogError(Crypto, "SPAKE2+: the prover's share is not a point of P-256; refused");
      return CHIP_ERROR_INVALID_ARGUMENT;
    }
    // Y = y * G + w0 * N
    ReturnErrorOnFailure(MultiplyAdd(group_, Y_, xy_, group_.G, w0_, N_));
    ReturnErrorOnFailure(internal::WritePoint(group_, Y_, out));
    ReturnErrorOnFailure(ComputeZVAndKeys(X_));
  }
  *out_length = kP256_Point_Length;
  state_ = State::kRoundOne;
  return CHIP_NO_ERROR;
}

// Removes the peer's password blinding, computes Z and V, and hashes the full transcript into the
// main key. From that it derives the confirmation values and the shared key.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::ComputeZVAndKeys(const mbedtls_ecp_point& peer_share) {
  ScopedPoint unblinded, Z, V;
  if (role_ == Role::kProver) {
    // Z = x * (Y - w0 * N), V = w1 * (Y - w0 * N)
    ReturnErrorOnFailure(SubtractMultiple(group_, unblinded.value, peer_share, w0_, N_));
    ReturnErrorOnFailure(Multiply(group_, Z.value, xy_, unblinded.value));
    ReturnErrorOnFailure(Multiply(group_, V.value, w1_, unblinded.value));
  } else {
    // Z = y * (X - w0 * M), V = y * L
    ReturnErrorOnFailure(SubtractMultiple(group_, unblinded.value, peer_share, w0_, M_));
    ReturnErrorOnFailure(Multiply(group_, Z.value, xy_, unblinded.value));
    ReturnErrorOnFailure(Multiply(group_, V.value, xy_, L_));
  }
  // w0 is hashed in its big-endian field-length encoding and then wiped.
  uint8_t w0[kP256_FE_Length];
  ReturnMbedtlsOnFailure(mbedtls_mpi_write_binary(&w0_, w0, sizeof(w0)));
  for (const mbedtls_ecp_point* point : {&X_, &Y_, &Z.value, &V.value}) ReturnErrorOnFailure(AddPointToTranscript(*point));
  CHIP_ERROR err = AddToTranscript(w0, sizeof(w0));
  mbedtls_platform_zeroize(w0, sizeof(w0));
  ReturnErrorOnFailure(err);

  uint8_t main_key[kSHA256_Hash_Length];
  // Finishing the hash closes the transcript. This method is therefore reached once per exchange,
  // from round one or round two depending on the role.
  ReturnMbedtlsOnFailure(mbedtls_sha256_finish_ret(&transcript_, main_key));
  // Matter confirms with Ka (the hash's first half) and keeps Ke (the
  // second); RFC 9383 derives both from the whole hash.
  const bool matter = schedule_ == Spake2pKeySchedule::kMatter;
  // For example, kMatter takes HKDF over 16 bytes and returns two 16-byte keys in 32 bytes. RFC
  // 9383 takes all 32 bytes and returns two 32-byte keys in 64.
  const size_t confirm_input_length = matter ? kSHA256_Hash_Length / 2 : kSHA256_Hash_Length;
  const size_t confirm_key_length = matter ? kSHA256_Hash_Length / 2 : kSHA256_Hash_Length;
  uint8_t confirm_keys[2 * kSHA256_Hash_Length];
  HKDF_sha hkdf;
  err = hkdf.HKDF_SHA256(main_key, confirm_input_length, nullptr, 0, reinterpret_cast<const uint8_t*>(kConfirmationInfo),
                         sizeof(kConfirmationInfo) - 1, confirm_keys, 2 * confirm_key_length);
  if (err.IsSuccess()) {
    if (matter) {
      // The second half of the main hash becomes the 16-byte shared key as it stands.
      std::memcpy(shared_key_, main_key + kSHA256_Hash_Length / 2, kSHA256_Hash_Length / 2);
      shared_key_length_ = kSHA256_Hash_Length / 2;
    } else {
      err = hkdf.HKDF_SHA256(main_key, sizeof(main_key), nullptr, 0, reinterpret_cast<const uint8_t*>(kSharedKeyInfo),
                             sizeof(kSharedKeyInfo) - 1, shared_key_, kSHA256_Hash_Length);
      shared_key_length_ = kSHA256_Hash_Length;
    }
  }
  // The prover's confirmation is a MAC of Y under the first key, the
  // verifier's a MAC of X under the second.
  uint8_t X[kP256_Point_Length], Y[kP256_Point_Length];
  // Each later step runs only if the ones before it succeeded, while the secrets below are still
  // wiped on every path.
  if (err.IsSuccess()) err = internal::WritePoint(group_, X_, X);
  if (err.IsSuccess()) err = internal::WritePoint(group_, Y_, Y);
  HMAC_sha hmac;
  uint8_t prover_confirmation[kSHA256_Hash_Length], verifier_confirmation[kSHA256_Hash_Length];
  if (err.IsSuccess()) {
    err = hmac.HMAC_SHA256(confirm_keys, confirm_key_length, Y, sizeof(Y), prover_confirmation,
                           sizeof(prover_confirmation));
  }
  if (err.IsSuccess()) {
    err = hmac.HMAC_SHA256(confirm_keys + confirm_key_length, confirm_key_length, X, sizeof(X), verifier_confirmation,
                           sizeof(verifier_confirmation));
  }
  if (err.IsSuccess()) {
    const bool prover = role_ == Role::kProver;
    // Each side keeps the confirmation it will send and the one it expects from the peer.
    std::memcpy(my_confirmation_, prover ? prover_confirmation : verifier_confirmation, kSHA256_Hash_Length);
    std::memcpy(expected_peer_confirmation_, prover ? verifier_confirmation : prover_confirmation, kSHA256_Hash_Length);
  }
  // The main key and the confirmation keys are wiped whatever `err` holds.
  mbedtls_platform_zeroize(main_key, sizeof(main_key));
  mbedtls_platform_zeroize(confirm_keys, sizeof(confirm_keys));
  return err;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::ComputeRoundTwo(const uint8_t* in, size_t in_length, uint8_t* out,
                                                          size_t* out_length) {
  VerifyOrReturnError(state_ == State::kRoundOne, CHIP_ERROR_INCORRECT_STATE);
  VerifyOrReturnError(out != nullptr && out_length != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
  // The output must hold one SHA-256-sized confirmation.
  VerifyOrReturnError(*out_length >= kSHA256_Hash_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
  if (role_ == Role::kProver) {
    // The prover reads the verifier's Y here and completes its keys. A share that is not a valid
    // point is refused before any secret is used.
    if (!internal::ReadPoint(group_, in, in_length, Y_).IsSuccess()) {
      ChipLogError(Crypto, "SPAKE2+: the verifier's share is not a point of P-256; refused");
      return CHIP_ERROR_INVALID_ARGUMENT;
    }
    ReturnErrorOnFailure(ComputeZVAndKeys(Y_));
  } else {
    // The same X as in round one.
    uint8_t X[kP256_Point_Length];
    ReturnErrorOnFailure(internal::WritePoint(group_, X_, X));
    // The verifier's round two must receive, byte for byte, the same X it took in round one.
    VerifyOrReturnError(in != nullptr && in_length == sizeof(X) && std::memcmp(in, X, sizeof(X)) == 0,
                        CHIP_ERROR_INVALID_ARGUMENT);
  }
  std::memcpy(out, my_confirmation_, kSHA256_Hash_Length);
  *out_length = kSHA256_Hash_Length;
  state_ = State::kRoundTwo;
  return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::KeyConfirm(const uint8_t* in, size_t in_length) {
  VerifyOrReturnError(state_ == State::kRoundTwo, CHIP_ERROR_INCORRECT_STATE);
  VerifyOrReturnError(in != nullptr && in_length == kSHA256_Hash_Length, CHIP_ERROR_INVALID_ARGUMENT);
  // The comparison runs in constant time over all bytes, so its timing does not show where a
  // mismatch starts.
  if (!IsBufferContentEqualConstantTime(in, expected_peer_confirmation_, kSHA256_Hash_Length)) {
    ChipLogError(Crypto, "SPAKE2+: the peer's confirmation does not match (a wrong passcode)");
    return CHIP_ERROR_INTERNAL;
  }
  state_ = State::kConfirmed;
  return CHIP_NO_ERROR;
}

// Keys are released only after the peer's confirmation has matched.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::GetKeys(uint8_t* out, size_t* out_length) {
  VerifyOrReturnError(state_ == State::kConfirmed, CHIP_ERROR_INCORRECT_STATE);
  VerifyOrReturnError(out != nullptr && out_length != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
  // The key length is 16 bytes for kMatter and 32 for the RFC 9383 schedule, and *out_length is
  // set to the length actually copied.
  VerifyOrReturnError(*out_length >= shared_key_length_, CHIP_ERROR_BUFFER_TOO_SMALL);
  std::memcpy(out, shared_key_, shared_key_length_);
  *out_length = shared_key_length_;
  return CHIP_NO_ERROR;
}

}  // namespace Crypto
}  // namespace chip
