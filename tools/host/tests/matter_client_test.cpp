// The Matter channel's frames byte by byte, what the client refuses, and the
// client over two link engines back to back, one standing in for the chip.
#include "vumo_host/matter_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_link.h"
#include "vumo_host/frame.h"
#include "vumo_host/intercom_host.h"

namespace {

using host_test::FakeClock;
using host_test::FakeEnd;
using namespace vumo_host;
using Bytes = std::vector<uint8_t>;

// The Matter channel's number as a byte, the form send, on_receive and announce take.
constexpr uint8_t kMatter = static_cast<uint8_t>(Channel::Matter);

// Every byte outside `set` is zero.
void expect_only(const Bytes& frame, const std::vector<std::pair<size_t, uint8_t>>& set) {
  // Builds an all-zero frame of kMatterFrameSize, sets the listed offsets and compares whole
  // frames, so any stray nonzero byte fails.
  Bytes expected(kMatterFrameSize, 0);
  for (auto [at, value] : set) expected[at] = value;
  EXPECT_EQ(frame, expected);
}

// Host frames put their type in byte 0, leave byte 1 zero and carry a value in byte 2: switch On
// is 2, Off is 1, startup mode Last is 3; reset and commission carry only their type.
TEST(MatterFrames, HostFramesByteExact) {
  expect_only(encode_matter_switch_state(MatterSwitchState::On), {{0, 2}, {2, 2}});
  expect_only(encode_matter_switch_state(MatterSwitchState::Off), {{0, 2}, {2, 1}});
  expect_only(encode_matter_startup_mode(MatterStartupMode::Last), {{0, 3}, {2, 3}});
  expect_only(encode_matter_reset(), {{0, 4}});
  expect_only(encode_matter_commission(), {{0, 5}});

  const Bytes declaration = {0x30, 0x81, 0xE9, 0x06};
  // The initialization frame has type 0, the number 7 in byte 2, the text from byte 3, the
  // declaration from byte 24, and its length little-endian at 536 and 537: 4 becomes 4, 0.
  auto init = encode_matter_initialization(7, "rev C", declaration);
  ASSERT_TRUE(init);
  expect_only(*init, {{0, 0}, {2, 7}, {3, 'r'}, {4, 'e'}, {5, 'v'}, {6, ' '}, {7, 'C'},
                      {24, 0x30}, {25, 0x81}, {26, 0xE9}, {27, 0x06}, {536, 4}, {537, 0}});
}

// The text field holds 19 characters and a NUL: 19 'h' end at byte 21 with byte 22 zero, while 20
// are refused. 512 declaration bytes fill 24 to 535, up to the length field; 513 are refused.
TEST(MatterFrames, InitializationRefusesWhatDoesNotFit) {
  const Bytes full(512, 0xAB), over(513, 0xAB);
  auto at_limit = encode_matter_initialization(1, std::string(19, 'h'), full);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ((*at_limit)[21], 'h');
  EXPECT_EQ((*at_limit)[22], 0) << "the text keeps its terminator";
  EXPECT_EQ((*at_limit)[536], 0x00);
  EXPECT_EQ((*at_limit)[537], 0x02) << "512 as u16 little-endian";
  EXPECT_FALSE(encode_matter_initialization(1, std::string(20, 'h'), full));
  EXPECT_FALSE(encode_matter_initialization(1, "ok", over));
}

TEST(MatterFrames, ChipFramesRoundTripAndMalformedOnesAreRefused) {
  MatterEvent codes;
  codes.type = MatterFrameType::PairingCodes;
  codes.codes_ok = true;
  codes.qr_code = "MT:-24J0AFN00KA0648G00";
  codes.manual_code = "3497-011-2332";
  // Pairing codes: the success flag in byte 2, the QR text from byte 3, the manual code from byte
  // 259.
  const Bytes frame = encode_matter_event(codes);
  ASSERT_EQ(frame.size(), kMatterFrameSize);
  EXPECT_EQ(frame[3], 'M');
  EXPECT_EQ(frame[259], '3');
  auto decoded = decode_matter_frame(frame);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->qr_code, codes.qr_code);
  EXPECT_EQ(decoded->manual_code, codes.manual_code);
  EXPECT_TRUE(decoded->codes_ok);

