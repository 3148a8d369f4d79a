/*
 * Runs exchanges and reliable messaging over the session manager, with a fixed table of exchange
 * slots and one system timer shared by all of them. Incoming messages enter through
 * OnMessageReceived, which first applies any acknowledgement they carry, then finds or opens the
 * exchange and hands the message to its delegate. Outgoing messages go through Send, which
 * piggybacks the owed acknowledgement and keeps a copy of each reliable message in the exchange
 * for retransmission. Three deadlines per exchange (owed acknowledgement, retransmission,
 * response) are handled in RunDue. After any change to them, Rearm points the single timer at the
 * earliest one.
 */
#include "ExchangeManagerImpl.h"

#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/logging.h"
#include "status_report.h"

namespace chip {
namespace Messaging {

namespace {

// Gives the random start of our exchange IDs and the jitter passed to retransmission_wait_ms.
uint16_t RandomU16() {
  uint16_t value = 0;
  // Without a random source the jitter is 0 and IDs start at 0: still correct.
  (void)Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(&value), sizeof value);
  return value;
}

// A standalone acknowledgement is the only message Send marks as not needing an acknowledgement
// itself.
bool IsStandaloneAck(uint16_t protocol_id, uint8_t opcode) {
  return protocol_id == Protocols::kSecureChannel && opcode == SecureChannel::kOpcodeStandaloneAck;
}

}  // namespace

// ---- ExchangeContextImpl

CHIP_ERROR ExchangeContextImpl::SendMessage(uint16_t protocol_id, uint8_t opcode, ByteSpan payload, SendFlags flags) {
  return manager_->Send(*this, protocol_id, opcode, payload, flags);
}

const SessionInfo& ExchangeContextImpl::GetSessionInfo() const { return manager_->sessions_->GetSessionInfo(session_); }

void ExchangeContextImpl::Close() {
  // Closing twice, or closing a freed slot, does nothing.
  if (!in_use_ || closed_) return;
  delegate_ = nullptr;
  closed_ = true;
  response_due_ms_ = kNever;
  // What we owe the peer goes now: nothing of ours follows to carry it.
  if (ack_pending_) manager_->FlushAck(*this);
  // A reliable message still in flight keeps the slot in use until OnAck frees it, or RunDue gives
  // up on it. In that case no delegate hears OnExchangeClosing, because delegate_ is already null.
  manager_->FreeIfDone(*this);
  // The response deadline was just dropped, so the shared timer may now need a later time or none.
  manager_->Rearm();
}

// ---- ExchangeManagerImpl

CHIP_ERROR ExchangeManagerImpl::Init(SessionManager& sessions, System::Layer& layer, System::Clock::ClockBase& clock) {
  // Every exchange gets its back pointer before the session manager is told to deliver messages
  // here, since delivery can use any slot.
  sessions_ = &sessions;
  layer_ = &layer;
  clock_ = &clock;
  next_exchange_id_ = RandomU16();
  for (ExchangeContextImpl& e : exchanges_) e.manager_ = this;
  sessions.SetMessageDelegate(this);
  return sessions.RegisterReleaseDelegate(this);
}

void ExchangeManagerImpl::Shutdown() {
  for (ExchangeContextImpl& e : exchanges_) {
    // Passing true lets every live delegate hear OnExchangeClosing before the manager stops.
    if (e.in_use_) Finish(e, true);
  }
  if (layer_ != nullptr) layer_->CancelTimer(OnTimer, this);
  if (sessions_ != nullptr) {
    sessions_->SetMessageDelegate(nullptr);
    sessions_->UnregisterReleaseDelegate(this);
  }
}

CHIP_ERROR ExchangeManagerImpl::RegisterUnsolicitedMessageHandlerForProtocol(uint16_t protocol_id,
                                                                             UnsolicitedMessageHandler* handler) {
  if (handler == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
  // Checking for a duplicate before looking for a free slot means a second handler is refused as
  // incorrect state, even when the table is also full.
  if (HandlerFor(protocol_id) != nullptr) return CHIP_ERROR_INCORRECT_STATE;
  for (HandlerEntry& entry : handlers_) {
    if (entry.handler == nullptr) {
      entry = HandlerEntry{protocol_id, handler};
      return CHIP_NO_ERROR;
    }
  }
  return CHIP_ERROR_NO_MEMORY;
}

CHIP_ERROR ExchangeManagerImpl::UnregisterUnsolicitedMessageHandlerForProtocol(uint16_t protocol_id) {
  for (HandlerEntry& entry : handlers_) {
    if (entry.handler != nullptr && entry.protocol_id == protocol_id) {
      // An emptied entry is free for a later registration.
      entry = HandlerEntry{};
      return CHIP_NO_ERROR;
    }
  }
  return CHIP_ERROR_NOT_FOUND;
}

UnsolicitedMessageHandler* ExchangeManagerImpl::HandlerFor(uint16_t protocol_id) const {
  for (const HandlerEntry& entry : handlers_) {
    if (entry.handler != nullptr && entry.protocol_id == protocol_id) return entry.handler;
  }
  return nullptr;
}

ExchangeContext* ExchangeManagerImpl::NewContext(uint16_t local_session_id, ExchangeDelegate* delegate) {
  SessionHandle session;
  if (!sessions_->FindSecureSession(local_session_id, session)) {
    ChipLogError(ExchangeManager, "no exchange on session %u: it is not open", local_session_id);
    return nullptr;
  }
  // Our own exchange IDs count up from a random start; skip one in use.
  for (size_t attempt = 0; attempt <= kMaxExchanges; attempt++) {
    const uint16_t id = next_exchange_id_++;
    // Only exchanges we started on this session can clash: the peer's exchange with the same ID
    // has initiator false and is a separate key.
    if (Find(session, id, true) == nullptr) return Allocate(session, id, true, delegate);
  }
  return nullptr;
}

bool ExchangeManagerImpl::SessionOf(const ExchangeContext* exchange, SessionHandle& session) const {
  for (const ExchangeContextImpl& e : exchanges_) {
    if (e.in_use_ && &e == exchange) {
      session = e.session_;
      return true;
    }
  }
  return false;
}

size_t ExchangeManagerImpl::ExchangesInUse() const {
  size_t n = 0;
  for (const ExchangeContextImpl& e : exchanges_) n += e.in_use_ ? 1 : 0;
  return n;
}

uint64_t ExchangeManagerImpl::NowMs() const { return clock_->GetMonotonicMilliseconds64().count(); }

ExchangeContextImpl* ExchangeManagerImpl::Allocate(const SessionHandle& session, uint16_t exchange_id, bool initiator,
                                                   ExchangeDelegate* delegate) {
  for (ExchangeContextImpl& e : exchanges_) {
    if (e.in_use_) continue;
    // Every per-exchange field is reset here, because a slot keeps whatever its last exchange left
    // in it.
    e.in_use_ = true;
    e.closed_ = false;
    e.initiator_ = initiator;
    e.exchange_id_ = exchange_id;
    e.session_ = session;
    e.delegate_ = delegate;
    e.ack_pending_ = false;
    e.ack_due_ms_ = ExchangeContextImpl::kNever;
    e.in_flight_size_ = 0;
    e.transmissions_ = 0;
    e.retransmit_due_ms_ = ExchangeContextImpl::kNever;
    e.response_timeout_ms_ = kDefaultResponseTimeoutMs;
    e.response_due_ms_ = ExchangeContextImpl::kNever;
    return &e;
  }
  ChipLogError(ExchangeManager, "all %u exchanges are in use: a new one is refused",
               static_cast<unsigned>(kMaxExchanges));
  return nullptr;
}

ExchangeContextImpl* ExchangeManagerImpl::Find(const SessionHandle& session, uint16_t exchange_id, bool initiator) {
  for (ExchangeContextImpl& e : exchanges_) {
    // The initiator flag is part of the key, so exchange 5 started by us and exchange 5 started by
    // the peer on one session are different exchanges.
    if (e.in_use_ && e.session_ == session && e.exchange_id_ == exchange_id && e.initiator_ == initiator) return &e;
  }
  return nullptr;
}

void ExchangeManagerImpl::OnMessageReceived(const ReceivedMessage& message) {
  const PayloadHeader& header = message.payload_header;
  const uint32_t counter = message.packet.counter;
  // The exchange is ours when the peer's message says it did not start it.
  const bool ours = !header.initiator;
  // The acknowledgement is applied before the duplicate check, so a repeated message still
  // releases the message of ours that it acknowledges.
  if (header.ack_counter) OnAck(message.session, *header.ack_counter);
  if (message.duplicate) {
    // Our acknowledgement got lost: say it again, take nothing else.
    if (header.needs_ack) SendStandaloneAck(message.session, header.exchange_id, ours, counter);
    // OnAck may have cleared a retransmission deadline.
    Rearm();
    return;
  }
  ExchangeContextImpl* exchange = Find(message.session, header.exchange_id, ours);
  if (exchange == nullptr) {
    // An acknowledgement for an exchange already freed needs nothing more.
    if (header.standalone_ack()) return;
    // Only a message the peer started may open an exchange; a reply to an exchange we no longer
    // hold goes to no handler.
    UnsolicitedMessageHandler* handler = header.initiator ? HandlerFor(header.protocol_id) : nullptr;
    ExchangeDelegate* delegate = nullptr;
    if (handler != nullptr) {
      (void)handler->OnUnsolicitedMessageReceived(header, sessions_->GetSessionInfo(message.session), delegate);
    } else {
      ChipLogError(ExchangeManager, "a message (protocol %u opcode 0x%02x) for no exchange of ours: dropped",
                   header.protocol_id, header.opcode);
    }
    if (delegate == nullptr || (exchange = Allocate(message.session, header.exchange_id, false, delegate)) == nullptr) {
      // Acknowledged, so that the peer stops sending it, and not answered.
      if (header.needs_ack && delegate == nullptr) SendStandaloneAck(message.session, header.exchange_id, ours, counter);
      return;
    }
  }
  if (header.needs_ack) {
    // One acknowledgement owed at a time: an older one goes out alone.
    if (exchange->ack_pending_) FlushAck(*exchange);
    exchange->ack_pending_ = true;
    exchange->ack_counter_ = counter;
    // The deadline for owing this acknowledgement starts from now. If the delegate sends within
    // OnMessageReceived below, Send piggybacks the acknowledgement and clears it.
    exchange->ack_due_ms_ = NowMs() + kStandaloneAckTimeoutMs;
  }
  if (!header.standalone_ack() && !exchange->closed_) {
    // Any message from the peer counts as the response, which ends the wait for it.
    exchange->response_due_ms_ = ExchangeContextImpl::kNever;
    if (exchange->delegate_ != nullptr) {
      (void)exchange->delegate_->OnMessageReceived(exchange, header, message.payload);
    }
  }
  // A closed exchange sends nothing more that could carry the acknowledgement.
  if (exchange->closed_ && exchange->ack_pending_) FlushAck(*exchange);
  // A delegate that closed the exchange during its call may have left it with nothing owed, so the
  // slot can be freed here.
  FreeIfDone(*exchange);
  Rearm();
}

void ExchangeManagerImpl::OnSessionReleased(uint16_t local_session_id) {
  for (ExchangeContextImpl& e : exchanges_) {
    // Exchanges on the unsecured session carry no secure ID and are left alone.
    if (e.in_use_ && e.session_.secure && e.session_.id == local_session_id) Finish(e, true);
  }
  Rearm();
}

CHIP_ERROR ExchangeManagerImpl::Send(ExchangeContextImpl& exchange, uint16_t protocol_id, uint8_t opcode,
                                     ByteSpan payload, SendFlags flags) {
  if (!exchange.in_use_ || exchange.closed_ || !sessions_->IsActive(exchange.session_)) {
    return CHIP_ERROR_INCORRECT_STATE;
  }
  // Every message except a standalone acknowledgement is sent reliably.
  const bool reliable = !IsStandaloneAck(protocol_id, opcode);
  // One reliable message in flight per exchange: the next one waits for
  // the peer's answer, which acknowledges it.
  if (reliable && exchange.in_flight_size_ != 0) return CHIP_ERROR_INCORRECT_STATE;
  PayloadHeader header;
  header.initiator = exchange.initiator_;
  header.needs_ack = reliable;
  header.opcode = opcode;
  header.exchange_id = exchange.exchange_id_;
  header.protocol_id = protocol_id;
  // The acknowledgement rides on this message, so it is cleared below whether the datagram left or
  // not.
  if (exchange.ack_pending_) header.ack_counter = exchange.ack_counter_;
  uint32_t counter = 0;
  const size_t size = sessions_->PrepareMessage(exchange.session_, header, payload, exchange.in_flight_,
                                                sizeof exchange.in_flight_, counter);
  // PrepareMessage returns 0 when the framed message would not fit the buffer.
  if (size == 0) return CHIP_ERROR_BUFFER_TOO_SMALL;
  const CHIP_ERROR sent = sessions_->SendPrepared(exchange.session_, exchange.in_flight_, size);
  if (!sent.IsSuccess()) {
    // Reliable messaging sends it again; a lost datagram is its business.
    ChipLogError(ExchangeManager, "exchange %u: the datagram did not leave (0x%x); it is sent again",
                 exchange.exchange_id_, static_cast<unsigned>(sent.AsInteger()));
  }
  exchange.ack_pending_ = false;
  exchange.ack_due_ms_ = ExchangeContextImpl::kNever;
  if (reliable) {
    exchange.in_flight_size_ = size;
    exchange.in_flight_counter_ = counter;
    // The first transmission counts as 1; RunDue compares this count with kMaxTransmissions.
    exchange.transmissions_ = 1;
    ScheduleRetransmission(exchange);
  }
  // A response timeout of 0 turns the response deadline off, even when kExpectResponse is set.
  if (flags == SendFlags::kExpectResponse && exchange.response_timeout_ms_ != 0) {
    exchange.response_due_ms_ = NowMs() + exchange.response_timeout_ms_;
  }
  Rearm();
  return CHIP_NO_ERROR;
}

void ExchangeManagerImpl::ScheduleRetransmission(ExchangeContextImpl& exchange) {
  const uint32_t base =
      retransmission_base_ms(sessions_->PeerMrpConfig(exchange.session_), sessions_->SinceHeardMs(exchange.session_));
  // transmissions_ - 1 is the number of retransmissions so far, which is 0 right after Send. Each
  // wait also gets fresh random jitter.
  exchange.retransmit_due_ms_ = NowMs() + retransmission_wait_ms(base, exchange.transmissions_ - 1, RandomU16());
}

void ExchangeManagerImpl::SendStandaloneAck(const SessionHandle& session, uint16_t exchange_id, bool initiator,
                                            uint32_t counter) {
  PayloadHeader header;
  header.initiator = initiator;
  header.opcode = SecureChannel::kOpcodeStandaloneAck;
  header.exchange_id = exchange_id;
  header.protocol_id = Protocols::kSecureChannel;
  header.ack_counter = counter;
  uint32_t own_counter = 0;
  // The acknowledgement is framed in the manager's own buffer, so in_flight_ still holds the bytes
  // that may be sent again. Its own counter is not kept, because an acknowledgement is never
  // retransmitted.
  const size_t size = sessions_->PrepareMessage(session, header, ByteSpan(), ack_buffer_, sizeof ack_buffer_, own_counter);
  if (size == 0 || !sessions_->SendPrepared(session, ack_buffer_, size).IsSuccess()) {
    ChipLogError(ExchangeManager, "the acknowledgement of message %u on exchange %u did not leave; the peer repeats it",
                 static_cast<unsigned>(counter), exchange_id);
  }
}

void ExchangeManagerImpl::FlushAck(ExchangeContextImpl& exchange) {
  // The owed state is cleared before sending, because a send that fails is not retried; the peer's
  // repeat of its message brings a new acknowledgement.
  exchange.ack_pending_ = false;
  exchange.ack_due_ms_ = ExchangeContextImpl::kNever;
  SendStandaloneAck(exchange.session_, exchange.exchange_id_, exchange.initiator_, exchange.ack_counter_);
}

void ExchangeManagerImpl::OnAck(const SessionHandle& session, uint32_t counter) {
  for (ExchangeContextImpl& e : exchanges_) {
    // An acknowledgement is matched by session and message counter alone, not by exchange ID.
    if (e.in_use_ && e.in_flight_size_ != 0 && e.session_ == session && e.in_flight_counter_ == counter) {
      e.in_flight_size_ = 0;
      e.retransmit_due_ms_ = ExchangeContextImpl::kNever;
      // A closed exchange that was only waiting for this acknowledgement is freed now.
      FreeIfDone(e);
    }
  }
}

void ExchangeManagerImpl::Finish(ExchangeContextImpl& exchange, bool tell) {
  ExchangeDelegate* delegate = exchange.delegate_;
  exchange.delegate_ = nullptr;
  exchange.closed_ = true;
  // The slot is freed before the delegate is told, so a Close called from inside OnExchangeClosing
  // returns at once. The null delegate_ keeps the closing exchange from being called again.
  exchange.in_use_ = false;
  exchange.ack_pending_ = false;
  exchange.in_flight_size_ = 0;
  if (tell && delegate != nullptr) delegate->OnExchangeClosing(&exchange);
}

void ExchangeManagerImpl::FreeIfDone(ExchangeContextImpl& exchange) {
  // A slot is freed only when all four hold: in use, closed, no acknowledgement owed, and nothing
  // in flight.
  if (exchange.in_use_ && exchange.closed_ && !exchange.ack_pending_ && exchange.in_flight_size_ == 0) {
    exchange.in_use_ = false;
  }
}

void ExchangeManagerImpl::RunDue() {
  const uint64_t now = NowMs();
  for (ExchangeContextImpl& e : exchanges_) {
    if (e.in_use_ && e.ack_pending_ && e.ack_due_ms_ <= now) {
      FlushAck(e);
      FreeIfDone(e);
    }
    // The same bytes, with the same message counter, are sent again, so the peer can recognise
    // them as a duplicate.
    if (e.in_use_ && e.in_flight_size_ != 0 && e.retransmit_due_ms_ <= now) {
      if (e.transmissions_ >= kMaxTransmissions || !sessions_->IsActive(e.session_)) {
        ChipLogError(ExchangeManager, "exchange %u: no acknowledgement after %u transmissions; it closes",
                     e.exchange_id_, e.transmissions_);
        Finish(e, true);
        // A finished slot has no response deadline left to check.
        continue;
      }
      (void)sessions_->SendPrepared(e.session_, e.in_flight_, e.in_flight_size_);
      e.transmissions_++;
      ScheduleRetransmission(e);
    }
    if (e.in_use_ && !e.closed_ && e.response_due_ms_ <= now) {
      e.response_due_ms_ = ExchangeContextImpl::kNever;
      ExchangeDelegate* delegate = e.delegate_;
      if (delegate != nullptr) delegate->OnResponseTimeout(&e);
      // Close flushes any owed acknowledgement and frees the slot if nothing is in flight.
      e.Close();
    }
  }
}

void ExchangeManagerImpl::Rearm() {
  uint64_t earliest = ExchangeContextImpl::kNever;
  for (const ExchangeContextImpl& e : exchanges_) {
    if (!e.in_use_) continue;
    if (e.ack_pending_ && e.ack_due_ms_ < earliest) earliest = e.ack_due_ms_;
    if (e.in_flight_size_ != 0 && e.retransmit_due_ms_ < earliest) earliest = e.retransmit_due_ms_;
    // A closed exchange keeps its acknowledgement and retransmission deadlines but has no response
    // deadline.
    if (!e.closed_ && e.response_due_ms_ < earliest) earliest = e.response_due_ms_;
  }
  if (earliest == ExchangeContextImpl::kNever) {
    layer_->CancelTimer(OnTimer, this);
    return;
  }
  const uint64_t now = NowMs();
  // An overdue deadline gives a delay of 0. For example, with an acknowledgement due at 1200 ms, a
  // retransmission due at 1500 ms and now at 1000 ms, the timer is set for 200 ms.
  const uint64_t delay = earliest > now ? earliest - now : 0;
  // StartTimer replaces the timer already armed for OnTimer and this manager, so one timer is ever
  // held.
  if (!layer_->StartTimer(System::Clock::Timeout(static_cast<uint32_t>(delay)), OnTimer, this).IsSuccess()) {
    ChipLogError(ExchangeManager, "no system timer for acknowledgements and retransmissions: they wait for traffic");
  }
}

void ExchangeManagerImpl::OnTimer(System::Layer*, void* self) {
  auto* manager = static_cast<ExchangeManagerImpl*>(self);
  // RunDue can leave new deadlines, such as a rescheduled retransmission, so the timer is armed
  // again afterwards.
  manager->RunDue();
  manager->Rearm();
}

}  // namespace Messaging
}  // namespace chip
