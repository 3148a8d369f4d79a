// The node's sessions and the messages on them: the unsecured sessions that
// session establishment runs on, and the secure sessions (PASE, CASE) with
// their keys and message counters.
//
// Receiving: a datagram is decoded, found its session, decrypted with the
// session's I2R key (the nonce from the session's state: the peer's node ID
// on CASE, 0 on PASE), its counter judged, and handed to the message
// delegate (the exchange manager), duplicates marked as such so that they
// are acknowledged again and then dropped. Anything malformed, for an
// unknown session or with a bad MIC is logged and dropped.
//
// Sending: a message is prepared once (header, encryption, a counter of the
// session's own) into the caller's buffer, so that a retransmission sends
// the very same bytes, and sent to the session's peer address.
//
// Unsecured sessions are kept per (peer address, the initiator's ephemeral
// node ID); our messages on one carry that node ID as destination, which is
// how the initiator finds its session again. The table is small: the least
// recently used entry makes room.
//
// Context: the Matter thread, under the stack lock. Fixed tables, no heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExchangeDelegate.h"
#include "message_counter.h"
#include "message_header.h"
#include "reliable_messaging.h"
#include "secure_message.h"
#include "system/SystemLayer.h"

namespace chip {

// Where a datagram came from or goes to: an IPv6 address, a UDP port and
// the interface (0: any).
struct PeerAddress {
  uint8_t ip[16] = {};
  uint16_t port = 0;
  uint8_t interface_id = 0;
  bool operator==(const PeerAddress&) const = default;
};

// Sends one datagram (the UDP endpoint, or a test's link). The bytes are
// the caller's; they are copied or sent before the call returns.
class DatagramTransport {
 public:
  virtual ~DatagramTransport() = default;
  virtual CHIP_ERROR SendDatagram(const PeerAddress& to, const uint8_t* data, size_t size) = 0;
};

// Names one session: a secure one by its local session ID, an unsecured
// one by its table slot and the slot's generation (so a handle to a
// session that made room for another no longer matches).
struct SessionHandle {
  bool secure = false;
  uint8_t slot = 0;
  uint16_t id = 0;  // secure: the local session ID; unsecured: the generation
  bool operator==(const SessionHandle&) const = default;
};

// A message as the exchange layer sees it.
struct ReceivedMessage {
  SessionHandle session;
  PacketHeader packet;
  PayloadHeader payload_header;
  ByteSpan payload;
  bool duplicate = false;
};

class SessionMessageDelegate {
 public:
  virtual ~SessionMessageDelegate() = default;
  virtual void OnMessageReceived(const ReceivedMessage& message) = 0;
};

// What a finished handshake (PASE, CASE) knows of its new session.
struct SecureSessionParams {
  uint16_t peer_session_id = 0;
  PeerAddress peer_address;
  Access::AuthMode auth_mode = Access::AuthMode::kPase;
  FabricIndex fabric_index = kUndefinedFabricIndex;
  NodeId local_node_id = kUndefinedNodeId;  // ours on CASE (the nonce's sender ID), 0 on PASE
  NodeId peer_node_id = kUndefinedNodeId;   // theirs on CASE, 0 on PASE
  CASEAuthTag peer_cats[kMaxSubjectCATs] = {};
  uint8_t i2r[Transport::kAesKeyBytes] = {};  // we decrypt with it (the responder's side)
  uint8_t r2i[Transport::kAesKeyBytes] = {};  // we encrypt with it
  uint8_t attestation_challenge[Messaging::kAttestationChallengeBytes] = {};
  Messaging::ReliableMessageConfig peer_mrp;
};

constexpr size_t kMaxSecureSessions = 8;
constexpr size_t kMaxUnsecuredSessions = 4;
constexpr size_t kMaxSessionReleaseDelegates = 4;

class SessionManager final : public Messaging::SessionControl {
 public:
  // `layer` runs deferred releases, `clock` tells when a peer was last heard.
  CHIP_ERROR Init(System::Layer& layer, System::Clock::ClockBase& clock, DatagramTransport& transport);
  void Shutdown();
  void SetMessageDelegate(SessionMessageDelegate* delegate) { message_delegate_ = delegate; }
  // Up to kMaxSessionReleaseDelegates; CHIP_ERROR_NO_MEMORY beyond.
  CHIP_ERROR RegisterReleaseDelegate(Messaging::SessionReleaseDelegate* delegate);
  void UnregisterReleaseDelegate(Messaging::SessionReleaseDelegate* delegate);

