// The phones' control commands: what each line answers, with the radio
// advertising (set directly on the NWP's model) and without. The test body
// is the simulated core.
#include <gtest/gtest.h>

#include <cstdio>

#include "control/control_commands.h"
#include "nwp/ble_radio.h"
#include "nwp/nwp.h"
#include "rtos_sim.h"
#include "world/ble_air.h"
#include "world/world.h"

namespace control_test {
namespace {

// Fixture whose test body plays the simulated core: each command line goes straight to
// sim_control::execute with one Session kept for the whole test, so a phone connected by an
// earlier line is still known to later ones.
class PhoneCommands : public ::testing::Test {
 protected:
  // Every test starts from a fresh clock, world and BLE radio, so advertising or a connection left
  // by one test cannot answer another test's scan.
  void SetUp() override {
    rtos_sim::reset();
    world::reset();
    world::ble_air();
    nwp_sim::ble_radio().reset();
  }
  void TearDown() override {
    nwp_sim::ble_radio().reset();
    rtos_sim::reset();  // the phone's pending loss of the link goes with the clock's events
  }
  std::string run(const std::string& line) { return sim_control::execute(line, session); }
  // Puts the radio into advertising through its model rather than through firmware; the scan below
  // reports this data as public name 'Lamp'. ASSERT_EQ in a helper returns only from the helper,
  // so a failed start still lets the test go on to its expectations.
  static void advertise() {
    nwp_sim::ble_radio().set_advertise_data({5, 0x09, 'L', 'a', 'm', 'p'});
    const uint8_t params[16] = {1, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x01, 0, 7};
    ASSERT_EQ(nwp_sim::ble_radio().start_advertising(params, sizeof params), 0u);
  }
  // The session's callback swallows whatever it is given; these tests check only the replies that
  // execute returns.
  sim_control::Session session{[](const std::string&) {}};
};

TEST_F(PhoneCommands, ScanConnectAndStatus) {
  EXPECT_EQ(run("phone scan"), "ok heard nothing");
  EXPECT_EQ(run("phone alice connect"),
            "error: phone alice hears no advertising to connect to (is the device advertising?)");
  advertise();
  // The expected address is built from the NWP's own identity, as six upper-case hex bytes joined
  // by colons, so the test holds for whatever address the device was given.
  const auto& msb = nwp_sim::nwp().identity().ble_address;
  char address[18];
  std::snprintf(address, sizeof address, "%02X:%02X:%02X:%02X:%02X:%02X", msb[0], msb[1], msb[2], msb[3], msb[4],
                msb[5]);
  EXPECT_EQ(run("phone alice scan"), std::string("ok heard ") + address + " public name 'Lamp'");
  EXPECT_EQ(run("phone alice connect"), "ok");
  EXPECT_TRUE(nwp_sim::ble_radio().connected());
  EXPECT_EQ(run("phone alice status"), "ok phone alice connected mtu 23 received 0 last connect ok");
  EXPECT_EQ(run("phone list"), "ok phones: alice phone");
}

TEST_F(PhoneCommands, WordsThatDoNotFitAreExplained) {
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case cases[] = {
      {"phone read 0", "error: a handle is 1..65535 (decimal or 0x hexadecimal), not '0'"},
      {"phone read 0x10000", "error: a handle is 1..65535 (decimal or 0x hexadecimal), not '0x10000'"},
      {"phone write 3 abc", "error: a value is 1..240 bytes as hexadecimal digit pairs, not 'abc'"},
      {"phone write 3 zz", "error: a value is 1..240 bytes as hexadecimal digit pairs, not 'zz'"},
      {"phone subscribe 3 loudly", "error: subscribe takes notify, indicate or off, not 'loudly'"},
      {"phone bob encrypt", "error: phone bob has no bond to encrypt with (pair first)"},
      {"ble record /nonexistent-dir/air.pcap",
       "error: cannot write the BLE recording /nonexistent-dir/air.pcap: No such file or directory (check the "
       "directory exists)"},
      {"ble play", "error: ble takes record FILE or record off"},
  };
  // Streaming the line names the failing command in the failure message.
  for (const Case& c : cases) EXPECT_EQ(run(c.line), c.reply) << c.line;
  // The usage texts are long, so only their start, or one entry of the help, is looked for.
  EXPECT_NE(run("phone").find("error: phone takes [NAME] scan"), std::string::npos);
  EXPECT_NE(run("help").find("phone [NAME] scan|connect"), std::string::npos);
}

}  // namespace
}  // namespace control_test
