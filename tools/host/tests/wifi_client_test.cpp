// The Wi-Fi clients: requests and responses byte by byte, the tunnel's
// frame rebuilding, and both clients over two link engines back to back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_link.h"
#include "vumo_host/frame.h"
#include "vumo_host/intercom_host.h"
#include "vumo_host/wifi_client.h"

namespace {

using host_test::FakeClock;
using host_test::FakeEnd;
using vumo_host::WifiBackendState;
using vumo_host::WifiRequestType;
using vumo_host::WifiSecurityMode;
using vumo_host::WifiStatus;
using Bytes = std::vector<uint8_t>;

// WifiControl carries the fixed-size requests and responses; WifiData carries the tunnelled
// Ethernet frames.
constexpr uint8_t kControl = static_cast<uint8_t>(vumo_host::Channel::WifiControl);
constexpr uint8_t kData = static_cast<uint8_t>(vumo_host::Channel::WifiData);

// A zeroed record of kWifiResponseSize, which the refusal cases put at 1016 bytes, with type at 0
// and status at 1. Bodies start at offset 4.
Bytes response(uint8_t type, uint8_t status) {
  Bytes r(vumo_host::kWifiResponseSize, 0);
  r[0] = type;
  r[1] = status;
  return r;
}

// A Connect request is 100 bytes: type 2 at 0, the SSID as a NUL-terminated field from 1, the
// passphrase from 35, and the mode at 99, where Wpa2 is 2.
TEST(WifiRequests, ConnectByteExactAndRefusals) {
  auto r = vumo_host::encode_wifi_connect("Office", "hunter22", WifiSecurityMode::Wpa2);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&(*r)[1])), "Office");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&(*r)[35])), "hunter22");
  EXPECT_EQ((*r)[99], 2);
  // A 32-character SSID fills offsets 1..32 with its terminator at 33. A 63-character passphrase
  // fills 35..97 with its terminator at 98, so 33 and 64 characters are refused.
  const std::string ssid32(32, 's'), pass63(63, 'p');
  auto longest = vumo_host::encode_wifi_connect(ssid32, pass63, WifiSecurityMode::Wpa3);
  ASSERT_TRUE(longest) << "32 and 63 characters are the limits, not beyond them";
  EXPECT_EQ((*longest)[33], 0) << "the SSID field keeps its terminator";
  EXPECT_EQ((*longest)[98], 0) << "the passphrase field keeps its terminator";

  struct Refused {
    const char* name;
    std::string ssid, pass;
    WifiSecurityMode mode;
  };
  // An embedded NUL would end the SSID early inside its field, and mode 8 is not accepted. Both
  // are refused like the overlong strings.
  for (const Refused& c : {Refused{"ssid of 33", std::string(33, 's'), "", WifiSecurityMode::Open},
                           Refused{"passphrase of 64", "x", std::string(64, 'p'), WifiSecurityMode::Wpa2},
                           Refused{"NUL in the ssid", std::string("a\0b", 3), "", WifiSecurityMode::Open},
                           Refused{"mode 8", "x", "", static_cast<WifiSecurityMode>(8)}}) {
    EXPECT_FALSE(vumo_host::encode_wifi_connect(c.ssid, c.pass, c.mode)) << c.name;
  }
  // The plain request encoder builds only requests without a body. Scan passes; Connect is refused
  // for lacking credentials, and BackendInfo is refused because the chip refuses it.
  EXPECT_TRUE(vumo_host::encode_wifi_request(WifiRequestType::Scan));
  EXPECT_FALSE(vumo_host::encode_wifi_request(WifiRequestType::Connect)) << "Connect needs its credentials";
  EXPECT_FALSE(vumo_host::encode_wifi_request(WifiRequestType::BackendInfo)) << "the chip refuses BackendInfo";
}

// The Init body starts with the station MAC at offset 4.
TEST(WifiResponses, BodiesDecode) {
  Bytes init = response(0, 0);
  const uint8_t mac[] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(&init[4], mac, 6);
  auto decoded = vumo_host::decode_wifi_response(init);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(describe(*decoded), "Init: Ok, station 02:11:22:33:44:55");

  // Scan entries are 36 bytes from offset 4: a 34-byte SSID field, the mode at +34 and one more
  // byte at +35. The entry count sits at 1012. The second entry's mode stays 0, which decodes as
  // Open.
  Bytes scan = response(1, 0);
  std::memcpy(&scan[4], "Office", 6);
  scan[4 + 34] = 2;
  scan[4 + 35] = 40;
  std::memcpy(&scan[4 + 36], "Cafe", 4);
  scan[4 + 36 + 35] = 70;
  scan[1012] = 2;
  decoded = vumo_host::decode_wifi_response(scan);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->scan.size(), 2u);
  EXPECT_EQ(decoded->scan[0], (vumo_host::WifiScanEntry{"Office", WifiSecurityMode::Wpa2, 40}));
  EXPECT_EQ(decoded->scan[1], (vumo_host::WifiScanEntry{"Cafe", WifiSecurityMode::Open, 70}));

  // BackendInfo holds the state at 4 (1 reads as Connected), the BSSID at 5..10, a 32-bit RSSI at
  // 12 and the channel at 16.
  Bytes info = response(4, 0);
  info[4] = 1;
  std::memcpy(&info[5], mac, 6);
  const int32_t rssi = -42;
  // memcpy stores -42 in host byte order, so this layout matches the little-endian field only on a
  // little-endian host.
  std::memcpy(&info[12], &rssi, 4);
  info[16] = 11;
  decoded = vumo_host::decode_wifi_response(info);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->info.rssi, -42) << "the RSSI is a signed little-endian word";
  EXPECT_EQ(describe(*decoded), "BackendInfo: Ok, state Connected, bssid 02:11:22:33:44:55, rssi -42, channel 11");
}

