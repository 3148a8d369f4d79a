/*
 * Answers the PASE commissioning handshake (SPAKE2+ as verifier) one message at a time.
 * HandleMessage checks each opcode against state_ and passes PBKDFParamRequest, Pake1 and Pake3 to
 * their handlers in that order. Any error goes through Fail, which clears the SPAKE2+ and hash
 * state and writes a StatusReport InvalidParameter. HandleParamRequest hashes both parameter
 * messages into the SPAKE2+ context and loads the verifier from setup_. HandlePake1 then answers
 * with Y and the confirmation, and HandlePake3 checks the commissioner's confirmation and derives
 * keys_. Init must run first, and the PasscodeSetup must outlive the exchange.
 */
#include "PASESession.h"

#include <cstring>

#include "lib/core/TLV.h"
#include "lib/support/CodeUtils.h"
#include "status_report.h"

namespace chip {

namespace {

using TLV::ContextTag;
using TLV::TLVReader;
using TLV::TLVType;
using TLV::TLVWriter;

// Opens the SPAKE2+ context hash. It is added without its terminating NUL.
constexpr char kContextPrefix[] = "CHIP PAKE V1 Commissioning";
constexpr size_t kConfirmBytes = Crypto::kSHA256_Hash_Length;

using SessionMessages::EnterMessage;
using SessionMessages::ReadFixedBytes;
using SessionMessages::ReadSessionParameters;

}  // namespace

CHIP_ERROR DeriveSessionKeys(const uint8_t (&ke)[kSessionKeyBytes], SessionKeys& keys) {
  // The SPAKE2+ Ke is the input key and the salt is empty, unlike CASE, which salts with the IPK
  // and transcript hash.
  return SessionMessages::DeriveSessionKeys(ByteSpan(ke), ByteSpan(), keys);
}

CHIP_ERROR PASESession::Init(const PasscodeSetup& setup, uint16_t local_session_id) {
  Clear();
  VerifyOrReturnError(local_session_id != 0, CHIP_ERROR_INVALID_ARGUMENT);
  // Iteration count and salt length must fall within the SPAKE2+ limits, because
  // HandleParamRequest sends both unchanged to the commissioner.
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
  keys.CopyFrom(keys_);
  return CHIP_NO_ERROR;
}

CHIP_ERROR PASESession::Fail(CHIP_ERROR why, uint8_t& answer_opcode, MutableByteSpan& answer) {
  // setup_ and the session IDs stay as they are, but kFailed still makes HandleMessage refuse
  // every later message.
  spake_.Clear();
  context_.Clear();
  state_ = State::kFailed;
  answer_opcode = PaseOpcode::kStatusReport;
  SessionMessages::WriteStatusFailure(SecureChannel::ProtocolCode::InvalidParameter, answer);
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
    // Fail is used only to drop the SPAKE2+ state. The answer it writes is then emptied, and the
    // caller gets CHIP_ERROR_INCORRECT_STATE rather than the internal code.
    Fail(CHIP_ERROR_INTERNAL, answer_opcode, answer);
    answer.reduce_size(0);
    return CHIP_ERROR_INCORRECT_STATE;
  }
  // An opcode that does not fit the current state keeps this default and is answered with a
  // StatusReport failure.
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
  // Only passcode ID 0 is accepted; any other fails the session with InvalidParameter.
  VerifyOrReturnError(passcode_id == 0, CHIP_ERROR_INVALID_ARGUMENT);  // the default passcode only
  ReturnErrorOnFailure(r.Next(ContextTag(4)));
  ReturnErrorOnFailure(r.Get(has_pbkdf_parameters));
  // Tag 5, the session parameters, is optional, so both a following element and a clean end of the
  // structure are accepted here.
  CHIP_ERROR err = r.Next();
  if (err == CHIP_NO_ERROR && r.GetTag() == ContextTag(5)) {
    ReturnErrorOnFailure(ReadSessionParameters(r, peer_parameters_));
  } else if (err != CHIP_END_OF_TLV && err != CHIP_NO_ERROR) {
    return err;
  }
  ReturnErrorOnFailure(r.ExitContainer(outer));

