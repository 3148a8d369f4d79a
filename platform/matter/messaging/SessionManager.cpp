/*
 * Owns fixed arrays of secure and unsecured sessions and turns datagrams into delivered messages,
 * and payloads back into datagrams. OnDatagram checks the header and routes unsecured messages to
 * a slot keyed by peer address and ephemeral node id. Secure messages go to the active slot with
 * that local session id, where they are decrypted and counter-checked before Deliver parses the
 * protocol header and hands the result to message_delegate_. A secure slot moves free, reserved,
 * active, free, and release delegates hear only of active ones ending. PrepareMessage and
 * SendPrepared form the outbound path, and Init must run before any of them.
 */
#include "SessionManager.h"

#include <cstring>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/logging.h"

namespace chip {

namespace {

// If the random source fails, the zero initial value is returned unchanged.
uint32_t RandomU32() {
  uint32_t value = 0;
  if (!Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(&value), sizeof value).IsSuccess()) {
    ChipLogError(Session, "no random source for a message counter: it starts at 1");
  }
  return value;
}

// A default-constructed SessionInfo, returned for unsecured or stale handles so callers always get
// a reference.
const Messaging::SessionInfo kUnsecuredInfo{};

}  // namespace

CHIP_ERROR SessionManager::Init(System::Layer& layer, System::Clock::ClockBase& clock, DatagramTransport& transport) {
  layer_ = &layer;
  clock_ = &clock;
  transport_ = &transport;
  // Both the unsecured counter and the next session id start at random values.
  unsecured_counter_ = Transport::LocalMessageCounter(RandomU32());
  next_session_id_ = static_cast<uint16_t>(RandomU32());
  return CHIP_NO_ERROR;
}

void SessionManager::Shutdown() {
  for (SecureSession& s : secure_) {
    // Release wipes every non-free slot; only active ones are reported to release delegates.
    if (s.state != SlotState::kFree) Release(s);
  }
  for (UnsecuredSession& u : unsecured_) u.active = false;
  if (layer_ != nullptr) layer_->CancelTimer(ReleaseExpiring, this);
  message_delegate_ = nullptr;
}

CHIP_ERROR SessionManager::RegisterReleaseDelegate(Messaging::SessionReleaseDelegate* delegate) {
  for (auto*& slot : release_delegates_) {
    // Registering a delegate that is already present is a successful no-op, and a full table
    // returns CHIP_ERROR_NO_MEMORY.
    if (slot == delegate) return CHIP_NO_ERROR;
  }
  for (auto*& slot : release_delegates_) {
    if (slot == nullptr) {
      slot = delegate;
      return CHIP_NO_ERROR;
    }
  }
  return CHIP_ERROR_NO_MEMORY;
}

void SessionManager::UnregisterReleaseDelegate(Messaging::SessionReleaseDelegate* delegate) {
  for (auto*& slot : release_delegates_) {
    // Every slot holding this delegate is cleared.
    if (slot == delegate) slot = nullptr;
  }
}

uint64_t SessionManager::NowMs() const { return clock_->GetMonotonicMilliseconds64().count(); }

void SessionManager::OnDatagram(const PeerAddress& from, uint8_t* data, size_t size) {
  if (size > kMaxMessageBytes) {
    ChipLogError(Session, "a %u-byte datagram is larger than any message: dropped", static_cast<unsigned>(size));
    return;
  }
  PacketHeader packet;
  // A zero header size means the header did not decode.
  const size_t header_size = packet.decode(data, size);
  if (header_size == 0) {
    ChipLogError(Session, "a datagram without a valid message header (or with privacy): dropped");
    return;
  }
  if (packet.session_type() != SessionType::Unicast) {
    ChipLogError(Session, "a group message: this node has no group keys, dropped");
    return;
  }
  if (packet.unsecured()) {
    OnUnsecured(from, packet, header_size, data, size);
  } else {
    OnSecure(from, packet, header_size, data, size);
  }
}

void SessionManager::OnUnsecured(const PeerAddress& from, PacketHeader& packet, size_t header_size, uint8_t* data,
                                 size_t size) {
  // Unsecured exchanges are always the peer's: it names itself with an
  // ephemeral node ID, which our answers carry back.
  if (!packet.source) {
    ChipLogError(Session, "an unsecured message without its sender's node ID: dropped");
    return;
  }
  uint8_t slot = 0;
  // An unseen peer and ephemeral id pair takes over a slot, possibly evicting another peer's
  // session.
  UnsecuredSession& session = FindOrMakeUnsecured(from, *packet.source, slot);
  // Duplicates are still delivered, flagged, so the layer above can decide what to do with them.
  const bool duplicate = session.peer_counter.receive(packet.counter) == Transport::CounterVerdict::Duplicate;
  session.last_heard_ms = NowMs();
  Deliver(SessionHandle{false, slot, session.generation}, packet, data + header_size, size - header_size, duplicate);
}

