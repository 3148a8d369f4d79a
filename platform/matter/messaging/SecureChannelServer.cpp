/*
 * Routes unsolicited secure-channel messages to exchange delegates and runs at most one passcode
 * (PASE) handshake at a time. On a secure session, only a StatusReport gets a delegate, the
 * session closer. On the unsecured session, a PBKDFParamRequest goes to pase_ when a window is
 * open and no handshake runs, or else to a canned StatusAnswer. Sigma1 goes to the plugged-in CASE
 * responder. PaseExchange reserves a session id, arms a handshake deadline, feeds each message to
 * PASESession and activates the session on success. EndPase is the shared teardown and counts
 * failures toward closing the window.
 */
#include "SecureChannelServer.h"

#include <cstring>

#include "lib/support/CodeUtils.h"
#include "lib/support/logging.h"

namespace chip {

namespace {

using Messaging::ExchangeContext;
using SecureChannel::GeneralCode;
using SecureChannel::ProtocolCode;
using SecureChannel::StatusReport;

// Every canned answer names the secure-channel protocol; only a Busy one also carries the
// kBusyWaitMs wait, so the peer knows when to retry.
StatusReport Report(GeneralCode general, ProtocolCode code) {
  StatusReport report;
  report.general = general;
  report.protocol = Protocols::kSecureChannel;
  report.code = code;
  if (general == GeneralCode::Busy) {
    report.has_busy_wait = true;
    report.busy_wait_ms = kBusyWaitMs;
  }
  return report;
}

}  // namespace

// The three canned answers are built once here and reused for every refused exchange, since each
// StatusAnswer only ever sends its own fixed report.
SecureChannelServer::SecureChannelServer()
    : busy_(Report(GeneralCode::Busy, ProtocolCode::Busy)),
      refused_(Report(GeneralCode::Failure, ProtocolCode::InvalidParameter)),
      no_case_(Report(GeneralCode::Failure, ProtocolCode::NoSharedTrustRoots)) {}

// Init must run before any message arrives, because the message paths use exchanges_ and layer_ as
// set here. The registration's own result is returned.
CHIP_ERROR SecureChannelServer::Init(Messaging::ExchangeManagerImpl& exchanges, System::Layer& layer) {
  exchanges_ = &exchanges;
  layer_ = &layer;
  return exchanges.RegisterUnsolicitedMessageHandlerForProtocol(Protocols::kSecureChannel, this);
}

void SecureChannelServer::Shutdown() {
  // A null exchanges_ means Init never ran or Shutdown already did, so calling Shutdown a second
  // time does nothing.
  if (exchanges_ == nullptr) return;
  // Passing false ends a handshake under way without counting it against the window.
  EndPase(false);
  (void)exchanges_->UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::kSecureChannel);
  exchanges_ = nullptr;
}

void SecureChannelServer::OpenCommissioningWindow(const PasscodeSetup& setup) {
  // Only the pointer is kept, so the caller's setup must outlive the window. Each opening starts
  // the failure count again from zero.
  setup_ = &setup;
  failed_attempts_ = 0;
}

void SecureChannelServer::CloseCommissioningWindow() {
  // The handshake is torn down while setup_ is still set, then the window closes; this ending is
  // not counted as a failure.
  EndPase(false);
  setup_ = nullptr;
}

CHIP_ERROR SecureChannelServer::OnUnsolicitedMessageReceived(const PayloadHeader& header,
                                                             const Messaging::SessionInfo& session,
                                                             Messaging::ExchangeDelegate*& delegate) {
  // Null means no exchange opens and the message is dropped; the default case below relies on this
  // starting value.
  delegate = nullptr;
  // A nonzero local session id means the message came in on an established secure session rather
  // than the unsecured one.
  if (session.local_session_id != 0) {
    // On a secure session only a StatusReport (CloseSession) starts anything.
    if (header.opcode == SecureChannel::kOpcodeStatusReport) delegate = &closer_;
    return CHIP_NO_ERROR;
  }
  switch (header.opcode) {
    case PaseOpcode::kPBKDFParamRequest:
      if (setup_ == nullptr) {
        ChipLogError(SecureChannel, "a passcode session while no commissioning window is open: refused");
        delegate = &refused_;
      } else if (pase_.exchange != nullptr) {
        ChipLogError(SecureChannel, "a second passcode session while one is under way: answered Busy");
        delegate = &busy_;
      } else {
        delegate = &pase_;
      }
      break;
    case SecureChannelOpcode::kSigma1:
      if (case_responder_ == nullptr) {
        ChipLogError(SecureChannel, "CASE before the node has operational credentials: refused");
        delegate = &no_case_;
      } else {
        delegate = case_responder_->OnSigma1(session);
        // A null delegate from the responder means it cannot take a handshake now, so the peer is
        // told Busy rather than ignored.
        if (delegate == nullptr) delegate = &busy_;
      }
      break;
    default:
      ChipLogError(SecureChannel, "secure channel opcode 0x%02x opens no exchange: dropped", header.opcode);
      break;
  }
  return CHIP_NO_ERROR;
}

