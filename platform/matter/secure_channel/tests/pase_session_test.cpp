// The passcode session as a commissioner runs it against the device: the
// whole exchange with the commissioner's side of SPAKE2+, the key split
// against a recorded commissioning, and every way the exchange fails.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PASESession.h"
#include "lib/core/TLV.h"
#include "matter_test_support.h"
#include "status_report.h"

namespace {

using namespace chip;
using vumo_test::Bytes;
using vumo_test::DrbgTest;
using TLV::ContextTag;

constexpr uint32_t kPasscode = 20202021;

// The commissioner's side, written from the same message formats.
struct Commissioner {
  uint8_t w0[32], w1[32];
  Crypto::Spake2p_P256_SHA256_HKDF_HMAC spake;
  Bytes request;

  Bytes param_request(uint16_t session_id = 0x15fd, uint16_t passcode_id = 0, bool with_params = true) {
    uint8_t random[32];
    for (size_t i = 0; i < 32; i++) random[i] = static_cast<uint8_t>(0xA0 + i);
    Bytes out(200);
    TLV::TLVWriter w;
    w.Init(out.data(), out.size());
    TLV::TLVType m, p;
    w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, m);
    w.Put(ContextTag(1), ByteSpan(random));
    w.Put(ContextTag(2), session_id);
    w.Put(ContextTag(3), passcode_id);
    w.Put(ContextTag(4), false);
    if (with_params) {
      w.StartContainer(ContextTag(5), TLV::kTLVType_Structure, p);
      w.Put(ContextTag(1), uint32_t{500});
      w.Put(ContextTag(2), uint32_t{300});
      w.Put(ContextTag(3), uint16_t{4000});
      w.Put(ContextTag(4), uint16_t{21});  // data model revision: skipped
      w.EndContainer(p);
    }
    w.EndContainer(m);
    w.Finalize();
    out.resize(w.GetLengthWritten());
    request = out;
    return out;
  }

  // From the response: the PBKDF parameters, w0/w1, the context; then X.
  Bytes pake1(const Bytes& response, uint32_t passcode) {
    TLV::TLVReader r;
    r.Init(response.data(), response.size());
    TLV::TLVType m, p;
    EXPECT_EQ(r.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()), CHIP_NO_ERROR);
    r.EnterContainer(m);
    ByteSpan echoed, salt;
    uint16_t session = 0;
    uint32_t iterations = 0;
    EXPECT_EQ(r.Next(ContextTag(1)), CHIP_NO_ERROR);
    r.Get(echoed);
    EXPECT_EQ(echoed.size(), 32u);
    EXPECT_EQ(echoed[0], 0xA0) << "the initiator's random echoed";
    EXPECT_EQ(r.Next(ContextTag(2)), CHIP_NO_ERROR);
    EXPECT_EQ(r.Next(ContextTag(3)), CHIP_NO_ERROR);
    r.Get(session);
    EXPECT_EQ(session, 0x2a2a);
    EXPECT_EQ(r.Next(ContextTag(4)), CHIP_NO_ERROR) << "the PBKDF parameters must be there";
    r.EnterContainer(p);
    EXPECT_EQ(r.Next(ContextTag(1)), CHIP_NO_ERROR);
    r.Get(iterations);
    EXPECT_EQ(r.Next(ContextTag(2)), CHIP_NO_ERROR);
    r.Get(salt);
    EXPECT_EQ(Crypto::ComputeW0W1(iterations, salt, passcode, w0, w1), CHIP_NO_ERROR);
    Crypto::Hash_SHA256_stream h;
    uint8_t context[32];
    MutableByteSpan c(context);
    h.Begin();
    h.AddData(ByteSpan(reinterpret_cast<const uint8_t*>("CHIP PAKE V1 Commissioning"), 26));
    h.AddData(ByteSpan(request.data(), request.size()));
    h.AddData(ByteSpan(response.data(), response.size()));
    h.Finish(c);
    spake.Init(context, sizeof context);
    spake.BeginProver(nullptr, 0, nullptr, 0, w0, 32, w1, 32);
    uint8_t x[65];
    size_t x_length = sizeof x;
    EXPECT_EQ(spake.ComputeRoundOne(nullptr, 0, x, &x_length), CHIP_NO_ERROR);
    return structure({{1, Bytes(x, x + x_length)}});
  }

  // From Pake2: Y and cB checked; then cA.
  Bytes pake3(const Bytes& pake2, bool& confirmed) {
    TLV::TLVReader r;
    r.Init(pake2.data(), pake2.size());
    TLV::TLVType m;
    r.Next();
    r.EnterContainer(m);
    ByteSpan y, cb;
    r.Next(ContextTag(1));
    r.Get(y);
    r.Next(ContextTag(2));
    r.Get(cb);
    uint8_t ca[32];
    size_t ca_length = sizeof ca;
    EXPECT_EQ(spake.ComputeRoundTwo(y.data(), y.size(), ca, &ca_length), CHIP_NO_ERROR);
    confirmed = spake.KeyConfirm(cb.data(), cb.size()) == CHIP_NO_ERROR;
    return structure({{1, Bytes(ca, ca + ca_length)}});
  }

  static Bytes structure(const std::vector<std::pair<uint8_t, Bytes>>& fields) {
    Bytes out(200);
    TLV::TLVWriter w;
    w.Init(out.data(), out.size());
    TLV::TLVType m;
    w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, m);
    for (const auto& [tag, value] : fields) w.Put(ContextTag(tag), ByteSpan(value.data(), value.size()));
    w.EndContainer(m);
    w.Finalize();
    out.resize(w.GetLengthWritten());
    return out;
  }
};