void SessionManager::OnSecure(const PeerAddress& from, PacketHeader& packet, size_t header_size, uint8_t* data,
                              size_t size) {
  SecureSession* session = Secure(packet.session_id);
  if (session == nullptr) {
    ChipLogError(Session, "a message for session %u, which is not open: dropped", packet.session_id);
    return;
  }
  uint8_t nonce[Transport::kNonceBytes];
  Transport::build_nonce(packet.security_flags, packet.counter, session->params.peer_node_id, nonce);
  // Inbound messages are opened with the i2r key, while PrepareMessage seals with r2i. A zero end
  // means the integrity check failed.
  const size_t end = Transport::decrypt_message(session->params.i2r, nonce, data, header_size, size);
  if (end == 0) {
    ChipLogError(Session, "a message on session %u failed its integrity check: dropped", packet.session_id);
    return;
  }
  const bool duplicate = session->peer_counter.receive(packet.counter) == Transport::CounterVerdict::Duplicate;
  // A duplicate updates neither the last-heard time nor the peer address.
  if (!duplicate) {
    // An authenticated, new message: the peer is there now.
    session->last_heard_ms = NowMs();
    session->params.peer_address = from;
  }
  // The slot index is the pointer's offset into secure_.
  const auto slot = static_cast<uint8_t>(session - secure_);
  Deliver(SessionHandle{true, slot, session->info.local_session_id}, packet, data + header_size, end - header_size,
          duplicate);
}

void SessionManager::Deliver(const SessionHandle& session, const PacketHeader& packet, const uint8_t* plain,
                             size_t size, bool duplicate) {
  // The handle, packet header and duplicate flag travel with the decoded payload.
  ReceivedMessage message;
  message.session = session;
  message.packet = packet;
  message.duplicate = duplicate;
  const size_t used = message.payload_header.decode(plain, size);
  // A payload header that fails to decode drops the message before any delegate sees it.
  if (used == 0) {
    ChipLogError(Session, "a message with a malformed protocol header: dropped");
    return;
  }
  message.payload = ByteSpan(plain + used, size - used);
  if (message_delegate_ != nullptr) message_delegate_->OnMessageReceived(message);
}

SessionManager::UnsecuredSession& SessionManager::FindOrMakeUnsecured(const PeerAddress& from, NodeId ephemeral,
                                                                      uint8_t& slot) {
  // The first free slot wins; if every slot is active, the least recently heard one is taken.
  // Example: slot 0 active and slot 2 free gives victim 2, because v is active and u is not.
  size_t victim = 0;
  for (size_t i = 0; i < kMaxUnsecuredSessions; i++) {
    UnsecuredSession& u = unsecured_[i];
    if (u.active && u.peer == from && u.ephemeral_node_id == ephemeral) {
      slot = static_cast<uint8_t>(i);
      return u;
    }
    const UnsecuredSession& v = unsecured_[victim];
    if (!u.active && v.active) victim = i;
    if (u.active && v.active && u.last_heard_ms < v.last_heard_ms) victim = i;
  }
  UnsecuredSession& u = unsecured_[victim];
  // Bumping the generation makes handles to the slot's previous occupant stop matching in
  // Unsecured.
  const uint16_t generation = static_cast<uint16_t>(u.generation + 1);
  u = UnsecuredSession{};
  u.active = true;
  u.generation = generation;
  u.peer = from;
  u.ephemeral_node_id = ephemeral;
  slot = static_cast<uint8_t>(victim);
  return u;
}

SessionManager::SecureSession* SessionManager::Secure(uint16_t local_session_id) {
  for (SecureSession& s : secure_) {
    if (s.state == SlotState::kActive && s.info.local_session_id == local_session_id) return &s;
  }
  return nullptr;
}

const SessionManager::SecureSession* SessionManager::Secure(const SessionHandle& handle) const {
  // Both the slot and the id must match, so a handle to a reused slot resolves to nothing.
  if (!handle.secure || handle.slot >= kMaxSecureSessions) return nullptr;
  const SecureSession& s = secure_[handle.slot];
  return s.state == SlotState::kActive && s.info.local_session_id == handle.id ? &s : nullptr;
}

const SessionManager::UnsecuredSession* SessionManager::Unsecured(const SessionHandle& handle) const {
  if (handle.secure || handle.slot >= kMaxUnsecuredSessions) return nullptr;
  const UnsecuredSession& u = unsecured_[handle.slot];
  // For unsecured handles the id field holds the generation.
  return u.active && u.generation == handle.id ? &u : nullptr;
}