  // A received datagram; the buffer is decrypted in place.
  void OnDatagram(const PeerAddress& from, uint8_t* data, size_t size);

  // A slot for a handshake's session: its local session ID (non-zero, unused
  // by any other session), or 0 when the table is full. The slot takes no
  // messages until ActivateSecureSession; ReleaseSession gives it back.
  uint16_t ReserveSecureSession();
  CHIP_ERROR ActivateSecureSession(uint16_t local_session_id, const SecureSessionParams& params);
  // Ends a session now (its release delegates hear of it).
  void ReleaseSession(uint16_t local_session_id);

  // Writes one message of `session` into `out`: the message header, the
  // protocol header and payload, encrypted on a secure session, and the
  // message counter it took. The size, or 0 when it does not fit `capacity`
  // (or the session is gone).
  size_t PrepareMessage(const SessionHandle& session, const PayloadHeader& header, ByteSpan payload, uint8_t* out,
                        size_t capacity, uint32_t& counter);
  CHIP_ERROR SendPrepared(const SessionHandle& session, const uint8_t* message, size_t size);

  bool IsActive(const SessionHandle& session) const;
  // What the protocols learn of `session` (a default SessionInfo when gone).
  const Messaging::SessionInfo& GetSessionInfo(const SessionHandle& session) const;
  // The peer's MRP intervals and how long ago we heard from it.
  Messaging::ReliableMessageConfig PeerMrpConfig(const SessionHandle& session) const;
  uint32_t SinceHeardMs(const SessionHandle& session) const;
  // Where the session's peer is now (false when the session is gone).
  bool PeerAddressOf(const SessionHandle& session, PeerAddress& address) const;
  // The handle of an active secure session by its local ID.
  bool FindSecureSession(uint16_t local_session_id, SessionHandle& handle) const;
  size_t ActiveSecureSessions() const;

  // SessionControl
  void BindSessionToFabric(uint16_t local_session_id, FabricIndex fabric_index) override;
  void ExpirePaseSessions() override;
  void ExpireSessionsOfFabric(FabricIndex fabric_index) override;

 private:
  enum class SlotState : uint8_t { kFree, kReserved, kActive };
  struct SecureSession {
    SlotState state = SlotState::kFree;
    bool expiring = false;
    SecureSessionParams params;
    Messaging::SessionInfo info;
    Transport::LocalMessageCounter local_counter{0};
    Transport::PeerMessageCounter peer_counter{Transport::CounterPolicy::Encrypted};
    uint64_t last_heard_ms = 0;
  };
  struct UnsecuredSession {
    bool active = false;
    uint16_t generation = 0;
    PeerAddress peer;
    NodeId ephemeral_node_id = 0;
    Transport::PeerMessageCounter peer_counter{Transport::CounterPolicy::Unencrypted};
    uint64_t last_heard_ms = 0;
  };

  uint64_t NowMs() const;
  void OnUnsecured(const PeerAddress& from, PacketHeader& packet, size_t header_size, uint8_t* data, size_t size);
  void OnSecure(const PeerAddress& from, PacketHeader& packet, size_t header_size, uint8_t* data, size_t size);
  void Deliver(const SessionHandle& session, const PacketHeader& packet, const uint8_t* plain, size_t size,
               bool duplicate);
  UnsecuredSession& FindOrMakeUnsecured(const PeerAddress& from, NodeId ephemeral, uint8_t& slot);
  SecureSession* Secure(uint16_t local_session_id);
  const SecureSession* Secure(const SessionHandle& handle) const;
  const UnsecuredSession* Unsecured(const SessionHandle& handle) const;
  void Release(SecureSession& session);
  // Releases the sessions marked expiring, from the event loop (after the
  // message being sent when they were marked has left).
  void ScheduleExpiry();
  static void ReleaseExpiring(System::Layer* layer, void* self);

  System::Layer* layer_ = nullptr;
  System::Clock::ClockBase* clock_ = nullptr;
  DatagramTransport* transport_ = nullptr;
  SessionMessageDelegate* message_delegate_ = nullptr;
  Messaging::SessionReleaseDelegate* release_delegates_[kMaxSessionReleaseDelegates] = {};
  SecureSession secure_[kMaxSecureSessions];
  UnsecuredSession unsecured_[kMaxUnsecuredSessions];
  Transport::LocalMessageCounter unsecured_counter_{0};
  uint16_t next_session_id_ = 1;
};

}  // namespace chip
