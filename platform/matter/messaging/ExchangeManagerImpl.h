// The exchange manager: exchanges over the session manager's sessions, the
// unsolicited handlers per protocol, and reliable messaging (MRP).
//
// Exchanges are keyed by (session, exchange ID, who started it). Every
// message we send but a standalone acknowledgement asks for one (R); a
// reliable message from the peer is acknowledged on our next message of
// the exchange or, kStandaloneAckTimeoutMs later, alone. What we sent is
// sent again, the very same bytes, after retransmission_wait_ms() with the
// peer's announced intervals, up to kMaxTransmissions in all; then the
// exchange closes and its delegate hears OnExchangeClosing. A duplicate is
// acknowledged again (when it asked for it) and dropped.
//
// All deadlines of all exchanges share one timer on chip::System::Layer,
// armed for the earliest of them, so the manager takes one timer of the
// system layer's small pool whatever the traffic.
//
// Context: the Matter thread, under the stack lock. Fixed tables: each
// exchange holds the one message it may have in flight.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExchangeDelegate.h"
#include "SessionManager.h"

namespace chip {
namespace Messaging {

constexpr size_t kMaxExchanges = 10;
constexpr size_t kMaxUnsolicitedHandlers = 4;
// Exchanges without an explicit response timeout wait this long for an
// answer after a kExpectResponse send.
constexpr uint32_t kDefaultResponseTimeoutMs = 30000;

class ExchangeManagerImpl;

class ExchangeContextImpl final : public ExchangeContext {
 public:
  CHIP_ERROR SendMessage(uint16_t protocol_id, uint8_t opcode, ByteSpan payload, SendFlags flags) override;
  const SessionInfo& GetSessionInfo() const override;
  uint16_t GetExchangeId() const override { return exchange_id_; }
  bool IsInitiator() const override { return initiator_; }
  void SetResponseTimeout(uint32_t timeout_ms) override { response_timeout_ms_ = timeout_ms; }
  void SetDelegate(ExchangeDelegate* delegate) override { delegate_ = delegate; }
  void Close() override;

  const SessionHandle& session() const { return session_; }
  // Something still needs doing: an acknowledgement either way.
  bool AwaitingAck() const { return in_flight_size_ != 0; }

 private:
  friend class ExchangeManagerImpl;
  static constexpr uint64_t kNever = UINT64_MAX;

  ExchangeManagerImpl* manager_ = nullptr;
  bool in_use_ = false;
  bool closed_ = false;
  bool initiator_ = false;
  uint16_t exchange_id_ = 0;
  SessionHandle session_;
  ExchangeDelegate* delegate_ = nullptr;
  // The peer's reliable message we still owe an acknowledgement.
  bool ack_pending_ = false;
  uint32_t ack_counter_ = 0;
  uint64_t ack_due_ms_ = kNever;
  // Our reliable message that the peer has not acknowledged yet.
  uint8_t in_flight_[kMaxMessageBytes] = {};
  size_t in_flight_size_ = 0;
  uint32_t in_flight_counter_ = 0;
  unsigned transmissions_ = 0;
  uint64_t retransmit_due_ms_ = kNever;
  uint32_t response_timeout_ms_ = kDefaultResponseTimeoutMs;
  uint64_t response_due_ms_ = kNever;
};

class ExchangeManagerImpl final : public ExchangeManager,
                                  public SessionMessageDelegate,
                                  public SessionReleaseDelegate {
 public:
  CHIP_ERROR Init(SessionManager& sessions, System::Layer& layer, System::Clock::ClockBase& clock);
  void Shutdown();

  // ExchangeManager
  CHIP_ERROR RegisterUnsolicitedMessageHandlerForProtocol(uint16_t protocol_id,
                                                          UnsolicitedMessageHandler* handler) override;
  CHIP_ERROR UnregisterUnsolicitedMessageHandlerForProtocol(uint16_t protocol_id) override;
  ExchangeContext* NewContext(uint16_t local_session_id, ExchangeDelegate* delegate) override;

  // SessionMessageDelegate
  void OnMessageReceived(const ReceivedMessage& message) override;
  // SessionReleaseDelegate: the session's exchanges close.
  void OnSessionReleased(uint16_t local_session_id) override;

  SessionManager& sessions() { return *sessions_; }
  // The session of one of our exchanges (false for an exchange not ours or
  // no longer in use).
  bool SessionOf(const ExchangeContext* exchange, SessionHandle& session) const;
  size_t ExchangesInUse() const;

 private:
  friend class ExchangeContextImpl;
  uint64_t NowMs() const;
  ExchangeContextImpl* Allocate(const SessionHandle& session, uint16_t exchange_id, bool initiator,
                                ExchangeDelegate* delegate);
  ExchangeContextImpl* Find(const SessionHandle& session, uint16_t exchange_id, bool initiator);
  UnsolicitedMessageHandler* HandlerFor(uint16_t protocol_id) const;
  CHIP_ERROR Send(ExchangeContextImpl& exchange, uint16_t protocol_id, uint8_t opcode, ByteSpan payload,
                  SendFlags flags);
  // A standalone acknowledgement of `counter` on `exchange_id`.
  void SendStandaloneAck(const SessionHandle& session, uint16_t exchange_id, bool initiator, uint32_t counter);
  void FlushAck(ExchangeContextImpl& exchange);
  void OnAck(const SessionHandle& session, uint32_t counter);
  void ScheduleRetransmission(ExchangeContextImpl& exchange);
  // Frees the exchange once it is closed and owes nothing; `tell` says the
  // delegate hears OnExchangeClosing first.
  void Finish(ExchangeContextImpl& exchange, bool tell);
  void FreeIfDone(ExchangeContextImpl& exchange);
  void RunDue();
  void Rearm();
  static void OnTimer(System::Layer* layer, void* self);

  struct HandlerEntry {
    uint16_t protocol_id = 0;
    UnsolicitedMessageHandler* handler = nullptr;
  };

  SessionManager* sessions_ = nullptr;
  System::Layer* layer_ = nullptr;
  System::Clock::ClockBase* clock_ = nullptr;
  HandlerEntry handlers_[kMaxUnsolicitedHandlers];
  ExchangeContextImpl exchanges_[kMaxExchanges];
  uint16_t next_exchange_id_ = 0;
  // Our own message buffer for standalone acknowledgements.
  uint8_t ack_buffer_[kMaxPacketHeaderBytes + kMaxPayloadHeaderBytes + Transport::kMicBytes] = {};
};

}  // namespace Messaging
}  // namespace chip
