/*
 * Answers the CASE handshake one message at a time. HandleMessage matches each opcode against
 * state_ and passes Sigma1 to HandleSigma1 and Sigma3 to HandleSigma3. Any error goes through
 * Fail, which clears the session and writes a StatusReport failure. HandleSigma1 finds the fabric,
 * derives the ECDH secret, and signs and encrypts TBEData2. HandleSigma3 decrypts TBEData3, checks
 * the initiator's chain and signature, and derives keys_. Between the two calls the exchange lives
 * in the members: operational_ipk_, shared_secret_, both ephemeral keys, transcript_ and
 * fabric_index_/fabric_id_. Init must run before the first message.
 */
#include "CASESession.h"

#include <cstring>
#include <new>

#include "credentials/CHIPCert.h"
#include "fabric_certificates.h"
#include "lib/core/TLV.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging.h"

namespace chip {

namespace {

using SecureChannel::ProtocolCode;
using SessionMessages::EnterMessage;
using SessionMessages::GetFixedBytes;
using SessionMessages::ReadFixedBytes;
using TLV::ContextTag;
using TLV::TLVReader;
using TLV::TLVType;
using TLV::TLVWriter;

constexpr uint8_t kSigma2Nonce[] = {'N', 'C', 'A', 'S', 'E', '_', 'S', 'i', 'g', 'm', 'a', '2', 'N'};
constexpr uint8_t kSigma3Nonce[] = {'N', 'C', 'A', 'S', 'E', '_', 'S', 'i', 'g', 'm', 'a', '3', 'N'};
// AES-CCM tag length, used both for sealing TBEData2 and for opening TBEData3; tbe_ keeps this
// many bytes free after the plaintext.
constexpr size_t kTagBytes = 16;

// The fields of TBEData2/TBEData3 and TBSData2/TBSData3.
enum SigmaDataTag : uint8_t { kNoc = 1, kIcac = 2, kSignature = 3, kResumptionId = 4 };
// Tags 1 and 2 (NOC, ICAC) are shared with SigmaDataTag, so TBSData starts with the same
// certificate fields that PutCertificates writes.
enum SignedDataTag : uint8_t { kSenderKey = 3, kReceiverKey = 4 };

// The sender's certificates: {1 NOC, [2 ICAC]} (no ICAC: no field at all).
CHIP_ERROR PutCertificates(TLVWriter& w, ByteSpan noc, ByteSpan icac) {
  ReturnErrorOnFailure(w.Put(ContextTag(kNoc), noc));
  // An empty ICAC span leaves out tag 2 entirely, so a chain without an ICAC never carries a
  // zero-length field; HandleSigma3 rejects an ICAC field that is present but empty.
  if (!icac.empty()) ReturnErrorOnFailure(w.Put(ContextTag(kIcac), icac));
  return CHIP_NO_ERROR;
}

}  // namespace

CHIP_ERROR CASESession::Init(const FabricTable& fabrics, uint16_t local_session_id) {
  // Clearing first means a reused object forgets any earlier exchange, and an invalid argument
  // below leaves the session in kFailed.
  Clear();
  VerifyOrReturnError(local_session_id != 0, CHIP_ERROR_INVALID_ARGUMENT);
  fabrics_ = &fabrics;
  local_session_id_ = local_session_id;
  state_ = State::kWaitingForSigma1;
  return CHIP_NO_ERROR;
}

void CASESession::Clear() {
  // The keypair is destroyed and rebuilt in place so that no earlier ephemeral private key
  // survives in the member.
  ephemeral_key_.~P256Keypair();
  new (&ephemeral_key_) Crypto::P256Keypair();
  SessionMessages::Wipe(shared_secret_.Bytes(), Crypto::kP256_ECDH_Secret_Length);
  shared_secret_.SetLength(0);
  SessionMessages::Wipe(operational_ipk_, sizeof operational_ipk_);
  SessionMessages::Wipe(tbs_, sizeof tbs_);
  SessionMessages::Wipe(tbe_, sizeof tbe_);
  transcript_.Clear();
  keys_.Wipe();
  // kFailed makes HandleMessage refuse every later message until Init runs again.
  state_ = State::kFailed;
  fabrics_ = nullptr;
  peer_session_id_ = 0;
  peer_parameters_ = {};
  fabric_index_ = kUndefinedFabricIndex;
  local_node_id_ = kUndefinedNodeId;
  fabric_id_ = 0;
  peer_ = {};
}

CHIP_ERROR CASESession::GetSessionKeys(SessionKeys& keys) const {
  // Keys exist only after HandleSigma3 succeeds; during the handshake keys_ holds nothing usable.
  VerifyOrReturnError(state_ == State::kEstablished, CHIP_ERROR_INCORRECT_STATE);
  keys.CopyFrom(keys_);
  return CHIP_NO_ERROR;
}

CHIP_ERROR CASESession::Fail(CHIP_ERROR why, ProtocolCode code, uint8_t& answer_opcode, MutableByteSpan& answer) {
  ChipLogError(SecureChannel, "CASE failed (error 0x%x): answering failure %u", static_cast<unsigned>(why.AsInteger()),
               static_cast<unsigned>(code));
  // Clear also resets fabrics_ and state_, so a failed session cannot be resumed and needs a fresh
  // Init.
  Clear();
  answer_opcode = CaseOpcode::kStatusReport;
  SessionMessages::WriteStatusFailure(code, answer);
  return why;
}

CHIP_ERROR CASESession::HandleMessage(uint8_t opcode, ByteSpan payload, uint8_t& answer_opcode,
                                      MutableByteSpan& answer) {
  // After success or failure, every message is refused with an empty answer, so the caller sends
  // nothing back.
  if (state_ == State::kFailed || state_ == State::kEstablished) {
    answer.reduce_size(0);
    return CHIP_ERROR_INCORRECT_STATE;
  }
  // The initiator gave up: nothing to answer.
  if (opcode == CaseOpcode::kStatusReport) {
    Clear();
    answer.reduce_size(0);
    return CHIP_ERROR_INCORRECT_STATE;
  }
  // These defaults cover an opcode that does not fit the current state: it fails with
  // InvalidParameter. Only HandleSigma1 can change failure, to NoSharedTrustRoots.
  CHIP_ERROR err = CHIP_ERROR_INVALID_ARGUMENT;
  ProtocolCode failure = ProtocolCode::InvalidParameter;
  if (state_ == State::kWaitingForSigma1 && opcode == CaseOpcode::kSigma1) {
    answer_opcode = CaseOpcode::kSigma2;
    err = HandleSigma1(payload, answer, failure);
  } else if (state_ == State::kWaitingForSigma3 && opcode == CaseOpcode::kSigma3) {
    answer_opcode = CaseOpcode::kStatusReport;
    err = HandleSigma3(payload, answer);
  } else {
    ChipLogError(SecureChannel, "CASE: opcode 0x%02x does not come now", opcode);
  }
  // On success the handler has already written the answer. On error, Fail replaces whatever was
  // partly written with a StatusReport, and answer_opcode becomes kStatusReport.
  return err.IsSuccess() ? err : Fail(err, failure, answer_opcode, answer);
}

// Tries each fabric in turn: its operational IPK and the initiator's random go into a candidate
// destination ID, which is compared with the one in Sigma1. Fabrics whose IPK or ID cannot be
// computed are skipped.
const FabricInfo* CASESession::FindDestination(ByteSpan destination_id, ByteSpan initiator_random) {
  for (const FabricInfo& fabric : *fabrics_) {
    uint8_t ipk[Crypto::kIPK_Length];
    MutableByteSpan ipk_span(ipk);
    if (!fabrics_->GetOperationalIpk(fabric.GetFabricIndex(), ipk_span).IsSuccess()) continue;
    uint8_t candidate[Crypto::kCaseDestinationId_Length];
    MutableByteSpan candidate_span(candidate);
    const bool computed = Crypto::GenerateCaseDestinationId(ipk_span, initiator_random, fabric.GetRootPubkey(),
                                                            fabric.GetFabricId(), fabric.GetNodeId(), candidate_span)
                              .IsSuccess();
    // destination_id was read with exactly kCaseDestinationId_Length bytes, so comparing sizeof
    // candidate bytes stays inside it. The constant-time compare does not reveal how many bytes
    // matched.
    if (computed && Crypto::IsBufferContentEqualConstantTime(candidate, destination_id.data(), sizeof candidate)) {
      // The matching IPK is kept for DeriveSigmaKey and for the session-key salt in HandleSigma3.
      // Every local copy is wiped on both the match and the no-match path.
      std::memcpy(operational_ipk_, ipk, sizeof ipk);
      SessionMessages::Wipe(ipk, sizeof ipk);
      return &fabric;
    }
    SessionMessages::Wipe(ipk, sizeof ipk);
  }
  return nullptr;
}

CHIP_ERROR CASESession::DeriveSigmaKey(ByteSpan salt_tail, const char* info,
                                       uint8_t (&key)[Crypto::kAES_CCM128_Key_Length]) {
  // Salt: the operational IPK, then the tail (at most random, key and hash).
  uint8_t salt[Crypto::kIPK_Length + kSigmaRandomBytes + Crypto::kP256_PublicKey_Length + Crypto::kSHA256_Hash_Length];
  // The buffer fits the longest tail, the Sigma2 one of 32 random bytes, a public key and a
  // 32-byte hash. The Sigma3 tail is only a 32-byte hash. Anything longer is an internal error,
  // not a peer error.
  VerifyOrReturnError(salt_tail.size() <= sizeof salt - Crypto::kIPK_Length, CHIP_ERROR_INTERNAL);
  std::memcpy(salt, operational_ipk_, Crypto::kIPK_Length);
  std::memcpy(salt + Crypto::kIPK_Length, salt_tail.data(), salt_tail.size());
  Crypto::HKDF_sha hkdf;
  // The salt length is the IPK plus the actual tail, not sizeof salt, so the unused end of the
  // buffer never enters the HKDF.
  CHIP_ERROR err = hkdf.HKDF_SHA256(shared_secret_.ConstBytes(), shared_secret_.Length(), salt,
                                    Crypto::kIPK_Length + salt_tail.size(), reinterpret_cast<const uint8_t*>(info),
                                    std::strlen(info), key, sizeof key);
  SessionMessages::Wipe(salt, sizeof salt);
  return err;
}

// The signed data lives in tbs_, and out points into it. The next call to WriteSignedData
// overwrites what an earlier out refers to.
CHIP_ERROR CASESession::WriteSignedData(ByteSpan noc, ByteSpan icac, const Crypto::P256PublicKey& sender,
                                        const Crypto::P256PublicKey& receiver, ByteSpan& out) {
  TLVWriter w;
  w.Init(tbs_, sizeof tbs_);
  TLVType outer;
  ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
  ReturnErrorOnFailure(PutCertificates(w, noc, icac));
  ReturnErrorOnFailure(w.Put(ContextTag(kSenderKey), sender.Span()));
  ReturnErrorOnFailure(w.Put(ContextTag(kReceiverKey), receiver.Span()));
  ReturnErrorOnFailure(w.EndContainer(outer));
  ReturnErrorOnFailure(w.Finalize());
  out = ByteSpan(tbs_, w.GetLengthWritten());
  return CHIP_NO_ERROR;
}

CHIP_ERROR CASESession::HandleSigma1(ByteSpan payload, MutableByteSpan& answer, ProtocolCode& failure) {
  TLVReader r;
  TLVType outer;
  ByteSpan initiator_random, destination_id, initiator_key;
  // Sigma1 fields must come in order: 1 random, 2 session ID, 3 destination ID, 4 ephemeral key.
  // ReadFixedBytes also enforces each byte string's exact length.
  ReturnErrorOnFailure(EnterMessage(r, payload, outer));
  ReturnErrorOnFailure(ReadFixedBytes(r, 1, kSigmaRandomBytes, initiator_random));
  ReturnErrorOnFailure(r.Next(ContextTag(2)));
  ReturnErrorOnFailure(r.Get(peer_session_id_));
  ReturnErrorOnFailure(ReadFixedBytes(r, 3, Crypto::kCaseDestinationId_Length, destination_id));
  ReturnErrorOnFailure(ReadFixedBytes(r, 4, Crypto::kP256_PublicKey_Length, initiator_key));
  CHIP_ERROR err;
  // Reads the remaining optional fields until the structure ends. Only tag 5, the session
  // parameters, is parsed.
  while ((err = r.Next()) == CHIP_NO_ERROR) {
    // Tags 6 and 7 (resumption ID and MIC) are ignored: a full Sigma2 answers.
    if (r.GetTag() == ContextTag(5)) ReturnErrorOnFailure(SessionMessages::ReadSessionParameters(r, peer_parameters_));
  }
  // A clean end of the structure shows up as CHIP_END_OF_TLV; any other error from Next is a
  // malformed message.
  VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
  ReturnErrorOnFailure(r.ExitContainer(outer));

  const FabricInfo* fabric = FindDestination(destination_id, initiator_random);
  if (fabric == nullptr) {
    ChipLogError(SecureChannel, "CASE: Sigma1's destination ID names none of our fabrics");
    // This is the only path that answers with NoSharedTrustRoots instead of InvalidParameter.
    failure = ProtocolCode::NoSharedTrustRoots;
    return CHIP_ERROR_INVALID_CASE_PARAMETER;
  }
  fabric_index_ = fabric->GetFabricIndex();
  fabric_id_ = fabric->GetFabricId();
  local_node_id_ = fabric->GetNodeId();

  initiator_ephemeral_key_ = Crypto::P256PublicKey(initiator_key);
  ReturnErrorOnFailure(ephemeral_key_.Initialize(Crypto::ECPKeyTarget::ECDH));
  // A public key not on the curve makes this fail, and the session fails with InvalidParameter.
  ReturnErrorOnFailure(ephemeral_key_.ECDH_derive_secret(initiator_ephemeral_key_, shared_secret_));
  ReturnErrorOnFailure(transcript_.Begin());
  // The transcript holds Sigma1 exactly as received. Sigma2 is added only after it is fully
  // written, so the digest taken below covers Sigma1 alone.
  ReturnErrorOnFailure(transcript_.AddData(payload));

  // TBSData2, signed with the fabric's operational key.
  ByteSpan signed_data;
  // TBSData2 puts the responder's own ephemeral key as sender and the initiator's key as receiver.
  // HandleSigma3 checks TBSData3 with the two keys the other way round.
  ReturnErrorOnFailure(WriteSignedData(fabric->GetNoc(), fabric->GetIcac(), ephemeral_key_.Pubkey(),
                                       initiator_ephemeral_key_, signed_data));
  Crypto::P256ECDSASignature signature;
  ReturnErrorOnFailure(fabrics_->SignWithOpKeypair(fabric_index_, signed_data, signature));

  // TBEData2, encrypted in place with S2K.
  uint8_t resumption_id[kCaseResumptionIdBytes];
  ReturnErrorOnFailure(Crypto::DRBG_get_bytes(resumption_id, sizeof resumption_id));
  TLVWriter w;
  // The writer's limit stops kTagBytes short of the buffer, so the AES-CCM tag fits right after
  // the plaintext in tbe_.
  w.Init(tbe_, sizeof tbe_ - kTagBytes);
  TLVType data;
  ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, data));
  ReturnErrorOnFailure(PutCertificates(w, fabric->GetNoc(), fabric->GetIcac()));
  ReturnErrorOnFailure(w.Put(ContextTag(kSignature), signature.Span()));
  ReturnErrorOnFailure(w.Put(ContextTag(kResumptionId), ByteSpan(resumption_id)));
  ReturnErrorOnFailure(w.EndContainer(data));
  ReturnErrorOnFailure(w.Finalize());
  const size_t plain_length = w.GetLengthWritten();

  uint8_t responder_random[kSigmaRandomBytes];
  ReturnErrorOnFailure(Crypto::DRBG_get_bytes(responder_random, sizeof responder_random));
  // The S2K salt tail is 32 random bytes, then the responder's ephemeral public key, then the
  // SHA-256 of Sigma1. The hash is written straight into the last 32 bytes through sigma1_hash.
  uint8_t salt_tail[kSigmaRandomBytes + Crypto::kP256_PublicKey_Length + Crypto::kSHA256_Hash_Length];
  std::memcpy(salt_tail, responder_random, kSigmaRandomBytes);
  std::memcpy(salt_tail + kSigmaRandomBytes, ephemeral_key_.Pubkey().ConstBytes(), Crypto::kP256_PublicKey_Length);
  MutableByteSpan sigma1_hash(salt_tail + kSigmaRandomBytes + Crypto::kP256_PublicKey_Length,
                              Crypto::kSHA256_Hash_Length);
  ReturnErrorOnFailure(transcript_.GetDigest(sigma1_hash));
  uint8_t s2k[Crypto::kAES_CCM128_Key_Length];
  ReturnErrorOnFailure(DeriveSigmaKey(ByteSpan(salt_tail), "Sigma2", s2k));
  const Crypto::Aes128KeyHandle s2k_handle(s2k);
  // The key bytes are wiped as soon as the handle has them, so only the handle carries S2K.
  SessionMessages::Wipe(s2k, sizeof s2k);
  // Encrypts tbe_ in place with no associated data and writes the tag just after the ciphertext.
  // encrypted2 is therefore plain_length + kTagBytes bytes.
  ReturnErrorOnFailure(Crypto::AES_CCM_encrypt(tbe_, plain_length, nullptr, 0, s2k_handle, kSigma2Nonce,
                                               sizeof kSigma2Nonce, tbe_, tbe_ + plain_length, kTagBytes));

  TLVWriter sigma2;
  sigma2.Init(answer);
  TLVType message;
  ReturnErrorOnFailure(sigma2.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, message));
  ReturnErrorOnFailure(sigma2.Put(ContextTag(1), ByteSpan(responder_random)));
  ReturnErrorOnFailure(sigma2.Put(ContextTag(2), local_session_id_));
  ReturnErrorOnFailure(sigma2.Put(ContextTag(3), ephemeral_key_.Pubkey().Span()));
  ReturnErrorOnFailure(sigma2.Put(ContextTag(4), ByteSpan(tbe_, plain_length + kTagBytes)));
  ReturnErrorOnFailure(SessionMessages::WriteSessionParameters(sigma2, 5));
  ReturnErrorOnFailure(sigma2.EndContainer(message));
  ReturnErrorOnFailure(sigma2.Finalize());
  answer.reduce_size(sigma2.GetLengthWritten());
  // Adds Sigma2 exactly as it will be sent. The Sigma3 keys and the session keys depend on this
  // digest matching the initiator's.
  ReturnErrorOnFailure(transcript_.AddData(ByteSpan(answer.data(), answer.size())));
  state_ = State::kWaitingForSigma3;
  return CHIP_NO_ERROR;
}

