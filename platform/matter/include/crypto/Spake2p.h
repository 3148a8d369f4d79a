// SPAKE2+ on P-256 with SHA-256, HKDF and HMAC (RFC 9383), the verifier side
// a device runs for a passcode session and the prover side a commissioner
// runs (for tests and tools).
//
// The flow, prover P and verifier V:
//   V: Init(context), BeginVerifier(w0, L)      P: Init(context), BeginProver(w0, w1)
//   P: ComputeRoundOne() -> X                    V: ComputeRoundOne(X) -> Y
//   V: ComputeRoundTwo(X) -> cV                  P: ComputeRoundTwo(Y) -> cP
//   each: KeyConfirm(the other's confirmation), then GetKeys().
//
// Two key schedules share the transcript TT = for each of Context, prover
// identity, verifier identity, M, N, X, Y, Z, V, w0: its length (64-bit
// little-endian) and bytes:
//   kMatter (Matter's passcode session): Ka || Ke = SHA-256(TT);
//     KcA || KcB = HKDF(Ka, "ConfirmationKeys", 32); cP = HMAC(KcA, Y),
//     cV = HMAC(KcB, X); the shared key is Ke (16 bytes).
//   kRfc9383: K_main = SHA-256(TT); K_confirmP || K_confirmV =
//     HKDF(K_main, "ConfirmationKeys", 64); cP = HMAC(K_confirmP, Y),
//     cV = HMAC(K_confirmV, X); K_shared = HKDF(K_main, "SharedKey", 32).
#pragma once

#include <crypto/CHIPCryptoPAL.h>

#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>

namespace chip {
namespace Crypto {

constexpr size_t kSpake2p_WS_Length = kP256_FE_Length + 8;  // 40: w0s and w1s each, before reduction
constexpr size_t kSpake2p_VerifierSerialized_Length = kP256_FE_Length + kP256_Point_Length;  // w0 || L
constexpr uint32_t kSpake2p_Min_PBKDF_Iterations = 1000;
constexpr uint32_t kSpake2p_Max_PBKDF_Iterations = 100000;
constexpr size_t kSpake2p_Min_PBKDF_Salt_Length = 16;
constexpr size_t kSpake2p_Max_PBKDF_Salt_Length = 32;

enum class Spake2pKeySchedule : uint8_t { kMatter, kRfc9383 };

// w0 and w1 of a passcode: PBKDF2-HMAC-SHA-256 of the passcode (32-bit
// little-endian) with the salt, 80 bytes, each half reduced modulo the
// curve order. Salt 16..32 bytes and 1000..100000 iterations, as the
// passcode session requires.
CHIP_ERROR ComputeW0W1(uint32_t iterations, ByteSpan salt, uint32_t passcode, uint8_t (&w0)[kP256_FE_Length],
                       uint8_t (&w1)[kP256_FE_Length]);

// What the device stores instead of its passcode: w0 and L = w1 * G.
class Spake2pVerifier {
 public:
  uint8_t mW0[kP256_FE_Length] = {};
  uint8_t mL[kP256_Point_Length] = {};

  CHIP_ERROR Generate(uint32_t iterations, ByteSpan salt, uint32_t passcode);
  // w0 then L, 97 bytes.
  CHIP_ERROR Serialize(MutableByteSpan& out) const;
  CHIP_ERROR Deserialize(ByteSpan in);
  ~Spake2pVerifier();
};

class Spake2p_P256_SHA256_HKDF_HMAC {
 public:
  Spake2p_P256_SHA256_HKDF_HMAC();
  ~Spake2p_P256_SHA256_HKDF_HMAC();
  Spake2p_P256_SHA256_HKDF_HMAC(const Spake2p_P256_SHA256_HKDF_HMAC&) = delete;
  Spake2p_P256_SHA256_HKDF_HMAC& operator=(const Spake2p_P256_SHA256_HKDF_HMAC&) = delete;

  // Starts a run; `context` opens the transcript (Matter: the SHA-256 of
  // "CHIP PAKE V1 Commissioning" and the two parameter messages).
  CHIP_ERROR Init(const uint8_t* context, size_t context_length,
                  Spake2pKeySchedule schedule = Spake2pKeySchedule::kMatter);
  // Identities may be empty (Matter's are). w0: 32 bytes; L: 65 bytes.
  CHIP_ERROR BeginVerifier(const uint8_t* my_identity, size_t my_identity_length, const uint8_t* peer_identity,
                           size_t peer_identity_length, const uint8_t* w0, size_t w0_length, const uint8_t* L,
                           size_t L_length);
  CHIP_ERROR BeginProver(const uint8_t* my_identity, size_t my_identity_length, const uint8_t* peer_identity,
                         size_t peer_identity_length, const uint8_t* w0, size_t w0_length, const uint8_t* w1,
                         size_t w1_length);
  // Prover: `pab` unused (null), out = X. Verifier: pab = X (checked to be
  // on the curve), out = Y. `out_length` holds the room (at least 65) and
  // receives 65. The random scalar comes from DRBG_get_bytes.
  CHIP_ERROR ComputeRoundOne(const uint8_t* pab, size_t pab_length, uint8_t* out, size_t* out_length);
  // Prover: in = Y, out = its confirmation; verifier: in = X again, out =
  // its confirmation. 32 bytes out.
  CHIP_ERROR ComputeRoundTwo(const uint8_t* in, size_t in_length, uint8_t* out, size_t* out_length);
  // The other side's confirmation: CHIP_ERROR_INTERNAL when it does not match
  // (a wrong passcode).
  CHIP_ERROR KeyConfirm(const uint8_t* in, size_t in_length);
  // The shared key, after KeyConfirm succeeded (16 bytes Matter, 32 RFC).
  CHIP_ERROR GetKeys(uint8_t* out, size_t* out_length);
  // Forgets every secret; Init starts again.
  void Clear();

 private:
  enum class State : uint8_t { kIdle, kInit, kStarted, kRoundOne, kRoundTwo, kConfirmed };
  enum class Role : uint8_t { kProver, kVerifier };

  void InitObjects();
  CHIP_ERROR Begin(Role role, const uint8_t* prover_id, size_t prover_id_length, const uint8_t* verifier_id,
                   size_t verifier_id_length, const uint8_t* w0, size_t w0_length);
  CHIP_ERROR AddToTranscript(const uint8_t* data, size_t length);
  CHIP_ERROR AddPointToTranscript(const mbedtls_ecp_point& point);
  CHIP_ERROR ComputeZVAndKeys(const mbedtls_ecp_point& peer_share);
  CHIP_ERROR GenerateScalar(mbedtls_mpi& scalar);

  State state_ = State::kIdle;
  Role role_ = Role::kProver;
  Spake2pKeySchedule schedule_ = Spake2pKeySchedule::kMatter;
  mbedtls_ecp_group group_;
  mbedtls_ecp_point M_, N_, L_, X_, Y_;
  mbedtls_mpi w0_, w1_, xy_;
  mbedtls_sha256_context transcript_;
  uint8_t my_confirmation_[kSHA256_Hash_Length] = {};
  uint8_t expected_peer_confirmation_[kSHA256_Hash_Length] = {};
  uint8_t shared_key_[kSHA256_Hash_Length] = {};
  size_t shared_key_length_ = 0;
};

}  // namespace Crypto
}  // namespace chip
