// The seam between the message layer and the protocols above it (the secure
// channel's session establishment, the Interaction Model): exchanges, the
// handlers that answer them, and what a handler knows of the session.
//
// An exchange is one conversation (request, answers, acknowledgements) named
// by its exchange ID and its initiator. The exchange manager owns every
// exchange: it decrypts, drops duplicates, acknowledges (piggybacked on the
// next message of the exchange or standalone within 200 ms), retransmits
// what it sends reliably, and frees the exchange after Close() once nothing
// is waiting for an acknowledgement any more.
//
// Context: the Matter thread, under the stack lock, for every call in both
// directions. Payloads passed in are valid during the call only; payloads
// passed out are copied before the call returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "access/AccessControl.h"
#include "lib/core/CHIPError.h"
#include "lib/core/DataModelTypes.h"
#include "lib/support/Span.h"
#include "message_header.h"

namespace chip {
namespace Messaging {

constexpr size_t kAttestationChallengeBytes = 16;

// What the protocols above learn of the session a message came on.
struct SessionInfo {
  // 0: the unsecured session (session establishment only).
  uint16_t local_session_id = 0;
  // Fabric, auth mode (kPase or kCase; kNone on the unsecured session),
  // the peer's node ID and CATs on CASE.
  Access::SubjectDescriptor subject;
  // PASE and CASE: the challenge both sides derived with the session keys
  // (attestation and CSR signatures cover it).
  uint8_t attestation_challenge[kAttestationChallengeBytes] = {};

  bool is_pase() const { return subject.auth_mode == Access::AuthMode::kPase; }
  bool is_case() const { return subject.auth_mode == Access::AuthMode::kCase; }
};

enum class SendFlags : uint8_t {
  kNone = 0,
  // A response is due: the exchange starts its response timer, and the
  // delegate hears OnResponseTimeout if nothing comes.
  kExpectResponse = 1,
};

class ExchangeContext;

class ExchangeDelegate {
 public:
  virtual ~ExchangeDelegate() = default;
  // A new message of the exchange (decrypted, not a duplicate; its
  // acknowledgement is the exchange's business).
  virtual CHIP_ERROR OnMessageReceived(ExchangeContext* exchange, const PayloadHeader& header, ByteSpan payload) = 0;
  // Nothing came within the response timeout after a kExpectResponse send.
  // The exchange is closed after this call.
  virtual void OnResponseTimeout(ExchangeContext* exchange) = 0;
  // The exchange is going away (closed, its session released, or the peer
  // never acknowledged); the delegate is not called for it again.
  virtual void OnExchangeClosing(ExchangeContext* exchange) { (void)exchange; }
};

class ExchangeContext {
 public:
  // Sends one message of the exchange, reliably (the R flag) and with any
  // pending acknowledgement piggybacked. The payload is copied. Fails with
  // CHIP_ERROR_BUFFER_TOO_SMALL if the message would not fit one datagram,
  // CHIP_ERROR_INCORRECT_STATE once the exchange is closed.
  virtual CHIP_ERROR SendMessage(uint16_t protocol_id, uint8_t opcode, ByteSpan payload, SendFlags flags) = 0;
  virtual const SessionInfo& GetSessionInfo() const = 0;
  virtual uint16_t GetExchangeId() const = 0;
  virtual bool IsInitiator() const = 0;
  // The timeout of the next kExpectResponse send, in milliseconds (0: none).
  virtual void SetResponseTimeout(uint32_t timeout_ms) = 0;
  virtual void SetDelegate(ExchangeDelegate* delegate) = 0;
  // The delegate is done with the exchange; the manager frees it once no
  // acknowledgement is pending either way.
  virtual void Close() = 0;

 protected:
  ~ExchangeContext() = default;
};

class UnsolicitedMessageHandler {
 public:
  virtual ~UnsolicitedMessageHandler() = default;
  // The first message of an exchange the peer started on this handler's
  // protocol. Set `delegate` to the handler of the new exchange, which then
  // receives this message through OnMessageReceived; leaving it null drops
  // the message (acknowledged, not answered).
  virtual CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader& header, const SessionInfo& session,
                                                  ExchangeDelegate*& delegate) = 0;
};

class ExchangeManager {
 public:
  virtual ~ExchangeManager() = default;
  // One handler per protocol ID; registering a second is CHIP_ERROR_INCORRECT_STATE.
  virtual CHIP_ERROR RegisterUnsolicitedMessageHandlerForProtocol(uint16_t protocol_id,
                                                                  UnsolicitedMessageHandler* handler) = 0;
  virtual CHIP_ERROR UnregisterUnsolicitedMessageHandlerForProtocol(uint16_t protocol_id) = 0;
  // An exchange this node starts, on an established secure session (a
  // subscription's reports). Null when the session is gone or no exchange
  // is free.
  virtual ExchangeContext* NewContext(uint16_t local_session_id, ExchangeDelegate* delegate) = 0;
};

// The session table's operations that the data model's clusters need.
class SessionControl {
 public:
  virtual ~SessionControl() = default;
  // AddNOC: the PASE session it came on now belongs to the new fabric.
  virtual void BindSessionToFabric(uint16_t local_session_id, FabricIndex fabric_index) = 0;
  // CommissioningComplete or an expired fail-safe: every PASE session goes,
  // after the message being sent now has left.
  virtual void ExpirePaseSessions() = 0;
  // RemoveFabric: the fabric's sessions go, after the response has left.
  virtual void ExpireSessionsOfFabric(FabricIndex fabric_index) = 0;
};

// Told when a secure session ends (subscriptions end with it).
class SessionReleaseDelegate {
 public:
  virtual ~SessionReleaseDelegate() = default;
  virtual void OnSessionReleased(uint16_t local_session_id) = 0;
};

}  // namespace Messaging
}  // namespace chip