// Each record is one step outside a legal one. Twenty-nine scan entries would need 29 × 36 = 1044
// bytes from offset 4, running past the count at 1012 and the 1016-byte record.
TEST(WifiResponses, OutOfRangeRecordsAreRefused) {
  struct Case {
    const char* name;
    Bytes record;
  };
  // Takes the record by value, sets one byte and returns the copy, so cases can nest edits such as
  // count 1 plus mode 8.
  auto with = [](Bytes r, size_t at, uint8_t v) {
    r[at] = v;
    return r;
  };
  const Case cases[] = {
      {"one byte short", Bytes(1015, 0)},
      {"one byte long", Bytes(1017, 0)},
      {"type 5 (Forget, never answered)", response(5, 0)},
      {"status 9", response(0, 9)},
      {"scan count 29", with(response(1, 0), 1012, 29)},
      {"scan entry with mode 8", with(with(response(1, 0), 1012, 1), 4 + 34, 8)},
      {"backend state 3", with(response(4, 0), 4, 3)},
  };
  for (const Case& c : cases) EXPECT_FALSE(vumo_host::decode_wifi_response(c.record)) << c.name;
}

// An Ethernet frame of `size` bytes with `ethertype`; IPv4 frames carry
// their IP length.
Bytes ether(size_t size, uint16_t ethertype) {
  // Each payload byte is its index's low byte, so a piece put back in the wrong place shows up as
  // a mismatch.
  Bytes f(size, 0);
  for (size_t i = 14; i < size; i++) f[i] = static_cast<uint8_t>(i);
  // The ethertype is stored big-endian at 12..13, as on the wire.
  f[12] = static_cast<uint8_t>(ethertype >> 8);
  f[13] = static_cast<uint8_t>(ethertype);
  // Only IPv4 gets its total length at 16..17, which is the frame minus the 14-byte Ethernet
  // header; 1514 gives 1500, stored as 0x05, 0xDC.
  if (ethertype == 0x0800) {
    f[16] = static_cast<uint8_t>((size - 14) >> 8);
    f[17] = static_cast<uint8_t>(size - 14);
  }
  return f;
}

// Each frame is cut into 1019-byte pieces. The cases expect a piece shorter than 1019 to end a
// frame, and an IPv4 frame to end once its IP length is reached. So IPv4 of exactly 1019 is
// delivered at once, while another type of 1019 waits for more.
TEST(WifiFrameAssembly, PiecesBecomeFrames) {
  struct Case {
    const char* name;
    std::vector<Bytes> frames;  // what the chip sends, each cut into 1019-byte pieces
    size_t delivered_after_first_frame;
  };
  const Case cases[] = {
      {"ARP padded to 60", {ether(60, 0x0806)}, 1},
      {"IPv4 of 1514: 1019 + 495", {ether(1514, 0x0800)}, 1},
      {"IPv4 of exactly 1019 is whole at once", {ether(1019, 0x0800), ether(100, 0x0800)}, 1},
      {"other type of 1019 waits for the next piece", {ether(1019, 0x88B5), ether(100, 0x88B5)}, 0},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> got;
    vumo_host::WifiFrameAssembler assembler([&](std::span<const uint8_t> f) { got.emplace_back(f.begin(), f.end()); });
    for (size_t n = 0; n < c.frames.size(); n++) {
      const Bytes& f = c.frames[n];
      // `at` steps by 1019 and the last piece takes what is left; 1514 gives 1019, then 495.
      for (size_t at = 0; at < f.size(); at += 1019) {
        assembler.piece(std::span(f).subspan(at, std::min<size_t>(1019, f.size() - at)));
      }
      if (n == 0) {
        EXPECT_EQ(got.size(), c.delivered_after_first_frame) << c.name;
      }
    }
    // In the waiting case, the 1019-byte piece and the 100-byte frame after it come out as one
    // delivered frame.
    if (c.delivered_after_first_frame == 1) {
      ASSERT_EQ(got.size(), c.frames.size()) << c.name;
      for (size_t n = 0; n < got.size(); n++) EXPECT_EQ(got[n], c.frames[n]) << c.name << ", frame " << n;
    } else {
      EXPECT_EQ(got.size(), 1u) << c.name << ": the two become one, as the protocol cannot tell them apart";
    }
  }
}

