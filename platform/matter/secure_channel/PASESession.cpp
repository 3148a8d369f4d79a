#include "PASESession.h"

#include <cstring>
#include <initializer_list>

#include "lib/core/TLV.h"
#include "lib/support/CodeUtils.h"
#include "status_report.h"

namespace chip {

namespace {

using TLV::ContextTag;
using TLV::TLVReader;
using TLV::TLVType;
using TLV::TLVWriter;

constexpr char kContextPrefix[] = "CHIP PAKE V1 Commissioning";
constexpr char kSessionKeysInfo[] = "SessionKeys";
constexpr size_t kConfirmBytes = Crypto::kSHA256_Hash_Length;

// Enters the message's anonymous structure.
CHIP_ERROR EnterMessage(TLVReader& r, ByteSpan payload, TLVType& outer) {
  r.Init(payload);
  ReturnErrorOnFailure(r.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
  return r.EnterContainer(outer);
}

// The byte string at `tag`, exactly `size` bytes.
CHIP_ERROR ReadFixedBytes(TLVReader& r, uint8_t tag, size_t size, ByteSpan& value) {
  ReturnErrorOnFailure(r.Next(TLV::kTLVType_ByteString, ContextTag(tag)));
  ReturnErrorOnFailure(r.Get(value));
  return value.size() == size ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_ARGUMENT;
}

// The session parameters' structure (the reader on it): MRP intervals;
// other fields skipped.
CHIP_ERROR ReadSessionParameters(TLVReader& r, PeerSessionParameters& params) {
  TLVType outer;
  ReturnErrorOnFailure(r.EnterContainer(outer));
  CHIP_ERROR err;
  while ((err = r.Next()) == CHIP_NO_ERROR) {
    if (!TLV::IsContextTag(r.GetTag())) continue;
    switch (TLV::TagNumFromTag(r.GetTag())) {
      case 1:
        ReturnErrorOnFailure(r.Get(params.idle_retrans_ms));
        break;
      case 2:
        ReturnErrorOnFailure(r.Get(params.active_retrans_ms));
        break;
      case 3:
        ReturnErrorOnFailure(r.Get(params.active_threshold_ms));
        break;
      default:
        break;
    }
  }
  if (err != CHIP_END_OF_TLV) return err;
  return r.ExitContainer(outer);
}

CHIP_ERROR WriteStatusFailure(MutableByteSpan& answer) {
  SecureChannel::StatusReport report{SecureChannel::GeneralCode::Failure, 0, SecureChannel::ProtocolCode::InvalidParameter};
  const size_t size = report.encode(answer.data(), answer.size());
  if (size == 0) return CHIP_ERROR_BUFFER_TOO_SMALL;
  answer.reduce_size(size);
  return CHIP_NO_ERROR;
}

}  // namespace

// Keys leave no copy behind.
void SessionKeys::Wipe() {
  for (uint8_t* key : {i2r, r2i, attestation_challenge}) {
    volatile uint8_t* p = key;
    for (size_t i = 0; i < kSessionKeyBytes; i++) p[i] = 0;
  }
}

CHIP_ERROR DeriveSessionKeys(const uint8_t (&ke)[kSessionKeyBytes], SessionKeys& keys) {
  uint8_t out[3 * kSessionKeyBytes];
  Crypto::HKDF_sha hkdf;
  ReturnErrorOnFailure(hkdf.HKDF_SHA256(ke, sizeof ke, nullptr, 0, reinterpret_cast<const uint8_t*>(kSessionKeysInfo),
                                        sizeof kSessionKeysInfo - 1, out, sizeof out));
  std::memcpy(keys.i2r, out, kSessionKeyBytes);
  std::memcpy(keys.r2i, out + kSessionKeyBytes, kSessionKeyBytes);
  std::memcpy(keys.attestation_challenge, out + 2 * kSessionKeyBytes, kSessionKeyBytes);
  std::memset(out, 0, sizeof out);
  return CHIP_NO_ERROR;
}

CHIP_ERROR PASESession::Init(const PasscodeSetup& setup, uint16_t local_session_id) {
  Clear();
  VerifyOrReturnError(local_session_id != 0, CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(setup.iterations >= Crypto::kSpake2p_Min_PBKDF_Iterations &&
                          setup.iterations <= Crypto::kSpake2p_Max_PBKDF_Iterations &&
                          setup.salt_length >= Crypto::kSpake2p_Min_PBKDF_Salt_Length &&
                          setup.salt_length <= Crypto::kSpake2p_Max_PBKDF_Salt_Length,
                      CHIP_ERROR_INVALID_ARGUMENT);
  setup_ = &setup;
  local_session_id_ = local_session_id;
  state_ = State::kWaitingForParamRequest;
  return CHIP_NO_ERROR;
}

void PASESession::Clear() {
  spake_.Clear();
  context_.Clear();
  keys_.Wipe();
  state_ = State::kFailed;
  setup_ = nullptr;
  peer_session_id_ = 0;
  peer_parameters_ = {};
}

CHIP_ERROR PASESession::GetSessionKeys(SessionKeys& keys) const {
  VerifyOrReturnError(state_ == State::kEstablished, CHIP_ERROR_INCORRECT_STATE);
  std::memcpy(keys.i2r, keys_.i2r, kSessionKeyBytes);
  std::memcpy(keys.r2i, keys_.r2i, kSessionKeyBytes);
  std::memcpy(keys.attestation_challenge, keys_.attestation_challenge, kSessionKeyBytes);
  return CHIP_NO_ERROR;
}

CHIP_ERROR PASESession::Fail(CHIP_ERROR why, uint8_t& answer_opcode, MutableByteSpan& answer) {
  spake_.Clear();
  context_.Clear();
  state_ = State::kFailed;
  answer_opcode = PaseOpcode::kStatusReport;
  if (!WriteStatusFailure(answer).IsSuccess()) answer.reduce_size(0);
  return why;
}

CHIP_ERROR PASESession::HandleMessage(uint8_t opcode, ByteSpan payload, uint8_t& answer_opcode,
                                      MutableByteSpan& answer) {
  if (state_ == State::kFailed || state_ == State::kEstablished) {
    answer.reduce_size(0);
    return CHIP_ERROR_INCORRECT_STATE;
  }
  // The commissioner gave up: nothing to answer.
  if (opcode == PaseOpcode::kStatusReport) {
    Fail(CHIP_ERROR_INTERNAL, answer_opcode, answer);
    answer.reduce_size(0);
    return CHIP_ERROR_INCORRECT_STATE;
  }
  CHIP_ERROR err = CHIP_ERROR_INVALID_ARGUMENT;
  if (state_ == State::kWaitingForParamRequest && opcode == PaseOpcode::kPBKDFParamRequest) {
    answer_opcode = PaseOpcode::kPBKDFParamResponse;
    err = HandleParamRequest(payload, answer);
  } else if (state_ == State::kWaitingForPake1 && opcode == PaseOpcode::kPake1) {
    answer_opcode = PaseOpcode::kPake2;
    err = HandlePake1(payload, answer);
  } else if (state_ == State::kWaitingForPake3 && opcode == PaseOpcode::kPake3) {
    answer_opcode = PaseOpcode::kStatusReport;
    err = HandlePake3(payload, answer);
  }
  return err.IsSuccess() ? err : Fail(err, answer_opcode, answer);
}

CHIP_ERROR PASESession::HandleParamRequest(ByteSpan payload, MutableByteSpan& answer) {
  TLVReader r;
  TLVType outer;
  ByteSpan initiator_random;
  uint16_t passcode_id = 0;
  bool has_pbkdf_parameters = false;
  ReturnErrorOnFailure(EnterMessage(r, payload, outer));
  ReturnErrorOnFailure(ReadFixedBytes(r, 1, kPBKDFParamRandomBytes, initiator_random));
  ReturnErrorOnFailure(r.Next(ContextTag(2)));
  ReturnErrorOnFailure(r.Get(peer_session_id_));
  ReturnErrorOnFailure(r.Next(ContextTag(3)));
  ReturnErrorOnFailure(r.Get(passcode_id));
  VerifyOrReturnError(passcode_id == 0, CHIP_ERROR_INVALID_ARGUMENT);  // the default passcode only
  ReturnErrorOnFailure(r.Next(ContextTag(4)));
  ReturnErrorOnFailure(r.Get(has_pbkdf_parameters));
  CHIP_ERROR err = r.Next();
  if (err == CHIP_NO_ERROR && r.GetTag() == ContextTag(5)) {
    VerifyOrReturnError(r.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    ReturnErrorOnFailure(ReadSessionParameters(r, peer_parameters_));
  } else if (err != CHIP_END_OF_TLV && err != CHIP_NO_ERROR) {
    return err;
  }
  ReturnErrorOnFailure(r.ExitContainer(outer));

  uint8_t responder_random[kPBKDFParamRandomBytes];
  ReturnErrorOnFailure(Crypto::DRBG_get_bytes(responder_random, sizeof responder_random));
  TLVWriter w;
  w.Init(answer);
  TLVType message, pbkdf, params;
  ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, message));
  ReturnErrorOnFailure(w.Put(ContextTag(1), initiator_random));
  ReturnErrorOnFailure(w.Put(ContextTag(2), ByteSpan(responder_random)));
  ReturnErrorOnFailure(w.Put(ContextTag(3), local_session_id_));
  // The parameters always: a commissioner cannot go on without them.
  ReturnErrorOnFailure(w.StartContainer(ContextTag(4), TLV::kTLVType_Structure, pbkdf));
  ReturnErrorOnFailure(w.Put(ContextTag(1), setup_->iterations));
  ReturnErrorOnFailure(w.Put(ContextTag(2), ByteSpan(setup_->salt, setup_->salt_length)));
  ReturnErrorOnFailure(w.EndContainer(pbkdf));
  ReturnErrorOnFailure(w.StartContainer(ContextTag(5), TLV::kTLVType_Structure, params));
  const PeerSessionParameters ours;
  ReturnErrorOnFailure(w.Put(ContextTag(1), ours.idle_retrans_ms));
  ReturnErrorOnFailure(w.Put(ContextTag(2), ours.active_retrans_ms));
  ReturnErrorOnFailure(w.Put(ContextTag(3), ours.active_threshold_ms));
  ReturnErrorOnFailure(w.EndContainer(params));
  ReturnErrorOnFailure(w.EndContainer(message));
  ReturnErrorOnFailure(w.Finalize());
  answer.reduce_size(w.GetLengthWritten());

  // The context: both parameter messages as they crossed the wire.
  uint8_t context[Crypto::kSHA256_Hash_Length];
  MutableByteSpan context_span(context);
  ReturnErrorOnFailure(context_.Begin());
  ReturnErrorOnFailure(context_.AddData(ByteSpan(reinterpret_cast<const uint8_t*>(kContextPrefix), sizeof kContextPrefix - 1)));
  ReturnErrorOnFailure(context_.AddData(payload));
  ReturnErrorOnFailure(context_.AddData(ByteSpan(answer.data(), answer.size())));
  ReturnErrorOnFailure(context_.Finish(context_span));
  ReturnErrorOnFailure(spake_.Init(context, sizeof context));
  ReturnErrorOnFailure(spake_.BeginVerifier(nullptr, 0, nullptr, 0, setup_->verifier.mW0, sizeof setup_->verifier.mW0,
                                            setup_->verifier.mL, sizeof setup_->verifier.mL));
  state_ = State::kWaitingForPake1;
  return CHIP_NO_ERROR;
}

CHIP_ERROR PASESession::HandlePake1(ByteSpan payload, MutableByteSpan& answer) {
  TLVReader r;
  TLVType outer;
  ByteSpan x;
  ReturnErrorOnFailure(EnterMessage(r, payload, outer));
  ReturnErrorOnFailure(ReadFixedBytes(r, 1, Crypto::kP256_Point_Length, x));
  ReturnErrorOnFailure(r.ExitContainer(outer));

  uint8_t y[Crypto::kP256_Point_Length];
  size_t y_length = sizeof y;
  ReturnErrorOnFailure(spake_.ComputeRoundOne(x.data(), x.size(), y, &y_length));  // X checked on the curve
  uint8_t confirm[kConfirmBytes];
  size_t confirm_length = sizeof confirm;
  ReturnErrorOnFailure(spake_.ComputeRoundTwo(x.data(), x.size(), confirm, &confirm_length));

  TLVWriter w;
  w.Init(answer);
  TLVType message;
  ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, message));
  ReturnErrorOnFailure(w.Put(ContextTag(1), ByteSpan(y, y_length)));
  ReturnErrorOnFailure(w.Put(ContextTag(2), ByteSpan(confirm, confirm_length)));
  ReturnErrorOnFailure(w.EndContainer(message));
  ReturnErrorOnFailure(w.Finalize());
  answer.reduce_size(w.GetLengthWritten());
  state_ = State::kWaitingForPake3;
  return CHIP_NO_ERROR;
}

