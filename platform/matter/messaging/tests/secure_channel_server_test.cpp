// The secure channel server over the exchange manager: a commissioner runs
// a whole passcode session through it and then talks on the new session;
// a second commissioner meanwhile is answered Busy; failures close the
// commissioning window; a handshake that stalls ends after 60 s; CASE
// without a responder is refused.
#include <gtest/gtest.h>

#include "SecureChannelServer.h"
#include "messaging_test_support.h"
#include "pase_commissioner.h"

namespace {

using namespace chip;
using namespace chip::Messaging;
using namespace vumo_test;
using SecureChannel::GeneralCode;
using SecureChannel::ProtocolCode;

constexpr uint32_t kPasscode = 20202021;
constexpr uint16_t kPaseExchange = 0x15fd;

// Records what the server reports to commissioning: each established PASE session's ID and each
// closing of the window.
struct Observer final : CommissioningObserver {
  std::vector<uint16_t> established;
  int window_closed = 0;
  void OnPaseSessionEstablished(uint16_t id) override { established.push_back(id); }
  void OnCommissioningWindowClosed() override { window_closed++; }
};

class SecureChannelService : public MessageLayerFixture {
 protected:
  void SetUp() override {
    MessageLayerFixture::SetUp();
    // The verifier is made from the passcode with these iterations and salt. The server offers
    // them in its PBKDF parameter response, and the commissioner derives the same secret from
    // them.
    setup.iterations = 1000;
    setup.salt_length = 32;
    for (size_t i = 0; i < 32; i++) setup.salt[i] = static_cast<uint8_t>(0x5c + i);
    ASSERT_EQ(setup.verifier.Generate(setup.iterations, ByteSpan(setup.salt, setup.salt_length), kPasscode),
              CHIP_NO_ERROR);
    ASSERT_EQ(server.Init(exchanges, layer), CHIP_NO_ERROR);
    server.SetObserver(&observer);
    server.OpenCommissioningWindow(setup);
    // Lets the test see Interaction Model messages on the session the handshake opens.
    ASSERT_EQ(exchanges.RegisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel, &app), CHIP_NO_ERROR);
    ASSERT_EQ(sessions.RegisterReleaseDelegate(&releases), CHIP_NO_ERROR);
  }
  void TearDown() override {
    server.Shutdown();
    MessageLayerFixture::TearDown();
  }

  // One message of the commissioner on the PASE exchange (acknowledging the
  // device's last message); the device's answer as the commissioner reads it.
  PeerView Say(uint8_t opcode, const Bytes& payload, uint16_t exchange = kPaseExchange) {
    const size_t before = link.sent.size();
    std::optional<uint32_t> ack;
    // Each message acknowledges the device's last datagram, so the device's reliable answers never
    // get retransmitted into the next step.
    if (before != 0) ack = CounterOf(link.sent.back().bytes);
    Receive(peer.Message(true, true, exchange, Protocols::kSecureChannel, opcode, payload, ack));
    EXPECT_GT(link.sent.size(), before) << "no answer to opcode " << int(opcode);
    // An empty view when nothing was answered; the EXPECT above has already failed the test.
    return link.sent.size() > before ? Last() : PeerView{};
  }
  static SecureChannel::StatusReport StatusOf(const PeerView& view) {
    SecureChannel::StatusReport report;
    EXPECT_EQ(view.header.opcode, SecureChannel::kOpcodeStatusReport);
    EXPECT_TRUE(report.decode(view.payload.data(), view.payload.size()));
    return report;
  }
  // A commissioner that gets as far as Pake1 with a point off the curve.
  void FailOnePase(uint16_t exchange) {
    Commissioner c;
    const PeerView response = Say(PaseOpcode::kPBKDFParamRequest, c.param_request(), exchange);
    ASSERT_EQ(response.header.opcode, PaseOpcode::kPBKDFParamResponse);
    // 0x04 marks an uncompressed SEC1 point; with every coordinate byte 0x01 the point is not on
    // the curve, so Pake1 fails and the attempt counts as failed.
    Bytes off_curve(65, 0x01);
    off_curve[0] = 0x04;
    const PeerView answer = Say(PaseOpcode::kPake1, Commissioner::structure({{1, off_curve}}), exchange);
    EXPECT_EQ(StatusOf(answer).general, GeneralCode::Failure);
  }

