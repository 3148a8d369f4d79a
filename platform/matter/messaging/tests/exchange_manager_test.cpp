// The exchange manager at work over the session manager, in virtual time,
// against a peer written from the message format: acknowledgements
// (piggybacked, standalone at 200 ms, again for duplicates), retransmission
// on the formula's exact times and the end after five transmissions,
// response timeouts, device-initiated exchanges, and what is dropped.
#include <gtest/gtest.h>

#include "ExchangeManagerImpl.h"
#include "messaging_test_support.h"
#include "status_report.h"

namespace {

using namespace chip;
using namespace chip::Messaging;
using namespace vumo_test;

// Interaction Model opcodes the peer sends and the app answers with; the session manager only
// carries them and never reads them.
constexpr uint8_t kOpcodeInvoke = 0x08;
constexpr uint8_t kOpcodeInvokeResponse = 0x09;
constexpr uint16_t kExchange = 0x15fd;

// Adds to the shared fixture the app as the unsolicited handler for the Interaction Model and a
// recorder of released sessions, so tests can check both deliveries and releases.
class MessageLayer : public MessageLayerFixture {
 protected:
  void SetUp() override {
    MessageLayerFixture::SetUp();
    ASSERT_EQ(exchanges.RegisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel, &app), CHIP_NO_ERROR);
    ASSERT_EQ(sessions.RegisterReleaseDelegate(&releases), CHIP_NO_ERROR);
  }

  // A PASE session as a finished handshake leaves it; the peer talks on it.
  uint16_t OpenPaseSession() {
    // The reserved local ID is what the peer must put in its packets' session ID, which is why it
    // is copied into peer.device_session_id below.
    const uint16_t id = sessions.ReserveSecureSession();
    SecureSessionParams params;
    params.peer_session_id = 0x2a2a;
    params.peer_address = peer.address;
    params.auth_mode = Access::AuthMode::kPase;
    // The two directions get different key bytes, so a message encrypted or decrypted with the
    // wrong direction's key fails its integrity check instead of passing by accident.
    for (size_t i = 0; i < 16; i++) {
      params.i2r[i] = static_cast<uint8_t>(0x10 + i);
      params.r2i[i] = static_cast<uint8_t>(0x80 + i);
      params.attestation_challenge[i] = static_cast<uint8_t>(0xC0 + i);
    }
    EXPECT_EQ(sessions.ActivateSecureSession(id, params), CHIP_NO_ERROR);
    peer.secure = true;
    peer.device_session_id = id;
    // The peer holds the same keys: it encrypts with I2R, which the device decrypts with, and
    // reads the device's messages with R2I.
    std::copy(std::begin(params.i2r), std::end(params.i2r), peer.i2r);
    std::copy(std::begin(params.r2i), std::end(params.r2i), peer.r2i);
    return id;
  }
  // The peer starts an Interaction Model exchange with a reliable request.
  Bytes Invoke(uint16_t exchange = kExchange) {
    // Initiator and reliable: the device must acknowledge it, either piggybacked on an answer or
    // standalone.
    return peer.Message(true, true, exchange, Protocols::kInteractionModel, kOpcodeInvoke, {0x15, 0x18});
  }
  void AnswerEveryRequest() {
    // The reply runs inside App::OnMessageReceived, so within Receive itself; the answer is
    // already on the link when Receive returns.
    app.reply = [](ExchangeContext* e) {
      const uint8_t response[] = {0x15, 0x18};
      EXPECT_EQ(e->SendMessage(Protocols::kInteractionModel, kOpcodeInvokeResponse, ByteSpan(response), SendFlags::kNone),
                CHIP_NO_ERROR);
    };
  }

  App app;
  Releases releases;
};

TEST_F(MessageLayer, AnAnswerCarriesTheAcknowledgementAndNothingElseFollowsOnceItIsAcknowledged) {
  OpenPaseSession();
  AnswerEveryRequest();
  const Bytes request = Invoke();
  // Taken before Receive because the answer's acknowledgement counter must equal this packet
  // counter.
  const uint32_t request_counter = CounterOf(request);
  Receive(request);

  ASSERT_EQ(app.received.size(), 1u);
  EXPECT_TRUE(app.received[0].exchange->GetSessionInfo().is_pase());
  ASSERT_EQ(link.sent.size(), 1u) << "the answer, with the acknowledgement piggybacked";
  const PeerView answer = Sent(0);
  EXPECT_EQ(answer.packet.session_id, 0x2a2a) << "secure messages go to the peer's session ID";
  EXPECT_EQ(answer.header.exchange_id, kExchange);
  EXPECT_FALSE(answer.header.initiator) << "the peer started the exchange";
  EXPECT_TRUE(answer.header.needs_ack);
  ASSERT_TRUE(answer.header.ack_counter.has_value());
  EXPECT_EQ(*answer.header.ack_counter, request_counter);

  // The peer acknowledges the answer: no standalone acknowledgement, no
  // retransmission, and the exchange is gone once the app closes it.
  Receive(peer.Message(true, false, kExchange, Protocols::kSecureChannel, SecureChannel::kOpcodeStandaloneAck, {},
                       CounterOf(link.sent[0].bytes)));
  // Closing only after the acknowledgement means nothing is pending, so the exchange can go at
  // once.
  app.received[0].exchange->Close();
  // Ten seconds covers every retransmission and standalone acknowledgement timer; the count
  // staying at one shows none fired.
  layer.Advance(10000);
  EXPECT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(exchanges.ExchangesInUse(), 0u);
}

