// The passcode session as a commissioner runs it against the device: the
// whole exchange with the commissioner's side of SPAKE2+, the key split
// against a recorded commissioning, and every way the exchange fails.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PASESession.h"
#include "lib/core/TLV.h"
#include "matter_test_support.h"
#include "pase_commissioner.h"
#include "status_report.h"

namespace {

using namespace chip;
using vumo_test::Bytes;
using vumo_test::Commissioner;
using vumo_test::DrbgTest;
using TLV::ContextTag;

// The passcode used both by the verifier in SetUp and by the commissioner; the wrong-passcode test
// uses this value plus one.
constexpr uint32_t kPasscode = 20202021;

// Each test starts with a session set up with 1000 PBKDF iterations, a 32-byte salt of 0..31, a
// verifier for kPasscode and local session id 0x2a2a.
struct Pase : DrbgTest {
  PasscodeSetup setup;
  PASESession session;
  // One reply buffer reused by every send; HandleMessage writes its reply into a span over it.
  Bytes answer_buffer = Bytes(kMaxPaseMessageBytes);

  void SetUp() override {
    DrbgTest::SetUp();
    // 1000 is accepted here, while the last test shows Init refuses 999.
    setup.iterations = 1000;
    setup.salt_length = 32;
    for (size_t i = 0; i < 32; i++) setup.salt[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(setup.verifier.Generate(setup.iterations, ByteSpan(setup.salt, setup.salt_length), kPasscode),
              CHIP_NO_ERROR);
    ASSERT_EQ(session.Init(setup, 0x2a2a), CHIP_NO_ERROR);
  }
  // One message in; the answer out (its opcode in `opcode`).
  CHIP_ERROR send(uint8_t opcode_in, const Bytes& payload, uint8_t& opcode, Bytes& answer) {
    // The span starts as the whole buffer. answer copies whatever span HandleMessage leaves, and
    // the 8-byte checks below expect that span to hold only the reply written.
    MutableByteSpan out(answer_buffer.data(), answer_buffer.size());
    const CHIP_ERROR err = session.HandleMessage(opcode_in, ByteSpan(payload.data(), payload.size()), opcode, out);
    // Copied even on error, so a failure's status report still reaches the test.
    answer.assign(out.begin(), out.end());
    return err;
  }
};

// The full exchange: PBKDFParamRequest, Pake1 and Pake3, each answered in turn. It ends with a
// success status report and equal keys on both sides.
TEST_F(Pase, ACommissionerWithTheRightPasscodeGetsTheSameSessionKeys) {
  Commissioner c;
  uint8_t opcode = 0;
  Bytes response, pake2, status;
  ASSERT_EQ(send(PaseOpcode::kPBKDFParamRequest, c.param_request(), opcode, response), CHIP_NO_ERROR);
  EXPECT_EQ(opcode, PaseOpcode::kPBKDFParamResponse);
  // The initiator session id that param_request sends by default.
  EXPECT_EQ(session.peer_session_id(), 0x15fd);
  // Comes from the third field of the request's nested parameters.
  EXPECT_EQ(session.peer_parameters().active_threshold_ms, 4000);
  ASSERT_EQ(send(PaseOpcode::kPake1, c.pake1(response, kPasscode), opcode, pake2), CHIP_NO_ERROR);
  EXPECT_EQ(c.responder_session_id, 0x2a2a);
  EXPECT_EQ(opcode, PaseOpcode::kPake2);
  bool device_confirmed = false;
  // The commissioner checks the device's cB before it sends Pake3.
  const Bytes pake3 = c.pake3(pake2, device_confirmed);
  EXPECT_TRUE(device_confirmed) << "the commissioner accepts the device's confirmation";
  ASSERT_EQ(send(PaseOpcode::kPake3, pake3, opcode, status), CHIP_NO_ERROR);
  EXPECT_EQ(opcode, PaseOpcode::kStatusReport);
  SecureChannel::StatusReport report;
  ASSERT_TRUE(report.decode(status.data(), status.size()));
  EXPECT_TRUE(report.success());
  EXPECT_EQ(session.state(), PASESession::State::kEstablished);

  // The commissioner's shared key from SPAKE2+ goes through the same DeriveSessionKeys the device
  // uses. All three 16-byte keys must therefore match byte for byte.
  uint8_t ke[16];
  size_t ke_length = sizeof ke;
  ASSERT_EQ(c.spake.GetKeys(ke, &ke_length), CHIP_NO_ERROR);
  SessionKeys theirs, ours;
  ASSERT_EQ(DeriveSessionKeys(ke, theirs), CHIP_NO_ERROR);
  ASSERT_EQ(session.GetSessionKeys(ours), CHIP_NO_ERROR);
  EXPECT_EQ(0, std::memcmp(theirs.i2r, ours.i2r, 16));
  EXPECT_EQ(0, std::memcmp(theirs.r2i, ours.r2i, 16));
  EXPECT_EQ(0, std::memcmp(theirs.attestation_challenge, ours.attestation_challenge, 16));
  // Nothing more is taken on this exchange.
  EXPECT_EQ(send(PaseOpcode::kPake3, pake3, opcode, status), CHIP_ERROR_INCORRECT_STATE);
}

// A known-answer test: a fixed Ke must split into exactly these three keys.
TEST(PaseKeys, TheSessionKeysOfARecordedCommissioning) {
  const Bytes ke = vumo_test::from_hex("51e53f5c4fc3bea26172ba0f422006fe");
  uint8_t key[16];
  std::memcpy(key, ke.data(), 16);
  SessionKeys keys;
  ASSERT_EQ(DeriveSessionKeys(key, keys), CHIP_NO_ERROR);
  EXPECT_EQ(Bytes(keys.i2r, keys.i2r + 16), vumo_test::from_hex("7bfb710401c3bfc05e5deae2e1aaff23"));
  EXPECT_EQ(Bytes(keys.r2i, keys.r2i + 16), vumo_test::from_hex("79a70735b22d5aa3bb9eda2ebec53164"));
  EXPECT_EQ(Bytes(keys.attestation_challenge, keys.attestation_challenge + 16),
            vumo_test::from_hex("31283bc494d67acacbb963a067765445"));
}

// With the wrong passcode the device still answers Pake1 with Pake2. Only the cA in Pake3 reveals
// the mismatch.
TEST_F(Pase, AWrongPasscodeFailsAtPake3WithAStatusReportAndNoKeys) {
  Commissioner c;
  uint8_t opcode = 0;
  Bytes response, pake2, status;
  ASSERT_EQ(send(PaseOpcode::kPBKDFParamRequest, c.param_request(), opcode, response), CHIP_NO_ERROR);
  ASSERT_EQ(send(PaseOpcode::kPake1, c.pake1(response, kPasscode + 1), opcode, pake2), CHIP_NO_ERROR);
  // Starts true, so only pake3 can make it false.
  bool device_confirmed = true;
  const Bytes pake3 = c.pake3(pake2, device_confirmed);
  EXPECT_FALSE(device_confirmed) << "the commissioner sees the mismatch too";
  EXPECT_NE(send(PaseOpcode::kPake3, pake3, opcode, status), CHIP_NO_ERROR);
  EXPECT_EQ(opcode, PaseOpcode::kStatusReport);
  SecureChannel::StatusReport report;
  ASSERT_TRUE(report.decode(status.data(), status.size()));
  EXPECT_EQ(report.general, SecureChannel::GeneralCode::Failure);
  EXPECT_EQ(report.code, SecureChannel::ProtocolCode::InvalidParameter);
  EXPECT_EQ(session.state(), PASESession::State::kFailed);
  SessionKeys keys;
  // A failed session gives out no keys.
  EXPECT_EQ(session.GetSessionKeys(keys), CHIP_ERROR_INCORRECT_STATE);
  // A new commissioner starts over on a fresh session.
  ASSERT_EQ(session.Init(setup, 0x2a2b), CHIP_NO_ERROR);
  EXPECT_EQ(session.state(), PASESession::State::kWaitingForParamRequest);
}

// Each case runs on a freshly initialized session, so every message is the first one the session
// sees.
TEST_F(Pase, MessagesOutOfOrderOrMalformedEndTheExchange) {
  Commissioner c;
  struct Case {
    const char* what;
    uint8_t opcode;
    Bytes payload;
  };
  // Its content does not matter for the case that uses it: Pake1 is refused for coming before any
  // parameter request.
  const Bytes x(65, 0x04);
  const Case cases[] = {
      {"Pake1 first", PaseOpcode::kPake1, Commissioner::structure({{1, x}})},
      {"a passcode other than the default", PaseOpcode::kPBKDFParamRequest, c.param_request(1, 1)},
      {"a random of 31 bytes", PaseOpcode::kPBKDFParamRequest, Commissioner::structure({{1, Bytes(31, 1)}})},
      {"not TLV", PaseOpcode::kPBKDFParamRequest, Bytes{0xff, 0x00}},
      {"empty", PaseOpcode::kPBKDFParamRequest, Bytes{}},
      {"an unknown opcode", 0x30, c.param_request()},
  };
  // Every refusal must leave the session failed and answer with an 8-byte failure status report.
  for (const Case& k : cases) {
    ASSERT_EQ(session.Init(setup, 0x2a2a), CHIP_NO_ERROR);
    uint8_t opcode = 0;
    Bytes answer;
    EXPECT_NE(send(k.opcode, k.payload, opcode, answer), CHIP_NO_ERROR) << k.what;
    EXPECT_EQ(session.state(), PASESession::State::kFailed) << k.what;
    EXPECT_EQ(opcode, PaseOpcode::kStatusReport) << k.what;
    EXPECT_EQ(answer.size(), 8u) << k.what << ": a failure report";
  }
  // A point off the curve in Pake1.
  ASSERT_EQ(session.Init(setup, 0x2a2a), CHIP_NO_ERROR);
  uint8_t opcode = 0;
  Bytes response, answer;
  // A valid request goes first, so Pake1 is the expected message and only the point in it is
  // wrong.
  ASSERT_EQ(send(PaseOpcode::kPBKDFParamRequest, c.param_request(), opcode, response), CHIP_NO_ERROR);
  Bytes off_curve(65, 0x01);
  off_curve[0] = 0x04;
  EXPECT_NE(send(PaseOpcode::kPake1, Commissioner::structure({{1, off_curve}}), opcode, answer), CHIP_NO_ERROR);
  EXPECT_EQ(session.state(), PASESession::State::kFailed);
  // The commissioner's own failure report ends it without an answer.
  ASSERT_EQ(session.Init(setup, 0x2a2a), CHIP_NO_ERROR);
  ASSERT_EQ(send(PaseOpcode::kPBKDFParamRequest, c.param_request(), opcode, response), CHIP_NO_ERROR);
  // A status report from the commissioner fails the session and gets no reply.
  EXPECT_NE(send(PaseOpcode::kStatusReport, Bytes{1, 0, 0, 0, 0, 0, 2, 0}, opcode, answer), CHIP_NO_ERROR);
  EXPECT_TRUE(answer.empty());
  EXPECT_EQ(session.state(), PASESession::State::kFailed);
  // Bad set-ups are refused.
  PasscodeSetup weak = setup;
  weak.iterations = 999;
  EXPECT_EQ(session.Init(weak, 1), CHIP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(session.Init(setup, 0), CHIP_ERROR_INVALID_ARGUMENT) << "session 0 is the unsecured one";
}

}  // namespace
