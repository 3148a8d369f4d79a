// The node's message layer (platform/matter/messaging) on any datagrams: the
// session manager, the exchange manager and the secure channel server, with
// one PASE session already established and an Interaction Model handler
// that answers every message and closes its exchange. Virtual time.
//
// Input: records, each an operation byte and its bytes (cut at the end):
//   0: a raw datagram (length byte, bytes);
//   1: a message on the PASE session, encrypted with its I2R key (flags,
//      exchange ID, protocol, opcode, counter step, length, payload);
//   2: the same on the unsecured session (also an ephemeral node ID byte);
//   3: time moves on (byte x 25 ms).
//
// Checked:
// - every datagram the node sends fits one message (1232 bytes) and reads
//   back: on the PASE session it decrypts with R2I, on the unsecured
//   session it names as destination a node ID that a datagram given to it
//   named as its source (the initiator's ephemeral node ID);
// - nothing lingers: ten minutes after the input, no exchange is in use
//   (retransmissions end, the handshake deadline ends a stalled PASE).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ExchangeManagerImpl.h"
#include "SecureChannelServer.h"
#include "fuzz_check.h"
#include "pase_fuzz_setup.h"
#include "secure_message.h"
#include "virtual_time.h"

using namespace chip;

namespace {

constexpr uint16_t kPeerSessionId = 0x2a2a;
constexpr uint8_t kI2R[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
constexpr uint8_t kR2I[16] = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x8b, 0x8c, 0x8d, 0x8e, 0x8f};
constexpr NodeId kEphemeralBase = 0x76e40a16fdcb4000ull;

// Checks each datagram as the peer would read it.
struct CheckingLink final : DatagramTransport {
  CHIP_ERROR SendDatagram(const PeerAddress&, const uint8_t* data, size_t size) override {
    FUZZ_CHECK(size <= kMaxMessageBytes);
    std::vector<uint8_t> copy(data, data + size);
    PacketHeader packet;
    const size_t header = packet.decode(copy.data(), copy.size());
    FUZZ_CHECK(header != 0);
    size_t end = copy.size();
    if (packet.session_id != 0) {
      FUZZ_CHECK(packet.session_id == kPeerSessionId);
      uint8_t nonce[Transport::kNonceBytes];
      Transport::build_nonce(packet.security_flags, packet.counter, 0, nonce);
      end = Transport::decrypt_message(kR2I, nonce, copy.data(), header, copy.size());
      FUZZ_CHECK(end != 0);
    } else {
      FUZZ_CHECK(packet.destination.has_value());
      FUZZ_CHECK(std::find(senders.begin(), senders.end(), *packet.destination) != senders.end());
    }
    PayloadHeader payload_header;
    FUZZ_CHECK(payload_header.decode(copy.data() + header, end - header) != 0);
    return CHIP_NO_ERROR;
  }
  std::vector<NodeId> senders;  // the source node IDs of the datagrams given in
};

// Answers every message and closes the exchange.
struct Answering final : Messaging::ExchangeDelegate, Messaging::UnsolicitedMessageHandler {
  CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* exchange, const PayloadHeader& header, ByteSpan) override {
    const uint8_t response[] = {0x15, 0x18};
    (void)exchange->SendMessage(Protocols::kInteractionModel, static_cast<uint8_t>(header.opcode + 1),
                                ByteSpan(response), Messaging::SendFlags::kNone);
    exchange->Close();
    return CHIP_NO_ERROR;
  }
  void OnResponseTimeout(Messaging::ExchangeContext*) override {}
  CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader&, const Messaging::SessionInfo&,
                                          Messaging::ExchangeDelegate*& delegate) override {
    delegate = this;
    return CHIP_NO_ERROR;
  }
};

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::vector<uint8_t> bytes() {
    const size_t n = std::min<size_t>(byte(), size_ - at_);
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A message of the peer from the input's fields.
std::vector<uint8_t> message(Input& in, bool secure, uint32_t& counter) {
  const uint8_t flags = in.byte();
  PacketHeader packet;
  PayloadHeader header;
  header.initiator = flags & 0x01;
  header.needs_ack = flags & 0x04;
  if (flags & 0x02) header.ack_counter = counter ^ in.byte();
  header.exchange_id = static_cast<uint16_t>(in.byte() | in.byte() << 8);
  header.protocol_id = (flags & 0x10) ? Protocols::kInteractionModel : Protocols::kSecureChannel;
  header.opcode = in.byte();
  counter += static_cast<uint32_t>(static_cast<int8_t>(in.byte()));
  packet.counter = counter;
  if (secure) {
    packet.session_id = 0;  // set by the caller
  } else {
    packet.source = kEphemeralBase | in.byte();
  }
  const std::vector<uint8_t> payload = in.bytes();
  std::vector<uint8_t> out(kMaxMessageBytes + Transport::kMicBytes);
  const size_t h = packet.encode(out.data(), out.size());
  const size_t p = header.encode(out.data() + h, out.size() - h);
  if (!payload.empty()) std::memcpy(out.data() + h + p, payload.data(), payload.size());
  out.resize(h + p + payload.size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Crypto::SetDrbgSource(FuzzCounterDrbg);
  vumo_test::VirtualClock clock;
  vumo_test::VirtualLayer layer{clock};
  CheckingLink link;
  static SessionManager sessions;
  static Messaging::ExchangeManagerImpl exchanges;
  static SecureChannelServer server;
  Answering app;
  FUZZ_CHECK(sessions.Init(layer, clock, link).IsSuccess());
  FUZZ_CHECK(exchanges.Init(sessions, layer, clock).IsSuccess());
  FUZZ_CHECK(server.Init(exchanges, layer).IsSuccess());
  FUZZ_CHECK(exchanges.RegisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel, &app).IsSuccess());
  server.OpenCommissioningWindow(pase_fuzz::setup());

  const uint16_t session_id = sessions.ReserveSecureSession();
  SecureSessionParams params;
  params.peer_session_id = kPeerSessionId;
  params.auth_mode = Access::AuthMode::kPase;
  std::memcpy(params.i2r, kI2R, 16);
  std::memcpy(params.r2i, kR2I, 16);
  FUZZ_CHECK(sessions.ActivateSecureSession(session_id, params).IsSuccess());

  const PeerAddress peer{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20}, 5540, 0};
  uint32_t counter = 1000;
  Input in(data, size);
  while (in.more()) {
    const uint8_t op = in.byte() % 4;
    std::vector<uint8_t> datagram;
    if (op == 0) {
      datagram = in.bytes();
    } else if (op == 1) {
      datagram = message(in, true, counter);
      datagram[1] = static_cast<uint8_t>(session_id);
      datagram[2] = static_cast<uint8_t>(session_id >> 8);
      PacketHeader packet;
      const size_t h = packet.decode(datagram.data(), datagram.size());
      uint8_t nonce[Transport::kNonceBytes];
      Transport::build_nonce(packet.security_flags, packet.counter, 0, nonce);
      const size_t plain = datagram.size();
      datagram.resize(plain + Transport::kMicBytes);
      datagram.resize(Transport::encrypt_message(kI2R, nonce, datagram.data(), h, plain, datagram.size()));
    } else if (op == 2) {
      datagram = message(in, false, counter);
    } else {
      layer.Advance(25u * in.byte());
      continue;
    }
    PacketHeader packet;
    if (packet.decode(datagram.data(), datagram.size()) != 0 && packet.source) link.senders.push_back(*packet.source);
    sessions.OnDatagram(peer, datagram.data(), datagram.size());
  }
  layer.Advance(10u * 60 * 1000);
  FUZZ_CHECK(exchanges.ExchangesInUse() == 0);

  server.Shutdown();
  (void)exchanges.UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel);
  exchanges.Shutdown();
  sessions.Shutdown();
  return 0;
}