uint16_t SessionManager::ReserveSecureSession() {
  SecureSession* slot = nullptr;
  for (SecureSession& s : secure_) {
    if (s.state == SlotState::kFree) {
      slot = &s;
      break;
    }
  }
  // 0 signals that no slot is free, so 0 is never issued as an id.
  if (slot == nullptr) return 0;
  for (;;) {
    const uint16_t id = next_session_id_++;
    // Ids wrap from 65535 to 0, which is skipped. Ids held by reserved or active slots are also
    // skipped; a free slot exists, so the loop ends.
    if (id == 0) continue;
    bool taken = false;
    for (const SecureSession& s : secure_) taken = taken || (s.state != SlotState::kFree && s.info.local_session_id == id);
    if (taken) continue;
    *slot = SecureSession{};
    slot->state = SlotState::kReserved;
    slot->info.local_session_id = id;
    return id;
  }
}

CHIP_ERROR SessionManager::ActivateSecureSession(uint16_t local_session_id, const SecureSessionParams& params) {
  for (SecureSession& s : secure_) {
    // Only a reserved slot with this id can be activated, so activating twice or without reserving
    // fails.
    if (s.state != SlotState::kReserved || s.info.local_session_id != local_session_id) continue;
    s.params = params;
    s.info.subject = Access::SubjectDescriptor{};
    s.info.subject.fabric_index = params.fabric_index;
    s.info.subject.auth_mode = params.auth_mode;
    s.info.subject.subject = params.peer_node_id;
    std::memcpy(s.info.subject.cats, params.peer_cats, sizeof params.peer_cats);
    std::memcpy(s.info.attestation_challenge, params.attestation_challenge, sizeof params.attestation_challenge);
    // Each activation gets a fresh random outbound counter and an encrypted-policy counter for the
    // peer.
    s.local_counter = Transport::LocalMessageCounter(RandomU32());
    s.peer_counter = Transport::PeerMessageCounter(Transport::CounterPolicy::Encrypted);
    s.last_heard_ms = NowMs();
    s.expiring = false;
    s.state = SlotState::kActive;
    return CHIP_NO_ERROR;
  }
  return CHIP_ERROR_INCORRECT_STATE;
}

void SessionManager::ReleaseSession(uint16_t local_session_id) {
  for (SecureSession& s : secure_) {
    if (s.state != SlotState::kFree && s.info.local_session_id == local_session_id) Release(s);
  }
}

void SessionManager::Release(SecureSession& session) {
  const bool was_active = session.state == SlotState::kActive;
  const uint16_t id = session.info.local_session_id;
  // The keys go first, so that nothing told of the release can use them.
  session = SecureSession{};
  // A reserved slot is freed silently, since no session ever existed for delegates to hear about.
  if (!was_active) return;
  ChipLogProgress(Session, "session %u released", id);
  for (auto* delegate : release_delegates_) {
    if (delegate != nullptr) delegate->OnSessionReleased(id);
  }
}

size_t SessionManager::PrepareMessage(const SessionHandle& session, const PayloadHeader& header, ByteSpan payload,
                                      uint8_t* out, size_t capacity, uint32_t& counter) {
  PacketHeader packet;
  const uint8_t(*key)[Transport::kAesKeyBytes] = nullptr;
  NodeId sender = 0;
  // A secure lookup goes by id through the active slots; an unsecured one must match slot and
  // generation. Anything else returns 0.
  SecureSession* secure = session.secure ? Secure(session.id) : nullptr;
  if (secure != nullptr) {
    packet.session_id = secure->params.peer_session_id;
    packet.counter = secure->local_counter.next();
    key = &secure->params.r2i;
    sender = secure->params.local_node_id;
  } else if (const UnsecuredSession* unsecured = Unsecured(session)) {
    packet.counter = unsecured_counter_.next();
    packet.destination = unsecured->ephemeral_node_id;
  } else {
    return 0;
  }
  // The counter used is handed back through the output parameter.
  counter = packet.counter;
  // Only secure messages carry a MIC, so unsecured sizes are just the headers plus the payload.
  const size_t mic = key != nullptr ? Transport::kMicBytes : 0;
  const size_t size = packet.encoded_size() + header.encoded_size() + payload.size() + mic;
  // Any size check or encode failure returns 0, the same failure value as an unknown session.
  if (size > capacity || size > kMaxMessageBytes) return 0;
  const size_t header_size = packet.encode(out, capacity);
  const size_t payload_header_size = header.encode(out + header_size, capacity - header_size);
  if (header_size == 0 || payload_header_size == 0) return 0;
  if (payload.size() != 0) std::memcpy(out + header_size + payload_header_size, payload.data(), payload.size());
  if (key == nullptr) return size;
  uint8_t nonce[Transport::kNonceBytes];
  Transport::build_nonce(packet.security_flags, packet.counter, sender, nonce);
  // Secure messages return the size that encrypt_message reports for the sealed message.
  return Transport::encrypt_message(*key, nonce, out, header_size, size - mic, capacity);
}