struct Pase : DrbgTest {
  PasscodeSetup setup;
  PASESession session;
  Bytes answer_buffer = Bytes(kMaxPaseMessageBytes);

  void SetUp() override {
    DrbgTest::SetUp();
    setup.iterations = 1000;
    setup.salt_length = 32;
    for (size_t i = 0; i < 32; i++) setup.salt[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(setup.verifier.Generate(setup.iterations, ByteSpan(setup.salt, setup.salt_length), kPasscode),
              CHIP_NO_ERROR);
    ASSERT_EQ(session.Init(setup, 0x2a2a), CHIP_NO_ERROR);
  }
  // One message in; the answer out (its opcode in `opcode`).
  CHIP_ERROR send(uint8_t opcode_in, const Bytes& payload, uint8_t& opcode, Bytes& answer) {
    MutableByteSpan out(answer_buffer.data(), answer_buffer.size());
    const CHIP_ERROR err = session.HandleMessage(opcode_in, ByteSpan(payload.data(), payload.size()), opcode, out);
    answer.assign(out.begin(), out.end());
    return err;
  }
};

TEST_F(Pase, ACommissionerWithTheRightPasscodeGetsTheSameSessionKeys) {
  Commissioner c;
  uint8_t opcode = 0;
  Bytes response, pake2, status;
  ASSERT_EQ(send(PaseOpcode::kPBKDFParamRequest, c.param_request(), opcode, response), CHIP_NO_ERROR);
  EXPECT_EQ(opcode, PaseOpcode::kPBKDFParamResponse);
  EXPECT_EQ(session.peer_session_id(), 0x15fd);
  EXPECT_EQ(session.peer_parameters().active_threshold_ms, 4000);
  ASSERT_EQ(send(PaseOpcode::kPake1, c.pake1(response, kPasscode), opcode, pake2), CHIP_NO_ERROR);
  EXPECT_EQ(opcode, PaseOpcode::kPake2);
  bool device_confirmed = false;
  const Bytes pake3 = c.pake3(pake2, device_confirmed);
  EXPECT_TRUE(device_confirmed) << "the commissioner accepts the device's confirmation";
  ASSERT_EQ(send(PaseOpcode::kPake3, pake3, opcode, status), CHIP_NO_ERROR);
  EXPECT_EQ(opcode, PaseOpcode::kStatusReport);
  SecureChannel::StatusReport report;
  ASSERT_TRUE(report.decode(status.data(), status.size()));
  EXPECT_TRUE(report.success());
  EXPECT_EQ(session.state(), PASESession::State::kEstablished);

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

TEST_F(Pase, AWrongPasscodeFailsAtPake3WithAStatusReportAndNoKeys) {
  Commissioner c;
  uint8_t opcode = 0;
  Bytes response, pake2, status;
  ASSERT_EQ(send(PaseOpcode::kPBKDFParamRequest, c.param_request(), opcode, response), CHIP_NO_ERROR);
  ASSERT_EQ(send(PaseOpcode::kPake1, c.pake1(response, kPasscode + 1), opcode, pake2), CHIP_NO_ERROR);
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
  EXPECT_EQ(session.GetSessionKeys(keys), CHIP_ERROR_INCORRECT_STATE);
  // A new commissioner starts over on a fresh session.
  ASSERT_EQ(session.Init(setup, 0x2a2b), CHIP_NO_ERROR);
  EXPECT_EQ(session.state(), PASESession::State::kWaitingForParamRequest);
}

TEST_F(Pase, MessagesOutOfOrderOrMalformedEndTheExchange) {
  Commissioner c;
  struct Case {
    const char* what;
    uint8_t opcode;
    Bytes payload;
  };
  const Bytes x(65, 0x04);
  const Case cases[] = {
      {"Pake1 first", PaseOpcode::kPake1, Commissioner::structure({{1, x}})},
      {"a passcode other than the default", PaseOpcode::kPBKDFParamRequest, c.param_request(1, 1)},
      {"a random of 31 bytes", PaseOpcode::kPBKDFParamRequest, Commissioner::structure({{1, Bytes(31, 1)}})},
      {"not TLV", PaseOpcode::kPBKDFParamRequest, Bytes{0xff, 0x00}},
      {"empty", PaseOpcode::kPBKDFParamRequest, Bytes{}},
      {"an unknown opcode", 0x30, c.param_request()},
  };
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
  ASSERT_EQ(send(PaseOpcode::kPBKDFParamRequest, c.param_request(), opcode, response), CHIP_NO_ERROR);
  Bytes off_curve(65, 0x01);
  off_curve[0] = 0x04;
  EXPECT_NE(send(PaseOpcode::kPake1, Commissioner::structure({{1, off_curve}}), opcode, answer), CHIP_NO_ERROR);
  EXPECT_EQ(session.state(), PASESession::State::kFailed);
  // The commissioner's own failure report ends it without an answer.
  ASSERT_EQ(session.Init(setup, 0x2a2a), CHIP_NO_ERROR);
  ASSERT_EQ(send(PaseOpcode::kPBKDFParamRequest, c.param_request(), opcode, response), CHIP_NO_ERROR);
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
