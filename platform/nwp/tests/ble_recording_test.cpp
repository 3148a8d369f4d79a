// The recorded BLE air read by an outside dissector: a session (scan,
// connection, MTU, discovery, read, write, notification, Secure Connections
// pairing) written as pcap (link type 251) and decoded by tshark, which
// must find the advertising data, ATT and SMP, valid CRCs, and no malformed
// packet or error.
#include <cstdio>
#include <string>

#include "ble_fixture.h"
#include "world/ble_air.h"

namespace sdk_test {
namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

class BleRecording : public BleTest {};

TEST(BleCrc, AnAdvertisingPdusCrcIsTheOneTsharkChecks) {
  // The test device's ADV_IND (header, AdvA, AdvData); tshark accepts these
  // three CRC bytes and reports "Incorrect CRC" when one bit differs.
  const std::vector<uint8_t> pdu = {0x00, 0x1b, 0x87, 0xd6, 0x12, 0x00, 0x00, 0x06, 0x02, 0x01, 0x06, 0x03, 0x19,
                                    0x80, 0x08, 0x03, 0x02, 0x0f, 0x18, 0x09, 0x09, 'V',  'U',  'M',  'O',  ' ',
                                    'B',  'a',  'r'};
  EXPECT_EQ(world::ble_crc(0x555555, pdu.data(), pdu.size()), (std::array<uint8_t, 3>{0xb7, 0x98, 0x70}));
  EXPECT_NE(world::ble_crc(0x555554, pdu.data(), pdu.size()), (std::array<uint8_t, 3>{0xb7, 0x98, 0x70}));
}

TEST_F(BleRecording, TsharkDecodesTheSessionWithoutErrors) {
  if (run("command -v tshark").empty()) GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
  const std::string path = ::testing::TempDir() + "ble_session.pcap";
  std::string error;
  ASSERT_TRUE(world::ble_air().record(path, error)) << error;
  run_in_thread([&] {
    start_radio();
    serve();
    ASSERT_EQ(rsi_ble_set_local_irk_value(reinterpret_cast<const uint8_t*>("0123456789abcdef")), 0);
    world::Phone& p = world::phone("alice");
    connect(p);
    p.exchange_mtu();
    p.discover();
    p.read(db.battery_level);
    p.write(db.uart_rx, {'h', 'i'});
    p.subscribe(db.battery_level, 1);
    p.pair();
    ASSERT_TRUE(wait_idle(p, 10000));
    const uint8_t level = 42;
    ASSERT_EQ(rsi_ble_notify_value(peer(p), db.battery_level, 1, &level), 0);
    ASSERT_TRUE(wait_until([&] { return !p.received().empty(); }));
    p.disconnect();
    ASSERT_TRUE(wait_idle(p));
    serving = false;
  });
  world::ble_air().stop_recording();
  const std::string text = run("tshark -r " + path + " -V 2>&1");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find("[Malformed"), std::string::npos) << text.substr(0, 4000);
  EXPECT_EQ(text.find("Expert Info (Error"), std::string::npos);
  // tshark checks the advertising channel's CRCs (the data channel's it
  // leaves unchecked in this link type; the same function makes them).
  EXPECT_EQ(text.find("Incorrect CRC"), std::string::npos);
  for (const char* expected : {"ADV_IND", "CONNECT_IND", "VUMO Bar", "Attribute Protocol", "Read By Group Type Response",
                               "Exchange MTU Response", "Handle Value Notification", "Security Manager Protocol",
                               "Pairing Public Key", "Pairing DHKey Check", "LL_ENC_REQ", "LL_TERMINATE_IND"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
}

}  // namespace
}  // namespace sdk_test
