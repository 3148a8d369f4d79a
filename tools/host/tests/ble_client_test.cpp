// The BLE channel's client: frames and packs byte by byte, refusals of
// malformed records, and the client over two link engines back to back,
// keeping each characteristic's sequence number as the chip does and
// acknowledging the phone's values.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_link.h"
#include "vumo_host/ble_client.h"
#include "vumo_host/frame.h"
#include "vumo_host/intercom_host.h"

namespace {

using host_test::FakeClock;
using host_test::FakeEnd;
using vumo_host::BleFrame;
using vumo_host::BleFrameType;
using vumo_host::BleItem;
using vumo_host::BleService;
using vumo_host::BleSource;
using vumo_host::BleStatus;
using vumo_host::BleSystemCommand;
using Bytes = std::vector<uint8_t>;

// The BLE channel's number as a byte, used both in the announce lists and as the channel argument
// to send and on_receive.
constexpr uint8_t kBle = static_cast<uint8_t>(vumo_host::Channel::Ble);

// Builds a 19-byte status record: byte 0 is the status and the address text is copied from byte 1
// onward. The remaining bytes stay zero, so a 17-character address such as "C0:FF:EE:00:11:22"
// fills bytes 1 to 17 and leaves byte 18 as zero.
Bytes status_record(uint8_t status, const std::string& address) {
  Bytes r(19, 0);
  r[0] = status;
  std::copy(address.begin(), address.end(), r.begin() + 1);
  return r;
}

TEST(BleFrames, HeaderAndPackByteExact) {
  // The aggregate fills the fields in declaration order. In the expected header below, the first
  // eight bytes are 1, 4, 3, 0 followed by 0x01020304 in little-endian order, and byte 8 holds the
  // source.
  BleFrame frame{1, 4, 3, 0x01020304, BleSource::Service, BleFrameType::Request,
                 vumo_host::encode_ble_pack({{1, BleFrameType::Request, 7, {0xAA, 0xBB}}})};
  const auto bytes = vumo_host::encode_ble_frame(frame);
  ASSERT_TRUE(bytes);
  // The data size at bytes 10-11 is 15. That is 4 bytes of item count, plus 2 bytes of index, 2 of
  // size, 1 of type and 4 of sequence, plus the 2 value bytes.
  const Bytes expected = {1, 4, 3, 0, 4, 3, 2, 1, 2, 1, 15, 0, 0, 0,   // header
                          1, 0, 0, 0,                                    // one item
                          1, 0, 2, 0, 1, 7, 0, 0, 0, 0xAA, 0xBB};        // index, size, type, seq, value
  EXPECT_EQ(*bytes, expected);
  const auto back = vumo_host::decode_ble_frame(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, frame);
  EXPECT_EQ(vumo_host::decode_ble_pack(back->data), (std::vector<BleItem>{{1, BleFrameType::Request, 7, {0xAA, 0xBB}}}));
  // A 14-byte header plus 991 data bytes crosses the limit by one, while 990 data bytes reach
  // exactly 1004 and are accepted.
  EXPECT_FALSE(vumo_host::encode_ble_frame(BleFrame{.data = Bytes(991)})) << "1005 bytes in all";
  EXPECT_TRUE(vumo_host::encode_ble_frame(BleFrame{.data = Bytes(990)})) << "1004 bytes in all";
}

TEST(BleFrames, MalformedRecordsAreRefused) {
  // The good frame has a 14-byte header and 2 data bytes, 16 bytes in all. Each case below changes
  // one thing about it so that only that one rule is broken.
  const Bytes good = *vumo_host::encode_ble_frame(BleFrame{.command = 5, .data = {1, 2}});
  // Copies the good frame with the byte at one offset overwritten.
  auto with = [&](size_t at, uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  struct Case {
    const char* name;
    Bytes frame;
  };
  // Offset 8 is the source and offset 9 is the type; only 1 and 2 pass for either. Offsets 10-11
  // are the data size, which must equal the bytes actually present.
  const Case cases[] = {
      {"short", Bytes(good.begin(), good.begin() + 13)},
      {"data size larger", with(10, 3)},
      {"data size smaller", with(10, 1)},
      {"source unknown", with(8, 0)},
      {"source 3", with(8, 3)},
      {"type unknown", with(9, 0)},
      {"type 3", with(9, 3)},
      {"longer than 1004", [] {
         // This is one byte past the 1004-byte limit, with the source and type set to valid
         // values.
         Bytes b(1005, 0);
         b[8] = 1, b[9] = 1, b[10] = 0xEF, b[11] = 0x03;  // data size 991
         return b;
       }()},
  };
  for (const Case& c : cases) EXPECT_FALSE(vumo_host::decode_ble_frame(c.frame)) << c.name;
  EXPECT_TRUE(vumo_host::decode_ble_frame(good));

  // A one-item pack is 15 bytes: a 4-byte count, then index, size, type and sequence, then the
  // value {9, 9}.
  const Bytes pack = vumo_host::encode_ble_pack({{0, BleFrameType::Request, 0, {9, 9}}});
  Bytes past = pack;
  past.pop_back();
  Bytes extra = pack;
  extra.push_back(0);
  Bytes count = pack;
  count[0] = 2;
  Bytes type = pack;
  type[8] = 0;
  // The variants are a value cut short, a trailing byte, a count of 2 with only one item, a type
  // of 0 at offset 8, and three bytes that cannot hold the 4-byte count.
  for (const Bytes& p : {past, extra, count, type, Bytes{1, 0, 0}}) EXPECT_FALSE(vumo_host::decode_ble_pack(p));

  // Status 5 decodes as Connected and status 0 as Reset. A Reset may carry an empty address.
  EXPECT_EQ(vumo_host::decode_ble_status(status_record(5, "C0:FF:EE:00:11:22")),
            (vumo_host::BleStatusReport{BleStatus::Connected, "C0:FF:EE:00:11:22"}));
  EXPECT_EQ(vumo_host::decode_ble_status(status_record(0, "")), (vumo_host::BleStatusReport{BleStatus::Reset, ""}));
  // Refused cases are an unknown status 7, a partial address, dashes instead of colons, and a
  // record one byte shorter than 19.
  for (const Bytes& r : {status_record(7, ""), status_record(5, "C0:FF:EE"), status_record(5, "C0-FF-EE-00-11-22"),
                         Bytes(18, 0)}) {
    EXPECT_FALSE(vumo_host::decode_ble_status(r));
  }
}

// Services parse by name or by number: "3" gives Battery while "6" is out of range. A prefix such
// as "nu" is not accepted.
TEST(BleWords, ServicesAndNames) {
  EXPECT_EQ(vumo_host::parse_ble_service("NUS"), BleService::NordicUart);
  EXPECT_EQ(vumo_host::parse_ble_service("3"), BleService::Battery);
  EXPECT_FALSE(vumo_host::parse_ble_service("6"));
  EXPECT_FALSE(vumo_host::parse_ble_service("nu"));
  EXPECT_STREQ(vumo_host::ble_characteristic_name(BleService::Hm10Uart, 1), "HM10 Tx");
  // A characteristic index the service does not have is named "?".
  EXPECT_STREQ(vumo_host::ble_characteristic_name(BleService::Hm10Uart, 2), "?");
  EXPECT_EQ(vumo_host::describe(BleFrame{.command = 6, .data = status_record(5, "C0:FF:EE:00:11:22")}),
            "connection: Connected C0:FF:EE:00:11:22");
  EXPECT_EQ(vumo_host::describe(BleFrame{.command = 3, .type = BleFrameType::Response, .data = {3}}),
            "Enable: Advertising");
}

// Two link engines share one fake clock and are joined back to back. Both use the same control
// string and announce BLE; the engine called chip plays the chip's side.
struct BleOverLink : testing::Test {
  FakeClock clock;
  FakeEnd host_end{clock, 10};
  FakeEnd chip_end{clock, 10};
  std::unique_ptr<vumo_host::IntercomHost> host, chip;
  // Every BLE payload the chip receives, in arrival order.
  std::vector<Bytes> to_chip;

  void SetUp() override {
    FakeEnd::join(host_end, chip_end);
    using vumo_host::HostOptions;
    host = std::make_unique<vumo_host::IntercomHost>(host_end, clock,
                                                     HostOptions{.control_string = "5eed", .announce = {kBle}});
    chip = std::make_unique<vumo_host::IntercomHost>(chip_end, clock,
                                                     HostOptions{.control_string = "5eed", .announce = {kBle}});
    host->start();
    chip->start();
    // 1000 clock ticks give the two engines time to bring the link up. The assertion prints the
    // host's error if they do not.
    clock.run_for(1000);
    ASSERT_EQ(host->state(), vumo_host::LinkState::Up) << host->error();
    chip->on_receive(kBle, [this](std::span<const uint8_t> p) { to_chip.emplace_back(p.begin(), p.end()); });
  }

  // Sends a frame from the chip, then runs the clock so the host's client has handled it before
  // the test checks anything.
  void chip_sends(const BleFrame& frame) {
    ASSERT_EQ(chip->send(kBle, *vumo_host::encode_ble_frame(frame)).outcome, vumo_host::SendOutcome::Sent);
    clock.run_for(100);
  }

  // Decodes the i-th frame the chip received and unpacks its items. at() throws if fewer frames
  // arrived.
  std::vector<BleItem> items_sent(size_t i) {
    const auto frame = vumo_host::decode_ble_frame(to_chip.at(i));
    EXPECT_TRUE(frame);
    return *vumo_host::decode_ble_pack(frame->data);
  }
};

TEST_F(BleOverLink, SystemAnswersAndConnectionReportsArrive) {
  std::vector<std::string> seen;
  vumo_host::BleClient ble(*host, [&](const vumo_host::BleEvent& e) { seen.push_back(describe(e.frame)); });
  EXPECT_EQ(ble.system(BleSystemCommand::GetStatus).outcome, vumo_host::SendOutcome::Sent);
  clock.run_for(100);
  ASSERT_EQ(to_chip.size(), 1u);
  // GetStatus is command 5 with source 1 and type 1 (Request). The data size is zero and all other
  // header bytes are zero.
  EXPECT_EQ(to_chip[0], (Bytes{1, 5, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}));
  // Status 3 in a Response describes as Advertising.
  chip_sends({.command = 5, .type = BleFrameType::Response, .data = status_record(3, "")});
  chip_sends({.command = 6, .data = status_record(5, "C0:FF:EE:00:11:22")});
  chip_sends({.command = 6, .data = Bytes(3)});  // a connection report without its record
  // The 3-byte record never reaches the handler; it is only counted by bad_records.
  EXPECT_EQ(seen, (std::vector<std::string>{"GetStatus: Advertising", "connection: Connected C0:FF:EE:00:11:22"}));
  EXPECT_EQ(ble.bad_records(), 1u);
}

TEST_F(BleOverLink, SequenceNumbersFollowTheChipsAndPhoneValuesAreAcknowledged) {
  std::vector<vumo_host::BleEvent> events;
  vumo_host::BleClient ble(*host, [&](const vumo_host::BleEvent& e) { events.push_back(e); });
  // With automatic acknowledgement off, a phone value stays pending until acknowledge is called.
  ble.set_auto_acknowledge(false);
  // The first value of characteristic 1 goes out with sequence 0.
  ASSERT_EQ(ble.init_service(BleService::NordicUart, {{1, {'x'}}}).outcome, vumo_host::SendOutcome::Sent);
  clock.run_for(100);
  EXPECT_EQ(items_sent(0), (std::vector<BleItem>{{1, BleFrameType::Request, 0, {'x'}}}));
  // The chip acknowledges all three, each with its count before the exchange.
  chip_sends({.command = 1, .service_index = 4, .source = BleSource::Service, .type = BleFrameType::Response,
              .data = vumo_host::encode_ble_pack({{0, BleFrameType::Response, 0, {}},
                                                  {1, BleFrameType::Response, 0, {}},
                                                  {2, BleFrameType::Response, 0, {}}})});
  // Once the chip acknowledges sequence 0, the client's next sequence for characteristic 1 is 1.
  EXPECT_EQ(ble.sequence(BleService::NordicUart, 1), 1u);
  ASSERT_EQ(ble.set_value(BleService::NordicUart, 1, Bytes{'y'}).outcome, vumo_host::SendOutcome::Sent);
  clock.run_for(100);
  EXPECT_EQ(items_sent(1), (std::vector<BleItem>{{1, BleFrameType::Request, 1, {'y'}}}));
  // The phone writes Uart Rx: the chip's Update Request.
  chip_sends({.command = 4, .service_index = 4, .source = BleSource::Service,
              .data = vumo_host::encode_ble_pack({{0, BleFrameType::Request, 1, {'h', 'i'}}})});
  // The events are the chip's Response to init_service and this Update Request.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].items, (std::vector<BleItem>{{0, BleFrameType::Request, 1, {'h', 'i'}}}));
  EXPECT_TRUE(ble.awaiting_acknowledgement(BleService::NordicUart, 0));
  EXPECT_EQ(to_chip.size(), 2u) << "not acknowledged by itself";
  EXPECT_EQ(ble.acknowledge(BleService::NordicUart, 0).outcome, vumo_host::SendOutcome::Sent);
  // The one pending value has already been acknowledged, so a second acknowledge has nothing to
  // answer and is rejected.
  EXPECT_EQ(ble.acknowledge(BleService::NordicUart, 0).outcome, vumo_host::SendOutcome::Rejected);
  clock.run_for(100);
  ASSERT_EQ(to_chip.size(), 3u);
  const auto ack = vumo_host::decode_ble_frame(to_chip[2]);
  EXPECT_EQ(ack->type, BleFrameType::Response);
  EXPECT_EQ(ack->num, 2u) << "the host's third frame for the service";
  // The acknowledgement repeats the phone's sequence 1 with an empty value. Afterwards
  // characteristic 0 continues from 2.
  EXPECT_EQ(items_sent(2), (std::vector<BleItem>{{0, BleFrameType::Response, 1, {}}}));
  EXPECT_EQ(ble.sequence(BleService::NordicUart, 0), 2u);
  // Characteristic index 3 is refused for the Nordic UART service, and a 256-byte value is refused
  // for Battery.
  EXPECT_EQ(ble.set_value(BleService::NordicUart, 3, Bytes{1}).outcome, vumo_host::SendOutcome::Rejected);
  EXPECT_EQ(ble.set_value(BleService::Battery, 0, Bytes(256)).outcome, vumo_host::SendOutcome::Rejected);
}

TEST_F(BleOverLink, PhoneValuesAreAcknowledgedAtOnceByDefault) {
  // A null handler is accepted, and acknowledgement is automatic unless it is switched off.
  vumo_host::BleClient ble(*host, nullptr);
  chip_sends({.command = 4, .service_index = 5, .source = BleSource::Service,
              .data = vumo_host::encode_ble_pack({{0, BleFrameType::Request, 4, {'o', 'k'}}})});
  // The extra run gives the automatic acknowledgement time to travel back to the chip.
  clock.run_for(100);
  ASSERT_EQ(to_chip.size(), 1u);
  EXPECT_EQ(items_sent(0), (std::vector<BleItem>{{0, BleFrameType::Response, 4, {}}}));
  chip_sends({.command = 4, .service_index = 5, .source = BleSource::Service,
              .data = vumo_host::encode_ble_pack({{2, BleFrameType::Request, 0, {1}}})});
  // Characteristic index 2 does not exist here, so the record is counted as bad.
  EXPECT_EQ(ble.bad_records(), 1u) << "HM10 UART has two characteristics";
}

}  // namespace