CHIP_ERROR CASESession::HandleSigma3(ByteSpan payload, MutableByteSpan& answer) {
  TLVReader r;
  TLVType outer;
  ByteSpan encrypted;
  ReturnErrorOnFailure(EnterMessage(r, payload, outer));
  ReturnErrorOnFailure(r.Next(TLV::kTLVType_ByteString, ContextTag(1)));
  ReturnErrorOnFailure(r.Get(encrypted));
  ReturnErrorOnFailure(r.ExitContainer(outer));
  // Requires at least one byte of plaintext after the tag. It also caps the size at sizeof tbe_,
  // so the plaintext (size minus the tag) always fits when decrypted into tbe_.
  VerifyOrReturnError(encrypted.size() > kTagBytes && encrypted.size() <= sizeof tbe_, CHIP_ERROR_INVALID_ARGUMENT);

  // S3K from the hash of Sigma1 and Sigma2; TBEData3 decrypted.
  uint8_t hash[Crypto::kSHA256_Hash_Length];
  MutableByteSpan hash_span(hash);
  // At this point the transcript holds Sigma1 and Sigma2, so this digest is the whole S3K salt
  // tail.
  ReturnErrorOnFailure(transcript_.GetDigest(hash_span));
  uint8_t s3k[Crypto::kAES_CCM128_Key_Length];
  ReturnErrorOnFailure(DeriveSigmaKey(ByteSpan(hash), "Sigma3", s3k));
  const Crypto::Aes128KeyHandle s3k_handle(s3k);
  SessionMessages::Wipe(s3k, sizeof s3k);
  const size_t plain_length = encrypted.size() - kTagBytes;
  // The decrypted TBEData3 lands in tbe_, and the later noc, icac and signature spans point into
  // it. tbe_ must not be reused until they are no longer needed.
  ReturnErrorOnFailure(Crypto::AES_CCM_decrypt(encrypted.data(), plain_length, nullptr, 0,
                                               encrypted.data() + plain_length, kTagBytes, s3k_handle, kSigma3Nonce,
                                               sizeof kSigma3Nonce, tbe_));

  ByteSpan noc, icac, signature_bytes;
  ReturnErrorOnFailure(EnterMessage(r, ByteSpan(tbe_, plain_length), outer));
  ReturnErrorOnFailure(r.Next(TLV::kTLVType_ByteString, ContextTag(kNoc)));
  ReturnErrorOnFailure(r.Get(noc));
  // After the NOC comes either the optional ICAC (tag 2) or the signature (tag 3). Any other tag
  // fails the check below.
  ReturnErrorOnFailure(r.Next());
  if (r.GetTag() == ContextTag(kIcac)) {
    VerifyOrReturnError(r.GetType() == TLV::kTLVType_ByteString, CHIP_ERROR_WRONG_TLV_TYPE);
    ReturnErrorOnFailure(r.Get(icac));
    VerifyOrReturnError(!icac.empty(), CHIP_ERROR_INVALID_ARGUMENT);
    ReturnErrorOnFailure(r.Next());
  }
  VerifyOrReturnError(r.GetTag() == ContextTag(kSignature), CHIP_ERROR_INVALID_TLV_TAG);
  // The signature must be exactly the raw ECDSA length, which also bounds the memcpy into
  // signature below.
  ReturnErrorOnFailure(GetFixedBytes(r, Crypto::kP256_ECDSA_Signature_Length_Raw, signature_bytes));
  ReturnErrorOnFailure(r.ExitContainer(outer));

  // The initiator's chain to this fabric's root, in this fabric.
  const FabricInfo* fabric = fabrics_->FindFabricWithIndex(fabric_index_);
  VerifyOrReturnError(fabric != nullptr, CHIP_ERROR_INVALID_FABRIC_INDEX);
  Credentials::OperationalIdentity peer;
  ReturnErrorOnFailure(Credentials::ValidateOperationalChain(fabric->GetRcac(), icac, noc, peer));
  // A chain up to this fabric's root is not enough on its own. The NOC's fabric ID must also equal
  // the one Sigma1's destination ID chose.
  if (peer.fabric_id != fabric_id_) {
    ChipLogError(SecureChannel, "CASE: the initiator's NOC is of another fabric ID");
    return CHIP_ERROR_WRONG_CERT_DN;
  }
  ByteSpan signed_data;
  // Rebuilds TBSData3 from what the initiator sent: its certificates, its ephemeral key as sender
  // and ours as receiver. This is then checked against the NOC's public key.
  ReturnErrorOnFailure(WriteSignedData(noc, icac, initiator_ephemeral_key_, ephemeral_key_.Pubkey(), signed_data));
  Crypto::P256ECDSASignature signature;
  std::memcpy(signature.Bytes(), signature_bytes.data(), signature_bytes.size());
  ReturnErrorOnFailure(signature.SetLength(signature_bytes.size()));
  ReturnErrorOnFailure(
      peer.noc_public_key.ECDSA_validate_msg_signature(signed_data.data(), signed_data.size(), signature));

  // Sigma3 enters the transcript only after the signature checks out. Finish writes the full
  // Sigma1|Sigma2|Sigma3 digest over hash.
  ReturnErrorOnFailure(transcript_.AddData(payload));
  ReturnErrorOnFailure(transcript_.Finish(hash_span));
  uint8_t salt[Crypto::kIPK_Length + Crypto::kSHA256_Hash_Length];
  std::memcpy(salt, operational_ipk_, Crypto::kIPK_Length);
  std::memcpy(salt + Crypto::kIPK_Length, hash, sizeof hash);
  // Session keys use the ECDH secret with the IPK followed by the full transcript hash as salt.
  ReturnErrorOnFailure(SessionMessages::DeriveSessionKeys(shared_secret_.Span(), ByteSpan(salt), keys_));
  ReturnErrorOnFailure(SessionMessages::WriteStatusSuccess(answer));

  peer_.fabric_index = fabric_index_;
  peer_.auth_mode = Access::AuthMode::kCase;
  peer_.subject = peer.node_id;
  // Copies every CAT slot from the validated NOC, including empty ones, so access control sees
  // exactly the NOC's CATs.
  for (size_t i = 0; i < kMaxSubjectCATs; ++i) peer_.cats[i] = peer.cats[i];
  // The exchange's secrets go; the session keys stay.
  ephemeral_key_.~P256Keypair();
  new (&ephemeral_key_) Crypto::P256Keypair();
  SessionMessages::Wipe(shared_secret_.Bytes(), Crypto::kP256_ECDH_Secret_Length);
  SessionMessages::Wipe(tbe_, sizeof tbe_);
  state_ = State::kEstablished;
  return CHIP_NO_ERROR;
}

}  // namespace chip
