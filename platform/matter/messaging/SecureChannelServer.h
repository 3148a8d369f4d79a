// The secure channel's server side (protocol 0): it takes the session
// establishments a commissioner or controller starts on the unsecured
// session and answers with StatusReports where it cannot.
//
//   - PBKDFParamRequest (0x20) starts a passcode session (PASE) while a
//     commissioning window is open: PASESession does the messages, and on
//     success a secure session with auth mode kPase opens. One PASE at a
//     time (another one is answered Busy); a handshake not finished after
//     kPaseHandshakeTimeoutMs ends; after kMaxFailedPaseAttempts failed
//     attempts the window closes.
//   - Sigma1 (0x30) starts CASE, which a CaseResponder handles (the
//     operational credentials' side, plugged in with SetCaseResponder).
//   - A StatusReport CloseSession on a secure session ends that session.
//
// Context: the Matter thread, under the stack lock. No heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExchangeManagerImpl.h"
#include "PASESession.h"
#include "status_report.h"

namespace chip {

namespace SecureChannelOpcode {
constexpr uint8_t kSigma1 = 0x30;
constexpr uint8_t kSigma2 = 0x31;
constexpr uint8_t kSigma3 = 0x32;
constexpr uint8_t kSigma2Resume = 0x33;
}  // namespace SecureChannelOpcode

constexpr uint32_t kPaseHandshakeTimeoutMs = 60000;
constexpr unsigned kMaxFailedPaseAttempts = 20;
// What a Busy answer asks the peer to wait before trying again.
constexpr uint16_t kBusyWaitMs = 1000;

// The CASE responder as the server sees it. Sigma1 opens a new exchange on
// the unsecured session: the responder returns the delegate of that
// exchange, which then receives Sigma1 (and later Sigma3) through
// OnMessageReceived, answers on the exchange, and opens the session with
// SessionManager::ReserveSecureSession and ActivateSecureSession (auth mode
// kCase, the fabric, node IDs and CATs). Null: no handshake can start now,
// and the server answers Busy.
class CaseResponder {
 public:
  virtual ~CaseResponder() = default;
  virtual Messaging::ExchangeDelegate* OnSigma1(const Messaging::SessionInfo& session) = 0;
};

// Told of the commissioning window's and the passcode sessions' fate.
class CommissioningObserver {
 public:
  virtual ~CommissioningObserver() = default;
  virtual void OnPaseSessionEstablished(uint16_t local_session_id) { (void)local_session_id; }
  // After kMaxFailedPaseAttempts failures.
  virtual void OnCommissioningWindowClosed() {}
};

class SecureChannelServer final : public Messaging::UnsolicitedMessageHandler {
 public:
  SecureChannelServer();
  CHIP_ERROR Init(Messaging::ExchangeManagerImpl& exchanges, System::Layer& layer);
  void Shutdown();
  void SetCaseResponder(CaseResponder* responder) { case_responder_ = responder; }
  void SetObserver(CommissioningObserver* observer) { observer_ = observer; }

  // Passcode sessions are taken with this verifier (kept by the caller for
  // as long as the window is open) until the window closes.
  void OpenCommissioningWindow(const PasscodeSetup& setup);
  // Also ends a passcode session under way.
  void CloseCommissioningWindow();
  bool IsCommissioningWindowOpen() const { return setup_ != nullptr; }
  unsigned FailedPaseAttempts() const { return failed_attempts_; }
  bool PaseInProgress() const { return pase_.exchange != nullptr; }

  CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader& header, const Messaging::SessionInfo& session,
                                          Messaging::ExchangeDelegate*& delegate) override;

 private:
  // Answers the exchange's first message with one StatusReport and closes.
  class StatusAnswer final : public Messaging::ExchangeDelegate {
   public:
    explicit StatusAnswer(const SecureChannel::StatusReport& report) : report_(report) {}
    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* exchange, const PayloadHeader& header,
                                 ByteSpan payload) override;
    void OnResponseTimeout(Messaging::ExchangeContext*) override {}

   private:
    SecureChannel::StatusReport report_;
  };

  // The one passcode session under way.
  class PaseExchange final : public Messaging::ExchangeDelegate {
   public:
    explicit PaseExchange(SecureChannelServer& server) : server_(server) {}
    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* exchange, const PayloadHeader& header,
                                 ByteSpan payload) override;
    void OnResponseTimeout(Messaging::ExchangeContext*) override {}
    void OnExchangeClosing(Messaging::ExchangeContext* exchange) override;

    Messaging::ExchangeContext* exchange = nullptr;
    uint16_t local_session_id = 0;
    PASESession session;

   private:
    CHIP_ERROR Start(Messaging::ExchangeContext* exchange);
    CHIP_ERROR Establish();
    SecureChannelServer& server_;
  };

  // A secure session's StatusReport: CloseSession ends it.
  class SessionCloser final : public Messaging::ExchangeDelegate {
   public:
    explicit SessionCloser(SecureChannelServer& server) : server_(server) {}
    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* exchange, const PayloadHeader& header,
                                 ByteSpan payload) override;
    void OnResponseTimeout(Messaging::ExchangeContext*) override {}

   private:
    SecureChannelServer& server_;
  };

  // Ends the passcode session under way; `failed` counts it against the window.
  void EndPase(bool failed);
  static void OnHandshakeTimeout(System::Layer* layer, void* self);

  Messaging::ExchangeManagerImpl* exchanges_ = nullptr;
  System::Layer* layer_ = nullptr;
  CaseResponder* case_responder_ = nullptr;
  CommissioningObserver* observer_ = nullptr;
  const PasscodeSetup* setup_ = nullptr;
  unsigned failed_attempts_ = 0;
  PaseExchange pase_{*this};
  SessionCloser closer_{*this};
  StatusAnswer busy_;
  StatusAnswer refused_;
  StatusAnswer no_case_;
  uint8_t answer_[kMaxPaseMessageBytes] = {};
};

}  // namespace chip
