// The passcode session (PASE) as the device answers it, on the unsecured
// session of one exchange that the commissioner opens:
//
//   commissioner                           device
//   PBKDFParamRequest (0x20) ----------->  checks, picks its random and
//                            <-----------  PBKDFParamResponse (0x21): the
//                                          verifier's PBKDF iterations and salt
//   Pake1 (0x22): X ----------------------> Y and its confirmation cB
//                            <-----------  Pake2 (0x23)
//   Pake3 (0x24): cA ---------------------> cA checked
//                            <-----------  StatusReport (0x40) success or
//                                          failure (invalid parameter)
//
// Both parameter messages, byte for byte, go into the SPAKE2+ context
// (SHA-256 of "CHIP PAKE V1 Commissioning" and them). The session's keys
// are HKDF(Ke, no salt, "SessionKeys", 48): I2R, R2I and the attestation
// challenge. The device stores only the verifier (w0 and L), never the
// passcode.
//
// Context: the Matter thread. Pure message handling: the caller carries the
// messages (and acknowledges them) and opens the secure session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/CHIPCryptoPAL.h"
#include "crypto/Spake2p.h"
#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"
#include "session_messages.h"

namespace chip {

namespace PaseOpcode {
constexpr uint8_t kPBKDFParamRequest = 0x20;
constexpr uint8_t kPBKDFParamResponse = 0x21;
constexpr uint8_t kPake1 = 0x22;
constexpr uint8_t kPake2 = 0x23;
constexpr uint8_t kPake3 = 0x24;
constexpr uint8_t kStatusReport = 0x40;
}  // namespace PaseOpcode

constexpr size_t kPBKDFParamRandomBytes = 32;
// The largest PASE message either side sends.
constexpr size_t kMaxPaseMessageBytes = 256;

// What the device keeps for passcode sessions (from its key store).
struct PasscodeSetup {
  Crypto::Spake2pVerifier verifier;
  uint32_t iterations = 0;  // 1000..100000
  uint8_t salt[Crypto::kSpake2p_Max_PBKDF_Salt_Length] = {};
  size_t salt_length = 0;  // 16..32
};

// The session's keys from SPAKE2+'s Ke.
CHIP_ERROR DeriveSessionKeys(const uint8_t (&ke)[kSessionKeyBytes], SessionKeys& keys);

class PASESession {
 public:
  enum class State : uint8_t { kWaitingForParamRequest, kWaitingForPake1, kWaitingForPake3, kEstablished, kFailed };

  // Ready for a commissioner; `local_session_id` names the secure session
  // this exchange will open (non-zero).
  CHIP_ERROR Init(const PasscodeSetup& setup, uint16_t local_session_id);

  // One message of the exchange: its opcode and payload. Writes the answer
  // (its opcode and payload; `answer` shrinks to the payload's size). An
  // error means the exchange failed: the answer is then a StatusReport
  // failure (invalid parameter) when one is due (answer not empty), and the
  // session is kFailed for good.
  CHIP_ERROR HandleMessage(uint8_t opcode, ByteSpan payload, uint8_t& answer_opcode, MutableByteSpan& answer);

  State state() const { return state_; }
  uint16_t peer_session_id() const { return peer_session_id_; }
  uint16_t local_session_id() const { return local_session_id_; }
  const PeerSessionParameters& peer_parameters() const { return peer_parameters_; }
  // Once kEstablished.
  CHIP_ERROR GetSessionKeys(SessionKeys& keys) const;
  // Forgets every secret (also on destruction).
  void Clear();
  ~PASESession() { Clear(); }

 private:
  CHIP_ERROR HandleParamRequest(ByteSpan payload, MutableByteSpan& answer);
  CHIP_ERROR HandlePake1(ByteSpan payload, MutableByteSpan& answer);
  CHIP_ERROR HandlePake3(ByteSpan payload, MutableByteSpan& answer);
  CHIP_ERROR Fail(CHIP_ERROR why, uint8_t& answer_opcode, MutableByteSpan& answer);

  State state_ = State::kFailed;
  const PasscodeSetup* setup_ = nullptr;
  uint16_t local_session_id_ = 0;
  uint16_t peer_session_id_ = 0;
  PeerSessionParameters peer_parameters_;
  Crypto::Hash_SHA256_stream context_;
  Crypto::Spake2p_P256_SHA256_HKDF_HMAC spake_;
  SessionKeys keys_;
};

}  // namespace chip