  PasscodeSetup setup;
  SecureChannelServer server;
  Observer observer;
  App app;
  Releases releases;
};

TEST_F(SecureChannelService, APasscodeSessionOpensASecureSessionThatCarriesTheInteractionModel) {
  Commissioner c;
  const PeerView response = Say(PaseOpcode::kPBKDFParamRequest, c.param_request());
  ASSERT_EQ(response.header.opcode, PaseOpcode::kPBKDFParamResponse);
  EXPECT_EQ(response.packet.destination.value_or(0), peer.ephemeral);
  EXPECT_TRUE(server.PaseInProgress());
  // The commissioner computes Pake1 from the parameters in the device's response and the passcode;
  // Pake2 is the device's side of the exchange.
  const PeerView pake2 = Say(PaseOpcode::kPake1, c.pake1(Bytes(response.payload), kPasscode));
  ASSERT_EQ(pake2.header.opcode, PaseOpcode::kPake2);
  bool confirmed = false;
  // confirmed is set only when the device's Pake2 verifier checks out, so both sides confirm the
  // same key.
  const PeerView status = Say(PaseOpcode::kPake3, c.pake3(pake2.payload, confirmed));
  EXPECT_TRUE(confirmed);
  EXPECT_TRUE(StatusOf(status).success());
  ASSERT_EQ(observer.established.size(), 1u);
  EXPECT_EQ(observer.established[0], c.responder_session_id);
  EXPECT_FALSE(server.PaseInProgress());
  // The handshake's reserved slot is now active and is the only secure session.
  EXPECT_EQ(sessions.ActiveSecureSessions(), 1u);

  // The commissioner's keys, its messages on the new session.
  uint8_t ke[16];
  size_t ke_length = sizeof ke;
  ASSERT_EQ(c.spake.GetKeys(ke, &ke_length), CHIP_NO_ERROR);
  SessionKeys keys;
  // The commissioner derives I2R, R2I and the attestation challenge from the shared key. Its view
  // must match the device's, or the messages below fail their integrity checks.
  ASSERT_EQ(DeriveSessionKeys(ke, keys), CHIP_NO_ERROR);
  peer.secure = true;
  peer.device_session_id = c.responder_session_id;
  std::copy(std::begin(keys.i2r), std::end(keys.i2r), peer.i2r);
  std::copy(std::begin(keys.r2i), std::end(keys.r2i), peer.r2i);
  Receive(peer.Message(true, true, 0x0101, Protocols::kInteractionModel, 0x02, {0x15, 0x18}));
  ASSERT_EQ(app.received.size(), 1u) << "the read request reaches the Interaction Model";
  EXPECT_EQ(app.received[0].payload, (Bytes{0x15, 0x18}));
  const SessionInfo& info = app.received[0].exchange->GetSessionInfo();
  EXPECT_TRUE(info.is_pase());
  EXPECT_EQ(info.local_session_id, c.responder_session_id);
  EXPECT_EQ(Bytes(info.attestation_challenge, info.attestation_challenge + 16),
            Bytes(keys.attestation_challenge, keys.attestation_challenge + 16));
  // 200 ms is when the standalone acknowledgement of the unanswered read request falls due.
  layer.Advance(200);
  const PeerView ack = Last();
  EXPECT_TRUE(ack.header.standalone_ack()) << "the device's acknowledgement decrypts with R2I";
  EXPECT_EQ(ack.packet.session_id, 0x15fd) << "to the commissioner's session ID";

  // The commissioner closes the session.
  SecureChannel::StatusReport close;
  close.protocol = Protocols::kSecureChannel;
  close.code = ProtocolCode::CloseSession;
  // Eight bytes is room for the encoded report's fields; the session manager is told to release
  // the session as soon as the report is handled.
  Bytes payload(8);
  close.encode(payload.data(), payload.size());
  Receive(peer.Message(true, true, 0x0102, Protocols::kSecureChannel, SecureChannel::kOpcodeStatusReport, payload));
  EXPECT_EQ(releases.released, std::vector<uint16_t>{c.responder_session_id});
  EXPECT_EQ(sessions.ActiveSecureSessions(), 0u);
}