  uint8_t responder_random[kPBKDFParamRandomBytes];
  ReturnErrorOnFailure(Crypto::DRBG_get_bytes(responder_random, sizeof responder_random));
  TLVWriter w;
  w.Init(answer);
  TLVType message, pbkdf;
  ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, message));
  // Echoes the initiator's random at tag 1, then our own random, session ID and PBKDF parameters.
  ReturnErrorOnFailure(w.Put(ContextTag(1), initiator_random));
  ReturnErrorOnFailure(w.Put(ContextTag(2), ByteSpan(responder_random)));
  ReturnErrorOnFailure(w.Put(ContextTag(3), local_session_id_));
  // The parameters always: a commissioner cannot go on without them.
  ReturnErrorOnFailure(w.StartContainer(ContextTag(4), TLV::kTLVType_Structure, pbkdf));
  ReturnErrorOnFailure(w.Put(ContextTag(1), setup_->iterations));
  ReturnErrorOnFailure(w.Put(ContextTag(2), ByteSpan(setup_->salt, setup_->salt_length)));
  ReturnErrorOnFailure(w.EndContainer(pbkdf));
  ReturnErrorOnFailure(SessionMessages::WriteSessionParameters(w, 5));
  ReturnErrorOnFailure(w.EndContainer(message));
  ReturnErrorOnFailure(w.Finalize());
  answer.reduce_size(w.GetLengthWritten());

  // The context: both parameter messages as they crossed the wire.
  uint8_t context[Crypto::kSHA256_Hash_Length];
  MutableByteSpan context_span(context);
  ReturnErrorOnFailure(context_.Begin());
  // The context hash covers the prefix, the request as received and the response as written. The
  // commissioner hashes the same bytes, so any change to the response after this point breaks the
  // handshake.
  ReturnErrorOnFailure(context_.AddData(ByteSpan(reinterpret_cast<const uint8_t*>(kContextPrefix), sizeof kContextPrefix - 1)));
  ReturnErrorOnFailure(context_.AddData(payload));
  ReturnErrorOnFailure(context_.AddData(ByteSpan(answer.data(), answer.size())));
  ReturnErrorOnFailure(context_.Finish(context_span));
  ReturnErrorOnFailure(spake_.Init(context, sizeof context));
  // No identities are given; the verifier takes w0 and L from setup_ only.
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
  // X must be exactly one P-256 point long.
  ReturnErrorOnFailure(ReadFixedBytes(r, 1, Crypto::kP256_Point_Length, x));
  ReturnErrorOnFailure(r.ExitContainer(outer));

  uint8_t y[Crypto::kP256_Point_Length];
  size_t y_length = sizeof y;
  ReturnErrorOnFailure(spake_.ComputeRoundOne(x.data(), x.size(), y, &y_length));  // X checked on the curve
  uint8_t confirm[kConfirmBytes];
  size_t confirm_length = sizeof confirm;
  // The second round also uses X and produces our confirmation value, sent with Y in Pake2.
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
  // The commissioner's confirmation must be exactly one SHA-256 hash long.
  ReturnErrorOnFailure(ReadFixedBytes(r, 1, kConfirmBytes, confirm));
  ReturnErrorOnFailure(r.ExitContainer(outer));
  // A wrong passcode shows here.
  ReturnErrorOnFailure(spake_.KeyConfirm(confirm.data(), confirm.size()));
  uint8_t ke[kSessionKeyBytes];
  size_t ke_length = sizeof ke;
  ReturnErrorOnFailure(spake_.GetKeys(ke, &ke_length));
  // Ke must fill the buffer exactly, because DeriveSessionKeys takes a fixed-size array.
  VerifyOrReturnError(ke_length == sizeof ke, CHIP_ERROR_INTERNAL);
  const CHIP_ERROR derived = DeriveSessionKeys(ke, keys_);
  // Ke is wiped before the derive result is checked, so it is cleared on both the success and the
  // failure path.
  std::memset(ke, 0, sizeof ke);
  ReturnErrorOnFailure(derived);
  spake_.Clear();

  ReturnErrorOnFailure(SessionMessages::WriteStatusSuccess(answer));
  state_ = State::kEstablished;
  return CHIP_NO_ERROR;
}

}  // namespace chip