  // Copies a frame and changes one byte, so each refused case differs from a valid frame in one
  // place.
  auto with = [](Bytes f, size_t at, uint8_t value) {
    f[at] = value;
    return f;
  };
  MatterEvent status;
  status.type = MatterFrameType::CommissionStatus;
  status.status = MatterCommissioningStatus::Failed;
  const Bytes status_frame = encode_matter_event(status);
  Bytes no_nul = frame;
  // Bytes 259 to 285 all become '1', leaving the manual code without a terminator.
  std::fill(no_nul.begin() + 259, no_nul.begin() + 286, '1');
  struct Case {
    const char* what;
    Bytes frame;
  } refused[] = {
      {"one byte short", Bytes(frame.begin(), frame.end() - 1)},
      {"a host frame type (Commission)", encode_matter_commission()},
      {"a host frame type (Initialization)", *encode_matter_initialization(1, "x", {})},
      {"type 9", with(status_frame, 0, 9)},
      {"status 4", with(status_frame, 2, 4)},
      {"switch state 3", with(encode_matter_switch_state(MatterSwitchState::On), 2, 3)},
      {"padding byte set", with(status_frame, 1, 1)},
      {"a byte after the payload", with(status_frame, 100, 1)},
      {"success flag 2", with(frame, 2, 2)},
      {"manual code without its NUL", no_nul},
      {"a byte after the QR code's NUL", with(frame, 3 + 30, 'x')},
  };
  // decode_matter_frame must refuse each: a wrong size, host-only types, an unknown type, status
  // or switch value, nonzero padding or trailing bytes, a bad success flag, and text that is
  // unterminated or has bytes after its NUL.
  for (const Case& c : refused) EXPECT_FALSE(decode_matter_frame(c.frame)) << c.what;
}

// Two engines on one wire with the same control string, each announcing the Matter channel so
// sends go out at once; the chip side records what it receives.
struct MatterOverLink : testing::Test {
  FakeClock clock;
  FakeEnd host_end{clock, 10};
  FakeEnd chip_end{clock, 10};
  std::unique_ptr<IntercomHost> host, chip;
  std::vector<Bytes> chip_got;

  void SetUp() override {
    FakeEnd::join(host_end, chip_end);
    host = std::make_unique<IntercomHost>(host_end, clock, HostOptions{.control_string = "5eed", .announce = {kMatter}});
    chip = std::make_unique<IntercomHost>(chip_end, clock, HostOptions{.control_string = "5eed", .announce = {kMatter}});
    chip->on_receive(kMatter, [this](std::span<const uint8_t> p) { chip_got.emplace_back(p.begin(), p.end()); });
    host->start();
    chip->start();
    clock.run_for(1000);
    ASSERT_EQ(host->state(), LinkState::Up) << host->error();
  }
  // Asserts the frame went out, then runs 100 µs so the host delivers it to the client.
  void chip_sends(const Bytes& frame) {
    ASSERT_EQ(chip->send(kMatter, frame).outcome, SendOutcome::Sent);
    clock.run_for(100);
  }
};

TEST_F(MatterOverLink, TheClientFollowsTheChipAndSendsOneFrameACommand) {
  std::vector<MatterFrameType> seen;
  // The callback records each event type in arrival order.
  MatterClient client(*host, [&](const MatterEvent& e) { seen.push_back(e.type); });
  EXPECT_FALSE(client.backend_ready());

  MatterEvent e;
  e.type = MatterFrameType::SwitchState;
  e.state = MatterSwitchState::On;
  chip_sends(encode_matter_event(e));
  e.type = MatterFrameType::FabricCountUpdate;
  e.fabric_count = 1;
  chip_sends(encode_matter_event(e));
  e.type = MatterFrameType::BackendReady;
  chip_sends(encode_matter_event(e));
  e.type = MatterFrameType::CommissionStatus;
  e.status = MatterCommissioningStatus::Started;
  chip_sends(encode_matter_event(e));
  EXPECT_EQ(seen, (std::vector<MatterFrameType>{MatterFrameType::SwitchState, MatterFrameType::FabricCountUpdate,
                                                MatterFrameType::BackendReady, MatterFrameType::CommissionStatus}));
  EXPECT_TRUE(client.backend_ready());
  EXPECT_EQ(client.light_on(), true);
  EXPECT_EQ(client.fabric_count(), 1);
  EXPECT_EQ(client.commissioning(), MatterCommissioningStatus::Started);

  // A commission frame is host-only, so the client counts it bad and passes nothing on.
  chip_sends(encode_matter_commission());  // a frame only the host sends
  EXPECT_EQ(client.bad_frames(), 1u);
  EXPECT_EQ(seen.size(), 4u);

  EXPECT_EQ(client.set_switch(false).outcome, SendOutcome::Sent);
  EXPECT_EQ(client.open_commissioning_window().outcome, SendOutcome::Sent);
  // 25 characters exceed the 19 the text field holds, so initialize is Rejected and sends nothing;
  // the chip gets only the two frames before it.
  EXPECT_EQ(client.initialize(1, std::string(25, 'x'), {}).outcome, SendOutcome::Rejected);
  clock.run_for(100);
  ASSERT_EQ(chip_got.size(), 2u);
  EXPECT_EQ(chip_got[0], encode_matter_switch_state(MatterSwitchState::Off));
  EXPECT_EQ(chip_got[1], encode_matter_commission());
}

}  // namespace