void SecureChannelServer::EndPase(bool failed) {
  // The deadline is cancelled first so it cannot fire into a handshake that is already being torn
  // down.
  if (layer_ != nullptr) layer_->CancelTimer(OnHandshakeTimeout, this);
  if (ExchangeContext* exchange = pase_.exchange) {
    // The member is cleared before Close, so if Close calls back into OnExchangeClosing, the
    // nested EndPase finds no exchange left to close.
    pase_.exchange = nullptr;
    exchange->Close();
  }
  // A nonzero id is a reserved slot not yet handed over. Establish zeroes it on success, so only
  // unfinished handshakes release their slot here.
  if (pase_.local_session_id != 0) {
    exchanges_->sessions().ReleaseSession(pase_.local_session_id);
    pase_.local_session_id = 0;
  }
  pase_.session.Clear();
  if (!failed) return;
  failed_attempts_++;
  // Example: with kMaxFailedPaseAttempts 20, the 20th failure closes the window. Nothing else here
  // resets the count; only OpenCommissioningWindow does.
  if (failed_attempts_ >= kMaxFailedPaseAttempts && setup_ != nullptr) {
    ChipLogError(SecureChannel, "%u failed passcode sessions: the commissioning window closes", failed_attempts_);
    setup_ = nullptr;
    if (observer_ != nullptr) observer_->OnCommissioningWindowClosed();
  }
}

void SecureChannelServer::OnHandshakeTimeout(System::Layer*, void* self) {
  ChipLogError(SecureChannel, "a passcode session took longer than %u s: it ends",
               static_cast<unsigned>(kPaseHandshakeTimeoutMs / 1000));
  // self is the server that Start passed to StartTimer. A timeout ends the handshake without
  // counting it as a failed attempt.
  static_cast<SecureChannelServer*>(self)->EndPase(false);
}

// ---- StatusAnswer

CHIP_ERROR SecureChannelServer::StatusAnswer::OnMessageReceived(ExchangeContext* exchange, const PayloadHeader&,
                                                                ByteSpan) {
  uint8_t buffer[SecureChannel::kStatusReportBytes + 2];
  // Only the encoded length is sent. The exchange is closed whether or not the send worked, and
  // the send's error is returned.
  const size_t size = report_.encode(buffer, sizeof buffer);
  const CHIP_ERROR err = exchange->SendMessage(Protocols::kSecureChannel, SecureChannel::kOpcodeStatusReport,
                                               ByteSpan(buffer, size), Messaging::SendFlags::kNone);
  exchange->Close();
  return err;
}

// ---- PaseExchange

CHIP_ERROR SecureChannelServer::PaseExchange::Start(ExchangeContext* new_exchange) {
  // The id is reserved before the handshake begins; 0 means no free slot, and the caller then
  // answers Busy.
  const uint16_t id = server_.exchanges_->sessions().ReserveSecureSession();
  if (id == 0) return CHIP_ERROR_NO_MEMORY;
  const CHIP_ERROR err = session.Init(*server_.setup_, id);
  if (!err.IsSuccess()) {
    // A failed Init gives the reserved id back so the slot is not left reserved.
    server_.exchanges_->sessions().ReleaseSession(id);
    return err;
  }
  exchange = new_exchange;
  local_session_id = id;
  // The handshake's own deadline covers every step.
  exchange->SetResponseTimeout(0);
  // The timer's context is the server, matching both the cast in OnHandshakeTimeout and EndPase's
  // CancelTimer(OnHandshakeTimeout, this).
  return server_.layer_->StartTimer(System::Clock::Timeout(kPaseHandshakeTimeoutMs), OnHandshakeTimeout, &server_);
}