TEST_F(SecureChannelService, ASecondPasscodeSessionWhileOneIsUnderWayIsAnsweredBusy) {
  Commissioner first, second;
  ASSERT_EQ(Say(PaseOpcode::kPBKDFParamRequest, first.param_request()).header.opcode, PaseOpcode::kPBKDFParamResponse);
  // A new ephemeral node ID makes the second commissioner a separate unsecured session at the same
  // address.
  peer.ephemeral++;
  const SecureChannel::StatusReport busy = StatusOf(Say(PaseOpcode::kPBKDFParamRequest, second.param_request(), 0x2000));
  EXPECT_EQ(busy.general, GeneralCode::Busy);
  EXPECT_EQ(busy.code, ProtocolCode::Busy);
  EXPECT_TRUE(busy.has_busy_wait);
  // The Busy report carries the server's wait time, kBusyWaitMs.
  EXPECT_EQ(busy.busy_wait_ms, kBusyWaitMs);
  EXPECT_TRUE(server.PaseInProgress()) << "the first one goes on";
}

TEST_F(SecureChannelService, TwentyFailedAttemptsCloseTheCommissioningWindow) {
  // Each attempt uses its own exchange ID so that no attempt is taken as a duplicate of an earlier
  // one.
  for (unsigned i = 0; i < kMaxFailedPaseAttempts; i++) {
    EXPECT_TRUE(server.IsCommissioningWindowOpen()) << "attempt " << i;
    FailOnePase(static_cast<uint16_t>(0x3000 + i));
  }
  EXPECT_FALSE(server.IsCommissioningWindowOpen());
  EXPECT_EQ(observer.window_closed, 1);
  // Every failed handshake gave its reserved slot back, so the table still has room.
  EXPECT_EQ(sessions.ReserveSecureSession() != 0, true) << "no failed attempt kept a session slot";
  Commissioner late;
  const SecureChannel::StatusReport refused = StatusOf(Say(PaseOpcode::kPBKDFParamRequest, late.param_request(), 0x4000));
  EXPECT_EQ(refused.general, GeneralCode::Failure);
  // With the window closed, a new parameter request is refused as invalid, not answered Busy.
  EXPECT_EQ(refused.code, ProtocolCode::InvalidParameter);
}

TEST_F(SecureChannelService, AHandshakeThatStallsEndsAfterSixtySeconds) {
  Commissioner c;
  ASSERT_EQ(Say(PaseOpcode::kPBKDFParamRequest, c.param_request()).header.opcode, PaseOpcode::kPBKDFParamResponse);
  // The commissioner acknowledges and goes quiet.
  Receive(peer.Message(true, false, kPaseExchange, Protocols::kSecureChannel, SecureChannel::kOpcodeStandaloneAck, {},
                       CounterOf(link.sent.back().bytes)));
  // The handshake began at time 0, so its timeout ends it exactly at kPaseHandshakeTimeoutMs.
  layer.AdvanceTo(kPaseHandshakeTimeoutMs - 1);
  EXPECT_TRUE(server.PaseInProgress());
  layer.AdvanceTo(kPaseHandshakeTimeoutMs);
  EXPECT_FALSE(server.PaseInProgress());
  // A timed-out handshake does not count toward the failed attempts that close the window.
  EXPECT_EQ(server.FailedPaseAttempts(), 0u);
  Commissioner next;
  peer.ephemeral++;
  EXPECT_EQ(Say(PaseOpcode::kPBKDFParamRequest, next.param_request(), 0x5000).header.opcode,
            PaseOpcode::kPBKDFParamResponse)
      << "the next commissioner is taken";
}

TEST_F(SecureChannelService, CaseWithoutOperationalCredentialsIsRefused) {
  // Sigma1 starts CASE; with no operational credentials the device refuses it with
  // NoSharedTrustRoots.
  const SecureChannel::StatusReport refused = StatusOf(Say(SecureChannelOpcode::kSigma1, {0x15, 0x18}, 0x6000));
  EXPECT_EQ(refused.general, GeneralCode::Failure);
  EXPECT_EQ(refused.code, ProtocolCode::NoSharedTrustRoots);
}

}  // namespace
