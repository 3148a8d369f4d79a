// The air's control commands: each line's reply and what it does to the
// access points (world/air.h). The test body is the simulated core.
#include <gtest/gtest.h>

#include "control/control_commands.h"
#include "rtos_sim.h"
#include "world/air.h"
#include "world/world.h"

namespace control_test {
namespace {

// Each test starts from a reset core and world, so "ap list" begins at none. The session's push
// callback drops lines, since nothing here checks them.
class ApCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    rtos_sim::reset();
    world::reset();
  }
  std::string run(const std::string& line) { return sim_control::execute(line, session); }
  sim_control::Session session{[](const std::string&) {}};
};

TEST_F(ApCommands, AddListAndChange) {
  EXPECT_EQ(run("ap list"), "ok aps: none");
  EXPECT_EQ(run("ap add Home wpa2 correct-horse"), "ok");
  // Command words and the security name are matched regardless of case, while the SSID keeps the
  // case it was typed in.
  EXPECT_EQ(run("AP ADD Cafe OPEN 11 -70"), "ok");
  EXPECT_EQ(run("ap add Lab wpa3 longpassphrase 1"), "ok");
  // Unset values default to channel 6 and -50 dBm. BSSIDs end in :01, :02 and :03 in the order the
  // access points were added.
  EXPECT_EQ(run("ap list"),
            "ok aps: Home wpa2 ch 6 -50 dBm 02:00:00:A9:00:01 on; Cafe open ch 11 -70 dBm 02:00:00:A9:00:02 on; "
            "Lab wpa3 ch 1 -50 dBm 02:00:00:A9:00:03 on");
  world::AccessPoint* home = world::air().find("Home");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->config().passphrase, "correct-horse");

  EXPECT_EQ(run("ap vanish Home"), "ok");
  EXPECT_FALSE(home->on_air());
  EXPECT_EQ(run("ap appear Home"), "ok");
  EXPECT_TRUE(home->on_air());
  EXPECT_EQ(run("ap passphrase Home battery-staple"), "ok");
  EXPECT_EQ(home->config().passphrase, "battery-staple");
  // drop leaves the access point in the list. Once Cafe is removed, Home and Lab remain, which
  // makes the count of 2.
  EXPECT_EQ(run("ap drop Home"), "ok");
  EXPECT_EQ(run("ap remove Cafe"), "ok");
  EXPECT_EQ(world::air().find("Cafe"), nullptr);
  EXPECT_EQ(world::air().access_points().size(), 2u);
}

// A refused line and the exact reply it must get.
struct Refusal {
  const char* line;
  const char* reply;
};

// Lets gtest print the refused line itself in failure messages.
void PrintTo(const Refusal& r, std::ostream* os) { *os << '"' << r.line << '"'; }

class ApRefusals : public ApCommands, public ::testing::WithParamInterface<Refusal> {};

// Every refused line must leave both access points in place, with Home's passphrase and on-air
// state unchanged.
TEST_P(ApRefusals, ChangeNothing) {
  ASSERT_EQ(run("ap add Home wpa2 correct-horse"), "ok");
  ASSERT_EQ(run("ap add Cafe open"), "ok");
  EXPECT_EQ(run(GetParam().line), GetParam().reply);
  EXPECT_EQ(world::air().access_points().size(), 2u);
  EXPECT_EQ(world::air().find("Home")->config().passphrase, "correct-horse");
  EXPECT_TRUE(world::air().find("Home")->on_air());
}

// The usage text including the "error: " prefix that every refusal reply carries.
const char* const kUsage =
    "error: ap takes add SSID SECURITY [PASSPHRASE] [CHANNEL] [RSSI], remove SSID, vanish SSID, appear SSID, "
    "passphrase SSID PASSPHRASE, drop SSID, or list";

// Cases are named Line0, Line1 and so on. A non-printable SSID byte is echoed back as '?', and the
// passphrase refusal gives the length, 5 for "short".
INSTANTIATE_TEST_SUITE_P(
    Table, ApRefusals,
    ::testing::Values(
        Refusal{"ap", kUsage}, Refusal{"ap fly Home", kUsage}, Refusal{"ap add Lab", kUsage},
        Refusal{"ap remove", kUsage}, Refusal{"ap passphrase Home", kUsage}, Refusal{"ap list now", "error: ap list takes nothing after it"},
        Refusal{"ap add Home wpa2 another-one", "error: an access point 'Home' exists already"},
        Refusal{"ap add Lab wpa9 x", "error: unknown security 'wpa9': give open, wpa, wpa2, wep, wpa-wpa2, wpa3 or wpa3-transition"},
        Refusal{"ap add Lab wpa2", "error: ap add wpa2 takes a passphrase after the security"},
        Refusal{"ap add Lab wpa2 short", "error: ap add refused the passphrase: 8..63 characters for WPA and WPA3, any for WEP"},
        Refusal{"ap add Lab open 14", "error: ap add takes a channel 1..13, not '14'"},
        Refusal{"ap add Lab open 6 0", "error: ap add takes an RSSI of -100..-1 dBm, not '0'"},
        Refusal{"ap add Lab open 6 -50 extra", kUsage},
        Refusal{"ap add 0123456789012345678901234567890123 open", "error: ap add takes an SSID of 1..32 printable characters, not '0123456789012345678901234567890123'"},
        Refusal{"ap add La\x01 open", "error: ap add takes an SSID of 1..32 printable characters, not 'La?'"},
        Refusal{"ap vanish Nowhere", "error: no access point 'Nowhere' (ap list shows them)"},
        Refusal{"ap passphrase Cafe whatever-it-is", "error: ap passphrase: 'Cafe' is open, it has none"},
        Refusal{"ap passphrase Home short", "error: ap passphrase takes 8..63 characters, not 5"}),
    [](const auto& info) { return "Line" + std::to_string(info.index); });

}  // namespace
}  // namespace control_test