CHIP_ERROR SecureChannelServer::PaseExchange::OnMessageReceived(ExchangeContext* from, const PayloadHeader& header,
                                                                ByteSpan payload) {
  // The first message, the PBKDFParamRequest, finds no exchange bound yet; Start binds this one.
  if (exchange == nullptr) {
    const CHIP_ERROR started = Start(from);
    if (!started.IsSuccess()) {
      ChipLogError(SecureChannel, "no room for a passcode session (0x%x): answered Busy",
                   static_cast<unsigned>(started.AsInteger()));
      exchange = nullptr;
      // busy_ sends its Busy report and closes the exchange itself.
      return server_.busy_.OnMessageReceived(from, header, payload);
    }
  }
  // A StatusReport from the commissioner ends the handshake and counts as a failed attempt.
  if (header.opcode == SecureChannel::kOpcodeStatusReport) {
    ChipLogError(SecureChannel, "the commissioner ended the passcode session");
    server_.EndPase(true);
    return CHIP_NO_ERROR;
  }
  uint8_t answer_opcode = 0;
  MutableByteSpan answer(server_.answer_);
  const CHIP_ERROR err = session.HandleMessage(header.opcode, payload, answer_opcode, answer);
  // The exchange's last message, whether an error or the step that establishes the session, is
  // sent without expecting a response, so the exchange does not wait for a reply.
  const bool last = !err.IsSuccess() || session.state() == PASESession::State::kEstablished;
  // answer starts as the whole answer_ buffer; a zero-length answer after HandleMessage means
  // there is nothing to send.
  if (answer.size() != 0) {
    const CHIP_ERROR sent = exchange->SendMessage(Protocols::kSecureChannel, answer_opcode, answer,
                                                  last ? Messaging::SendFlags::kNone : Messaging::SendFlags::kExpectResponse);
    if (!sent.IsSuccess()) ChipLogError(SecureChannel, "a passcode session's answer could not be sent");
  }
  // Whatever answer there was has already gone out before EndPase closes the exchange.
  if (!err.IsSuccess()) {
    ChipLogError(SecureChannel, "a passcode session failed (0x%x)", static_cast<unsigned>(err.AsInteger()));
    server_.EndPase(true);
    return err;
  }
  if (last) {
    const CHIP_ERROR established = Establish();
    // After a successful Establish, local_session_id is already 0, so EndPase cleans up without
    // releasing the new session. A failed Establish counts as a failed attempt.
    server_.EndPase(!established.IsSuccess());
    return established;
  }
  return CHIP_NO_ERROR;
}

CHIP_ERROR SecureChannelServer::PaseExchange::Establish() {
  SessionKeys keys;
  SessionHandle unsecured;
  SecureSessionParams params;
  ReturnErrorOnFailure(session.GetSessionKeys(keys));
  // The peer's address is taken from the unsecured session this exchange runs on; without it the
  // session cannot be opened.
  if (!server_.exchanges_->SessionOf(exchange, unsecured) ||
      !server_.exchanges_->sessions().PeerAddressOf(unsecured, params.peer_address)) {
    return CHIP_ERROR_INCORRECT_STATE;
  }
  params.peer_session_id = session.peer_session_id();
  params.auth_mode = Access::AuthMode::kPase;
  std::memcpy(params.i2r, keys.i2r, sizeof params.i2r);
  std::memcpy(params.r2i, keys.r2i, sizeof params.r2i);
  std::memcpy(params.attestation_challenge, keys.attestation_challenge, sizeof params.attestation_challenge);
  const PeerSessionParameters& peer = session.peer_parameters();
  params.peer_mrp = Messaging::ReliableMessageConfig{peer.idle_retrans_ms, peer.active_retrans_ms,
                                                     peer.active_threshold_ms};
  const CHIP_ERROR err = server_.exchanges_->sessions().ActivateSecureSession(local_session_id, params);
  // The key copies in params are wiped once the session manager holds its own.
  std::memset(params.i2r, 0, sizeof params.i2r);
  std::memset(params.r2i, 0, sizeof params.r2i);
  if (!err.IsSuccess()) return err;
  const uint16_t id = local_session_id;
  local_session_id = 0;  // the session is the session manager's now
  ChipLogProgress(SecureChannel, "passcode session %u established", id);
  // The observer hears the id only once the session is active and owned by the session manager.
  if (server_.observer_ != nullptr) server_.observer_->OnPaseSessionEstablished(id);
  return CHIP_NO_ERROR;
}

void SecureChannelServer::PaseExchange::OnExchangeClosing(ExchangeContext*) {
  // The exchange is gone already (the commissioner stopped acknowledging).
  exchange = nullptr;
  server_.EndPase(false);
}

// ---- SessionCloser

CHIP_ERROR SecureChannelServer::SessionCloser::OnMessageReceived(ExchangeContext* exchange, const PayloadHeader&,
                                                                 ByteSpan payload) {
  StatusReport report;
  SessionHandle session;
  // The session closes only if the payload decodes as a StatusReport, its code is CloseSession,
  // and the exchange still resolves to a session.
  const bool close = report.decode(payload.data(), payload.size()) && report.code == ProtocolCode::CloseSession &&
                     server_.exchanges_->SessionOf(exchange, session);
  // The acknowledgement leaves before the session goes.
  exchange->Close();
  if (close) {
    ChipLogProgress(SecureChannel, "the peer closed session %u", session.id);
    // Release notifies the registered release delegates of this id.
    server_.exchanges_->sessions().ReleaseSession(session.id);
  }
  return CHIP_NO_ERROR;
}

}  // namespace chip