bool SessionManager::PeerAddressOf(const SessionHandle& session, PeerAddress& address) const {
  if (const SecureSession* s = Secure(session)) {
    address = s->params.peer_address;
    return true;
  }
  if (const UnsecuredSession* u = Unsecured(session)) {
    address = u->peer;
    return true;
  }
  return false;
}

CHIP_ERROR SessionManager::SendPrepared(const SessionHandle& session, const uint8_t* message, size_t size) {
  PeerAddress to;
  // A handle that resolves to no session gives CHIP_ERROR_NOT_FOUND.
  if (!PeerAddressOf(session, to)) return CHIP_ERROR_NOT_FOUND;
  return transport_->SendDatagram(to, message, size);
}

bool SessionManager::IsActive(const SessionHandle& session) const {
  return Secure(session) != nullptr || Unsecured(session) != nullptr;
}

const Messaging::SessionInfo& SessionManager::GetSessionInfo(const SessionHandle& session) const {
  const SecureSession* s = Secure(session);
  // Unsecured and stale handles both get kUnsecuredInfo.
  return s != nullptr ? s->info : kUnsecuredInfo;
}

Messaging::ReliableMessageConfig SessionManager::PeerMrpConfig(const SessionHandle& session) const {
  const SecureSession* s = Secure(session);
  return s != nullptr ? s->params.peer_mrp : Messaging::ReliableMessageConfig{};
}

uint32_t SessionManager::SinceHeardMs(const SessionHandle& session) const {
  uint64_t heard = 0;
  if (const SecureSession* s = Secure(session)) heard = s->last_heard_ms;
  // A handle that resolves to nothing leaves heard at 0, so the result is the whole monotonic
  // time, clamped.
  if (const UnsecuredSession* u = Unsecured(session)) heard = u->last_heard_ms;
  const uint64_t since = NowMs() - heard;
  // Example: a gap of 5,000,000,000 ms returns UINT32_MAX, 4294967295.
  return since > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(since);
}

bool SessionManager::FindSecureSession(uint16_t local_session_id, SessionHandle& handle) const {
  for (size_t i = 0; i < kMaxSecureSessions; i++) {
    const SecureSession& s = secure_[i];
    if (s.state == SlotState::kActive && s.info.local_session_id == local_session_id) {
      handle = SessionHandle{true, static_cast<uint8_t>(i), local_session_id};
      return true;
    }
  }
  return false;
}

size_t SessionManager::ActiveSecureSessions() const {
  size_t n = 0;
  for (const SecureSession& s : secure_) n += s.state == SlotState::kActive ? 1 : 0;
  return n;
}

void SessionManager::BindSessionToFabric(uint16_t local_session_id, FabricIndex fabric_index) {
  // The fabric index is written to both the params and the subject descriptor so the two stay
  // equal.
  if (SecureSession* s = Secure(local_session_id)) {
    s->params.fabric_index = fabric_index;
    s->info.subject.fabric_index = fabric_index;
  } else {
    ChipLogError(Session, "binding session %u to fabric %u: no such session", local_session_id, fabric_index);
  }
}

void SessionManager::ExpirePaseSessions() {
  for (SecureSession& s : secure_) {
    // Sessions are only marked here; the release itself happens later in ReleaseExpiring.
    if (s.state == SlotState::kActive && s.params.auth_mode == Access::AuthMode::kPase) s.expiring = true;
  }
  ScheduleExpiry();
}

void SessionManager::ExpireSessionsOfFabric(FabricIndex fabric_index) {
  for (SecureSession& s : secure_) {
    if (s.state == SlotState::kActive && s.params.fabric_index == fabric_index) s.expiring = true;
  }
  ScheduleExpiry();
}

void SessionManager::ScheduleExpiry() {
  // The release is queued as layer work rather than run inside the caller. If queuing fails, the
  // marked sessions are released right away.
  if (!layer_->ScheduleWork(ReleaseExpiring, this).IsSuccess()) {
    ChipLogError(Session, "could not defer the sessions' expiry: they end now");
    ReleaseExpiring(layer_, this);
  }
}

void SessionManager::ReleaseExpiring(System::Layer*, void* self) {
  auto* manager = static_cast<SessionManager*>(self);
  for (SecureSession& s : manager->secure_) {
    // Every active session still marked is released, including sessions marked by an earlier call.
    if (s.state == SlotState::kActive && s.expiring) manager->Release(s);
  }
}

}  // namespace chip