// Two full pieces of a non-IP type add up to 2038 bytes. The assembler counts one drop and
// delivers nothing, and the next 64-byte ARP frame arrives on its own.
TEST(WifiFrameAssembly, AFrameGrowingPastTheLargestIsDropped) {
  int delivered = 0;
  vumo_host::WifiFrameAssembler assembler([&](std::span<const uint8_t>) { delivered++; });
  const Bytes full = ether(1019, 0x88B5);
  assembler.piece(full);
  assembler.piece(full);  // 2038 bytes: no Ethernet frame is that long
  EXPECT_EQ(assembler.dropped(), 1u);
  EXPECT_EQ(delivered, 0);
  assembler.piece(ether(64, 0x0806));
  EXPECT_EQ(delivered, 1) << "the next frame starts clean";
}

// The same back-to-back pair as the TLS tests, here announcing both Wi-Fi channels.
struct WifiOverLink : testing::Test {
  FakeClock clock;
  FakeEnd host_end{clock, 10};
  FakeEnd chip_end{clock, 10};
  std::unique_ptr<vumo_host::IntercomHost> host, chip;

  void SetUp() override {
    FakeEnd::join(host_end, chip_end);
    using vumo_host::HostOptions;
    host = std::make_unique<vumo_host::IntercomHost>(
        host_end, clock, HostOptions{.control_string = "5eed", .announce = {kControl, kData}});
    chip = std::make_unique<vumo_host::IntercomHost>(
        chip_end, clock, HostOptions{.control_string = "5eed", .announce = {kControl, kData}});
    host->start();
    chip->start();
    clock.run_for(1000);
    ASSERT_EQ(host->state(), vumo_host::LinkState::Up) << host->error();
  }
};

// Accepted requests are sent and the 40-character SSID is rejected before sending, so the chip
// sees exactly two 100-byte records.
TEST_F(WifiOverLink, RequestsGoOutAndResponsesComeBack) {
  std::vector<Bytes> requests;
  chip->on_receive(kControl, [&](std::span<const uint8_t> p) { requests.emplace_back(p.begin(), p.end()); });
  std::vector<std::string> seen;
  vumo_host::WifiControlClient wifi(*host, [&](const vumo_host::WifiResponse& r) { seen.push_back(describe(r)); });
  EXPECT_EQ(wifi.connect("Office", "pw", WifiSecurityMode::Wpa2).outcome, vumo_host::SendOutcome::Sent);
  EXPECT_EQ(wifi.connect(std::string(40, 'x'), "", WifiSecurityMode::Open).outcome,
            vumo_host::SendOutcome::Rejected);
  EXPECT_EQ(wifi.scan().outcome, vumo_host::SendOutcome::Sent);
  clock.run_for(200);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].size(), 100u);
  Bytes scan_request(100, 0);
  scan_request[0] = 1;
  EXPECT_EQ(requests[1], scan_request) << "a Scan request is its type and 99 zero bytes";

  // Type 2 with status 7 decodes and is described as AuthenticationFailed. The 20-byte record is
  // not a response: it reaches no callback and counts once in bad_records().
  ASSERT_EQ(chip->send(kControl, response(2, 7)).outcome, vumo_host::SendOutcome::Sent);
  ASSERT_EQ(chip->send(kControl, Bytes(20, 0)).outcome, vumo_host::SendOutcome::Sent);
  clock.run_for(200);
  EXPECT_EQ(seen, (std::vector<std::string>{"Connect: AuthenticationFailed"}));
  EXPECT_EQ(wifi.bad_records(), 1u);
}

// Host frames must fit one 1019-byte channel frame, so 1020 is rejected. The chip's 1514-byte
// frame is cut by its engine and rebuilt by the data client into the original.
TEST_F(WifiOverLink, TunnelFramesBothWays) {
  std::vector<Bytes> to_chip;
  chip->on_receive(kData, [&](std::span<const uint8_t> p) { to_chip.emplace_back(p.begin(), p.end()); });
  std::vector<Bytes> to_host;
  vumo_host::WifiDataClient data(*host, [&](std::span<const uint8_t> f) { to_host.emplace_back(f.begin(), f.end()); });
  const Bytes arp = ether(42, 0x0806);
  EXPECT_EQ(data.send(arp).outcome, vumo_host::SendOutcome::Sent);
  EXPECT_EQ(data.send(ether(1020, 0x0800)).outcome, vumo_host::SendOutcome::Rejected)
      << "a host frame must fit one channel frame";
  const Bytes big = ether(1514, 0x0800);
  ASSERT_EQ(chip->send(kData, big).outcome, vumo_host::SendOutcome::Sent) << "the engine cuts it at 1019";
  clock.run_for(2000);
  EXPECT_EQ(to_chip, (std::vector<Bytes>{arp}));
  EXPECT_EQ(to_host, (std::vector<Bytes>{big}));
}

}  // namespace