CHIP_ERROR PASESession::HandlePake3(ByteSpan payload, MutableByteSpan& answer) {
  TLVReader r;
  TLVType outer;
  ByteSpan confirm;
  ReturnErrorOnFailure(EnterMessage(r, payload, outer));
  ReturnErrorOnFailure(ReadFixedBytes(r, 1, kConfirmBytes, confirm));
  ReturnErrorOnFailure(r.ExitContainer(outer));
  // A wrong passcode shows here.
  ReturnErrorOnFailure(spake_.KeyConfirm(confirm.data(), confirm.size()));
  uint8_t ke[kSessionKeyBytes];
  size_t ke_length = sizeof ke;
  ReturnErrorOnFailure(spake_.GetKeys(ke, &ke_length));
  VerifyOrReturnError(ke_length == sizeof ke, CHIP_ERROR_INTERNAL);
  const CHIP_ERROR derived = DeriveSessionKeys(ke, keys_);
  std::memset(ke, 0, sizeof ke);
  ReturnErrorOnFailure(derived);
  spake_.Clear();

  SecureChannel::StatusReport success;
  const size_t size = success.encode(answer.data(), answer.size());
  VerifyOrReturnError(size != 0, CHIP_ERROR_BUFFER_TOO_SMALL);
  answer.reduce_size(size);
  state_ = State::kEstablished;
  return CHIP_NO_ERROR;
}

}  // namespace chip
