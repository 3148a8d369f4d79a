// The certificate session (CASE) as the device answers it, on the unsecured
// session of one exchange that a node of one of its fabrics opens:
//
//   initiator                               device
//   Sigma1 (0x30): random, session ID, ---> finds the fabric whose
//     destination ID, ephemeral key          destination ID matches (with its
//                                            operational IPK); none: failure
//                                            NoSharedTrustRoots
//                             <-----------  Sigma2 (0x31): random, session ID,
//                                            ephemeral key, encrypted2 (NOC,
//                                            ICAC, signature, resumption ID)
//   Sigma3 (0x32): encrypted3 (NOC, ------> chain to the fabric's root, same
//     ICAC, signature)                       fabric ID, signature by the NOC's
//                             <-----------  key: StatusReport (0x40) success,
//                                            or failure (invalid parameter)
//
// Keys: the ECDH shared secret (X coordinate) of the ephemeral keys gives
// S2K = HKDF(secret, opIPK | responder random | responder key |
// SHA-256(Sigma1), "Sigma2"), S3K = HKDF(secret, opIPK | SHA-256(Sigma1 |
// Sigma2), "Sigma3") and the session keys HKDF(secret, opIPK |
// SHA-256(Sigma1 | Sigma2 | Sigma3), "SessionKeys", 48): I2R, R2I, the
// attestation challenge. The encrypted parts are AES-128-CCM with a 16-byte
// tag and the nonces "NCASE_Sigma2N" / "NCASE_Sigma3N".
//
// Resumption is not offered: a Sigma1's resumption fields are ignored and a
// full Sigma2 answers.
//
// Context: the Matter thread. Pure message handling: the caller carries the
// messages (and acknowledges them) and opens the secure session. The fabric
// table must not change during the exchange.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FabricTable.h"
#include "access/AccessControl.h"
#include "crypto/CHIPCryptoPAL.h"
#include "lib/core/CHIPError.h"
#include "lib/core/DataModelTypes.h"
#include "lib/support/Span.h"
#include "session_messages.h"

namespace chip {

namespace CaseOpcode {
constexpr uint8_t kSigma1 = 0x30;
constexpr uint8_t kSigma2 = 0x31;
constexpr uint8_t kSigma3 = 0x32;
constexpr uint8_t kSigma2Resume = 0x33;
constexpr uint8_t kStatusReport = 0x40;
}  // namespace CaseOpcode

constexpr size_t kSigmaRandomBytes = 32;
constexpr size_t kCaseResumptionIdBytes = 16;
// The largest CASE message either side sends (two 400-byte certificates,
// keys, signature, tag, framing).
constexpr size_t kMaxCaseMessageBytes = 1200;

class CASESession {
 public:
  enum class State : uint8_t { kWaitingForSigma1, kWaitingForSigma3, kEstablished, kFailed };

  // Ready for an initiator of any fabric in `fabrics` (which must outlive
  // the exchange); `local_session_id` names the secure session this
  // exchange will open (non-zero).
  CHIP_ERROR Init(const FabricTable& fabrics, uint16_t local_session_id);

  // One message of the exchange: its opcode and payload. Writes the answer
  // (its opcode and payload; `answer` shrinks to the payload's size;
  // kMaxCaseMessageBytes are enough). An error means the exchange failed:
  // the answer is then a StatusReport failure (no shared trust roots, or
  // invalid parameter) when one is due (answer not empty), and the session
  // is kFailed for good.
  CHIP_ERROR HandleMessage(uint8_t opcode, ByteSpan payload, uint8_t& answer_opcode, MutableByteSpan& answer);

  State state() const { return state_; }
  uint16_t local_session_id() const { return local_session_id_; }
  uint16_t peer_session_id() const { return peer_session_id_; }
  const PeerSessionParameters& peer_parameters() const { return peer_parameters_; }
  // From Sigma1 on: the fabric the initiator addressed and our node ID in it.
  FabricIndex fabric_index() const { return fabric_index_; }
  NodeId local_node_id() const { return local_node_id_; }
  // Once kEstablished: the peer's node ID and CATs from its NOC, as access
  // control sees the session.
  NodeId peer_node_id() const { return peer_.subject; }
  const Access::SubjectDescriptor& peer_subject() const { return peer_; }
  CHIP_ERROR GetSessionKeys(SessionKeys& keys) const;
  // Forgets every secret (also on destruction).
  void Clear();
  ~CASESession() { Clear(); }

 private:
  CHIP_ERROR HandleSigma1(ByteSpan payload, MutableByteSpan& answer, SecureChannel::ProtocolCode& failure);
  CHIP_ERROR HandleSigma3(ByteSpan payload, MutableByteSpan& answer);
  // The fabric whose destination ID is `destination_id`; nullptr if none.
  const FabricInfo* FindDestination(ByteSpan destination_id, ByteSpan initiator_random);
  // HKDF(shared secret, opIPK | `salt_tail`, `info`, 16): a sigma key.
  CHIP_ERROR DeriveSigmaKey(ByteSpan salt_tail, const char* info, uint8_t (&key)[Crypto::kAES_CCM128_Key_Length]);
  // TBSData: {1 NOC, [2 ICAC], 3 sender's key, 4 receiver's key} into scratch_.
  CHIP_ERROR WriteSignedData(ByteSpan noc, ByteSpan icac, const Crypto::P256PublicKey& sender,
                             const Crypto::P256PublicKey& receiver, ByteSpan& out);
  CHIP_ERROR Fail(CHIP_ERROR why, SecureChannel::ProtocolCode code, uint8_t& answer_opcode, MutableByteSpan& answer);

  State state_ = State::kFailed;
  const FabricTable* fabrics_ = nullptr;
  uint16_t local_session_id_ = 0;
  uint16_t peer_session_id_ = 0;
  PeerSessionParameters peer_parameters_;
  FabricIndex fabric_index_ = kUndefinedFabricIndex;
  NodeId local_node_id_ = kUndefinedNodeId;
  FabricId fabric_id_ = 0;
  uint8_t operational_ipk_[Crypto::kIPK_Length] = {};
  Crypto::P256Keypair ephemeral_key_;
  Crypto::P256PublicKey initiator_ephemeral_key_;
  Crypto::P256ECDHDerivedSecret shared_secret_;
  Crypto::Hash_SHA256_stream transcript_;  // Sigma1, Sigma2, Sigma3 as they crossed
  Access::SubjectDescriptor peer_;
  SessionKeys keys_;
  // TBSData2/3 (two certificates, two keys) and TBEData2/3 (two
  // certificates, signature, resumption ID, then the tag), each in TLV.
  uint8_t tbs_[2 * (Credentials::kMaxCHIPCertLength + 3) + 2 * (Crypto::kP256_PublicKey_Length + 2) + 4] = {};
  uint8_t tbe_[2 * (Credentials::kMaxCHIPCertLength + 3) + Crypto::kP256_ECDSA_Signature_Length_Raw +
               kCaseResumptionIdBytes + 8 + 16] = {};
};

}  // namespace chip