TEST_F(MessageLayer, AnUnansweredReliableMessageIsAcknowledgedAloneAt200Ms) {
  OpenPaseSession();
  const Bytes request = Invoke();
  Receive(request);
  // Virtual time starts at 0 and the request arrived then, so the standalone acknowledgement is
  // due at exactly 200 ms and not one millisecond before.
  layer.AdvanceTo(199);
  EXPECT_TRUE(link.sent.empty());
  layer.AdvanceTo(200);
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(link.sent[0].at_ms, 200u);
  const PeerView ack = Sent(0);
  EXPECT_TRUE(ack.header.standalone_ack());
  EXPECT_FALSE(ack.header.needs_ack) << "a standalone acknowledgement asks for none";
  EXPECT_EQ(ack.header.ack_counter.value_or(0), CounterOf(request));
  EXPECT_TRUE(ack.payload.empty());
  // A standalone acknowledgement does not need acknowledging itself, so it is never retransmitted.
  layer.Advance(5000);
  EXPECT_EQ(link.sent.size(), 1u) << "acknowledged once";
}

TEST_F(MessageLayer, ADuplicateIsAcknowledgedAgainAndNotDeliveredTwice) {
  OpenPaseSession();
  const Bytes request = Invoke();
  Receive(request);
  layer.AdvanceTo(200);
  ASSERT_EQ(link.sent.size(), 1u);
  // The peer missed the acknowledgement and sends the same bytes again.
  Receive(request);
  EXPECT_EQ(app.received.size(), 1u);
  ASSERT_EQ(link.sent.size(), 2u) << "the duplicate is acknowledged at once";
  EXPECT_TRUE(Sent(1).header.standalone_ack());
  EXPECT_EQ(Sent(1).header.ack_counter.value_or(0), CounterOf(request));
}

// Transmission times (ms after the first) and when the exchange gives up:
// base x 1.1 x 1.6^max(0, n-1) x (1 + jitter/65536 x 0.25), rounded down.
struct RetransmissionCase {
  const char* name;
  uint8_t jitter;      // each draw's two bytes
  uint64_t silence_ms; // since the peer was last heard, at the first send
  std::vector<uint64_t> sends;
  // When the exchange gives up: the last transmission plus one more interval, with no sixth send.
  uint64_t closes;
};

class Retransmission : public MessageLayer, public ::testing::WithParamInterface<RetransmissionCase> {};

TEST_P(Retransmission, FollowsThePeersIntervalsAndEndsAfterFiveTransmissions) {
  const RetransmissionCase& c = GetParam();
  const uint16_t session = OpenPaseSession();
  // Leaves the peer unheard for silence_ms before the first send; in IdlePeerNoJitter the 5000 ms
  // make every interval start from 500 instead of 300.
  layer.Advance(c.silence_ms);
  ExchangeContext* exchange = exchanges.NewContext(session, &app);
  ASSERT_NE(exchange, nullptr);
  // Ten bytes of the same value are five draws of two bytes, one draw for each interval.
  TestDrbg::Script(Bytes(10, c.jitter));
  const uint64_t start = clock.now_ms;
  const uint8_t report[] = {0x15, 0x18};
  ASSERT_EQ(exchange->SendMessage(Protocols::kInteractionModel, 0x05, ByteSpan(report), SendFlags::kNone),
            CHIP_NO_ERROR);
  // One millisecond before the end the exchange still waits, with no closing reported yet.
  layer.AdvanceTo(start + c.closes - 1);
  EXPECT_EQ(exchanges.ExchangesInUse(), 1u) << "still waiting after the last transmission";
  EXPECT_EQ(app.closings, 0);
  layer.AdvanceTo(start + c.closes);
  // The extra 20 s show that nothing more is sent after the give-up.
  layer.Advance(20000);

  std::vector<uint64_t> times;
  for (const SentDatagram& d : link.sent) times.push_back(d.at_ms - start);
  EXPECT_EQ(times, c.sends);
  // Each retransmission resends the prepared buffer, with the same counter and ciphertext, not a
  // new encryption.
  for (const SentDatagram& d : link.sent) EXPECT_EQ(d.bytes, link.sent[0].bytes) << "the very same message again";
  EXPECT_TRUE(Sent(0).header.initiator) << "our own exchange";
  EXPECT_EQ(app.closings, 1) << "the delegate hears that the exchange failed";
  EXPECT_EQ(exchanges.ExchangesInUse(), 0u);
}

