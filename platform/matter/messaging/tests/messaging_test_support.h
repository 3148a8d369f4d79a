// What the message layer's tests run on: virtual time (a clock and a
// system layer whose timers fire as the test moves time on), a link that
// keeps every datagram the node sends, and the peer's side of the message
// format (a commissioner or controller, written from the same headers).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <optional>
#include <vector>

#include "ExchangeManagerImpl.h"
#include "SessionManager.h"
#include "matter_test_support.h"
#include "secure_message.h"
#include "system/SystemLayer.h"
#include "virtual_time.h"

namespace vumo_test {

struct SentDatagram {
  chip::PeerAddress to;
  Bytes bytes;
  uint64_t at_ms;
};

class TestLink final : public chip::DatagramTransport {
 public:
  explicit TestLink(VirtualClock& clock) : clock_(clock) {}
  CHIP_ERROR SendDatagram(const chip::PeerAddress& to, const uint8_t* data, size_t size) override {
    sent.push_back({to, Bytes(data, data + size), clock_.now_ms});
    return CHIP_NO_ERROR;
  }
  std::vector<SentDatagram> sent;

 private:
  VirtualClock& clock_;
};

// A message as the peer reads it.
struct PeerView {
  chip::PacketHeader packet;
  chip::PayloadHeader header;
  Bytes payload;
};

// The peer: a controller at one address. On the unsecured session it names
// itself with an ephemeral node ID; on a secure session it encrypts with
// I2R and decrypts with R2I (node ID 0 in the nonce: PASE).
struct TestPeer {
  chip::PeerAddress address{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20}, 5540, 0};
  chip::NodeId ephemeral = 0x76e40a16fdcb40dbull;
  uint32_t counter = 0x0b500e12;
  bool secure = false;
  uint16_t device_session_id = 0;
  uint8_t i2r[16] = {}, r2i[16] = {};

  // The datagram of one message from the peer.
  Bytes Message(bool initiator, bool reliable, uint16_t exchange_id, uint16_t protocol, uint8_t opcode,
                const Bytes& payload, std::optional<uint32_t> ack = std::nullopt) {
    chip::PacketHeader packet;
    packet.counter = counter++;
    if (secure) {
      packet.session_id = device_session_id;
    } else {
      packet.source = ephemeral;
    }
    chip::PayloadHeader header;
    header.initiator = initiator;
    header.needs_ack = reliable;
    header.exchange_id = exchange_id;
    header.protocol_id = protocol;
    header.opcode = opcode;
    header.ack_counter = ack;
    Bytes out(chip::kMaxMessageBytes);
    const size_t h = packet.encode(out.data(), out.size());
    const size_t p = header.encode(out.data() + h, out.size() - h);
    std::copy(payload.begin(), payload.end(), out.begin() + static_cast<long>(h + p));
    size_t size = h + p + payload.size();
    if (secure) {
      uint8_t nonce[chip::Transport::kNonceBytes];
      chip::Transport::build_nonce(packet.security_flags, packet.counter, 0, nonce);
      size = chip::Transport::encrypt_message(i2r, nonce, out.data(), h, size, out.size());
    }
    out.resize(size);
    return out;
  }

  // The peer's reading of a datagram the node sent; false if it cannot.
  bool Read(const Bytes& datagram, PeerView& view) {
    Bytes b = datagram;
    const size_t h = view.packet.decode(b.data(), b.size());
    if (h == 0) return false;
    size_t end = b.size();
    if (secure) {
      uint8_t nonce[chip::Transport::kNonceBytes];
      chip::Transport::build_nonce(view.packet.security_flags, view.packet.counter, 0, nonce);
      end = chip::Transport::decrypt_message(r2i, nonce, b.data(), h, b.size());
      if (end == 0) return false;
    }
    const size_t p = view.header.decode(b.data() + h, end - h);
    if (p == 0) return false;
    view.payload.assign(b.begin() + static_cast<long>(h + p), b.begin() + static_cast<long>(end));
    return true;
  }
};

// The protocols above as the tests play them: records what reaches it and
// answers as the test says.
struct App final : chip::Messaging::ExchangeDelegate, chip::Messaging::UnsolicitedMessageHandler {
  struct Got {
    uint8_t opcode;
    Bytes payload;
    chip::Messaging::ExchangeContext* exchange;
  };
  std::vector<Got> received;
  std::vector<chip::Messaging::SessionInfo> sessions_seen;
  int timeouts = 0;
  int closings = 0;
  bool accept = true;
  std::function<void(chip::Messaging::ExchangeContext*)> reply;

  CHIP_ERROR OnMessageReceived(chip::Messaging::ExchangeContext* exchange, const chip::PayloadHeader& header, chip::ByteSpan payload) override {
    received.push_back({header.opcode, bytes_of(payload), exchange});
    if (reply) reply(exchange);
    return CHIP_NO_ERROR;
  }
  void OnResponseTimeout(chip::Messaging::ExchangeContext*) override { timeouts++; }
  void OnExchangeClosing(chip::Messaging::ExchangeContext*) override { closings++; }
  CHIP_ERROR OnUnsolicitedMessageReceived(const chip::PayloadHeader&, const chip::Messaging::SessionInfo& session,
                                          chip::Messaging::ExchangeDelegate*& delegate) override {
    sessions_seen.push_back(session);
    delegate = accept ? this : nullptr;
    return CHIP_NO_ERROR;
  }
};

struct Releases final : chip::Messaging::SessionReleaseDelegate {
  std::vector<uint16_t> released;
  void OnSessionReleased(uint16_t id) override { released.push_back(id); }
};

// The node's message layer (sessions and exchanges) in virtual time, with
// its link and the peer.
class MessageLayerFixture : public DrbgTest {
 protected:
  void SetUp() override {
    DrbgTest::SetUp();
    ASSERT_EQ(sessions.Init(layer, clock, link), CHIP_NO_ERROR);
    ASSERT_EQ(exchanges.Init(sessions, layer, clock), CHIP_NO_ERROR);
  }
  void TearDown() override {
    exchanges.Shutdown();
    sessions.Shutdown();
    DrbgTest::TearDown();
  }
  void Receive(Bytes datagram) { sessions.OnDatagram(peer.address, datagram.data(), datagram.size()); }
  PeerView Sent(size_t i) {
    PeerView view;
    EXPECT_LT(i, link.sent.size());
    if (i < link.sent.size()) {
      EXPECT_TRUE(peer.Read(link.sent[i].bytes, view)) << "the peer cannot read datagram " << i;
    }
    return view;
  }
  PeerView Last() { return Sent(link.sent.size() - 1); }
  static uint32_t CounterOf(const Bytes& datagram) {
    chip::PacketHeader packet;
    packet.decode(datagram.data(), datagram.size());
    return packet.counter;
  }

  VirtualClock clock;
  VirtualLayer layer{clock};
  TestLink link{clock};
  chip::SessionManager sessions;
  chip::Messaging::ExchangeManagerImpl exchanges;
  TestPeer peer;
};

}  // namespace vumo_test