// For ActivePeerFullJitter, each draw is 0xFFFF, so the factor is 1 + 65535/65536 x 0.25, just
// under 1.25. The first interval is 330 x 1.2499962 = 412.49, giving 412, and then 412 again, for
// 824. Next 528 x 1.2499962 = 659.99 gives 659, for 1483, then 1055 for 2538. The give-up is
// 1351.68 x 1.2499962 = 1689.59, giving 1689, for 4227.
INSTANTIATE_TEST_SUITE_P(
    Cases, Retransmission,
    ::testing::Values(RetransmissionCase{"ActivePeerNoJitter", 0x00, 0, {0, 330, 660, 1188, 2032}, 3383},
                      RetransmissionCase{"ActivePeerFullJitter", 0xFF, 0, {0, 412, 824, 1483, 2538}, 4227},
                      RetransmissionCase{"IdlePeerNoJitter", 0x00, 5000, {0, 550, 1100, 1980, 3388}, 5640}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageLayer, AResponseThatNeverComesTimesOutAndClosesTheExchange) {
  const uint16_t session = OpenPaseSession();
  ExchangeContext* exchange = exchanges.NewContext(session, &app);
  ASSERT_NE(exchange, nullptr);
  // The response timer runs apart from reliability: the acknowledgement below stops retransmission
  // but not the 1000 ms wait for an answer.
  exchange->SetResponseTimeout(1000);
  const uint8_t report[] = {0x15, 0x18};
  ASSERT_EQ(exchange->SendMessage(Protocols::kInteractionModel, 0x05, ByteSpan(report), SendFlags::kExpectResponse),
            CHIP_NO_ERROR);
  // Acknowledged, but not answered.
  Receive(peer.Message(false, false, exchange->GetExchangeId(), Protocols::kSecureChannel,
                       SecureChannel::kOpcodeStandaloneAck, {}, CounterOf(link.sent[0].bytes)));
  // The request left at time 0, so the timeout fires at exactly 1000.
  layer.AdvanceTo(999);
  EXPECT_EQ(app.timeouts, 0);
  layer.AdvanceTo(1000);
  EXPECT_EQ(app.timeouts, 1);
  EXPECT_EQ(exchanges.ExchangesInUse(), 0u);
  EXPECT_EQ(link.sent.size(), 1u) << "no retransmission after the acknowledgement";
}

TEST_F(MessageLayer, AMessageForASessionThatIsNotOpenIsDropped) {
  OpenPaseSession();
  // A session ID that was never reserved: the session manager finds no session and drops the
  // datagram before the exchange layer sees it, so there is no acknowledgement either.
  peer.device_session_id = 0x7777;
  Receive(Invoke());
  layer.Advance(1000);
  EXPECT_TRUE(app.received.empty());
  EXPECT_TRUE(link.sent.empty()) << "not even acknowledged";
}

TEST_F(MessageLayer, AMessageWithABadIntegrityCheckIsDroppedAndTheGenuineOneStillCounts) {
  OpenPaseSession();
  Bytes request = Invoke();
  Bytes forged = request;
  // Flips one bit 20 bytes from the end, inside the encrypted part, so the integrity check fails.
  forged[forged.size() - 20] ^= 0x01;
  Receive(forged);
  layer.Advance(1000);
  EXPECT_TRUE(app.received.empty());
  EXPECT_TRUE(link.sent.empty());
  // The forgery was dropped before its counter was judged, so the same counter is still fresh.
  Receive(request);
  EXPECT_EQ(app.received.size(), 1u) << "the forgery did not take the genuine message's counter";
}

TEST_F(MessageLayer, TheUnsecuredSessionAnswersToTheInitiatorsEphemeralNodeId) {
  // A second registration for the same protocol is refused with CHIP_ERROR_INCORRECT_STATE.
  ASSERT_EQ(exchanges.RegisterUnsolicitedMessageHandlerForProtocol(Protocols::kSecureChannel, &app), CHIP_NO_ERROR);
  EXPECT_EQ(exchanges.RegisterUnsolicitedMessageHandlerForProtocol(Protocols::kSecureChannel, &app),
            CHIP_ERROR_INCORRECT_STATE);
  app.reply = [](ExchangeContext* e) {
    const uint8_t response[] = {0x15, 0x18};
    EXPECT_EQ(e->SendMessage(Protocols::kSecureChannel, 0x21, ByteSpan(response), SendFlags::kExpectResponse),
              CHIP_NO_ERROR);
  };
  // peer.secure is false here, so the message goes on the unsecured session with the peer's
  // ephemeral node ID as source.
  Receive(peer.Message(true, true, kExchange, Protocols::kSecureChannel, 0x20, {0x15, 0x18}));
  ASSERT_EQ(app.sessions_seen.size(), 1u);
  // Unsecured sessions report local session ID 0 and no authentication.
  EXPECT_EQ(app.sessions_seen[0].local_session_id, 0);
  EXPECT_EQ(app.sessions_seen[0].subject.auth_mode, Access::AuthMode::kNone);
  ASSERT_EQ(link.sent.size(), 1u);
  const PeerView answer = Sent(0);
  // The answer names no source; its destination is the initiator's ephemeral node ID, which is how
  // the initiator finds its session again.
  EXPECT_EQ(answer.packet.session_id, 0);
  EXPECT_FALSE(answer.packet.source.has_value());
  EXPECT_EQ(answer.packet.destination.value_or(0), peer.ephemeral);
  EXPECT_EQ(link.sent[0].to, peer.address);
  EXPECT_EQ(answer.header.opcode, 0x21);
}

TEST_F(MessageLayer, AMessageNobodyTakesIsAcknowledgedAndNotAnswered) {
  OpenPaseSession();
  // The handler hands back no delegate, yet the reliable request is still acknowledged standalone
  // at once, not after 200 ms.
  app.accept = false;
  const Bytes request = Invoke();
  Receive(request);
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_TRUE(Sent(0).header.standalone_ack());
  // A protocol without a handler: the same.
  Receive(peer.Message(true, true, 0x99, 0x0042, 0x01, {}));
  EXPECT_EQ(link.sent.size(), 2u);
  EXPECT_TRUE(app.received.empty());
  EXPECT_EQ(exchanges.ExchangesInUse(), 0u);
}

TEST_F(MessageLayer, ExpiredPaseSessionsGoAfterTheMessageBeingSentAndTakeTheirExchanges) {
  const uint16_t session = OpenPaseSession();
  app.reply = [&](ExchangeContext* e) {
    // Expiring from inside the handler only marks the session. The release is deferred to the
    // event loop so that the answer sent next still leaves on it.
    sessions.ExpirePaseSessions();
    const uint8_t response[] = {0x15, 0x18};
    EXPECT_EQ(e->SendMessage(Protocols::kInteractionModel, kOpcodeInvokeResponse, ByteSpan(response), SendFlags::kNone),
              CHIP_NO_ERROR) << "the answer still leaves on the expiring session";
  };
  Receive(Invoke());
  EXPECT_EQ(link.sent.size(), 1u);
  EXPECT_TRUE(releases.released.empty());
  // The deferred release runs here. The release delegates hear of the session, and its exchange is
  // closed, which the app hears as a closing.
  layer.RunWork();
  EXPECT_EQ(releases.released, std::vector<uint16_t>{session});
  EXPECT_EQ(app.closings, 1);
  EXPECT_EQ(exchanges.ExchangesInUse(), 0u);
  EXPECT_EQ(exchanges.NewContext(session, &app), nullptr);
  app.reply = nullptr;
  // A new exchange ID, so the message cannot be taken as a duplicate; it is dropped because the
  // session is gone.
  Receive(Invoke(0x1234));
  EXPECT_EQ(app.received.size(), 1u) << "the released session takes nothing more";
}

TEST(SessionTable, LocalSessionIdsAreNonZeroAndUnusedUntilTheTableIsFull) {
  VirtualClock clock;
  VirtualLayer layer{clock};
  TestLink link{clock};
  SessionManager sessions;
  ASSERT_EQ(sessions.Init(layer, clock, link), CHIP_NO_ERROR);
  std::vector<uint16_t> ids;
  // Fills all kMaxSecureSessions slots; sorting then lets adjacent_find show that no ID repeats.
  for (size_t i = 0; i < kMaxSecureSessions; i++) ids.push_back(sessions.ReserveSecureSession());
  EXPECT_EQ(sessions.ReserveSecureSession(), 0) << "the table is full";
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_NE(ids.front(), 0);
  sessions.ReleaseSession(ids[3]);
  const uint16_t again = sessions.ReserveSecureSession();
  EXPECT_NE(again, 0);
  // ids was sorted, so ids[3] is the fourth smallest ID, the one released. The new ID may reuse
  // that one but no ID still held.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), again) - (again == ids[3] ? 1 : 0), 0);
}

}  // namespace
