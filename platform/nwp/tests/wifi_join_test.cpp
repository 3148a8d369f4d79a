// Joins against the air: each outcome's status, its time on the clock and
// its module-state report; what the link then answers (interface info,
// RSSI); leaving; a join cut by the NWP's reset.
#include <cstring>

#include "wifi_fixture.h"

namespace sdk_test {
namespace {

using namespace nwp_sim;

struct JoinCase {
  const char* name;
  uint8_t ap_security;        // the network on the air ("Home", passphrase "correct horse")
  sl_wifi_security_t wanted;  // the profile's
  const char* passphrase;     // stored as the credential (null: none)
  const char* ssid;
  uint32_t status;
  uint64_t cycles;            // from the doorbell to the answer
  ModuleState report;         // cycles: ignored here (the answer's own)
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

constexpr uint64_t kSearch = kCommandOverheadCycles + kJoinSearchCycles;

class WifiJoin : public WifiTest, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(WifiJoin, AnswersAndReports) {
  const JoinCase& c = GetParam();
  // The AP gets an empty passphrase only when it is open; every secured network uses "correct
  // horse", so the table's passphrase column alone decides whether the handshake can succeed.
  world::AccessPoint* ap = add_ap("Home", c.ap_security, c.ap_security == SL_WIFI_OPEN ? "" : "correct horse");
  run_in_thread([this, &c] {
    start_station();
    EXPECT_EQ(join(c.ssid, c.wanted, c.passphrase), c.status);
    quor_delay_ms(10);
  });
  // The fixture stamps each command with its doorbell and answer cycles, so the difference is
  // exactly the time the NWP spent on the join, which the table's sum of phase costs must match.
  const Answer& answer = last_answer(NwpCommandWifiJoin);
  EXPECT_EQ(answer.answer_cycles - answer.doorbell_cycles, c.cycles);
  // Each join, whatever its outcome, produces exactly one module-state report; refusals that never
  // start a join produce none (see RefusalsThatNeedNoSearch).
  ASSERT_EQ(seen.states.size(), 1u);
  // The table's cycles field is ignored: the report must carry the answer's own cycle stamp, so
  // report and answer happen at the same moment.
  EXPECT_EQ(seen.states[0], (ModuleState{answer.answer_cycles, c.report.state, c.report.reason}))
      << "reported as it answers";
  ASSERT_EQ(seen.stats_seen.size(), 1u) << "the stats callback got it";
  EXPECT_EQ(seen.stats_seen[0].state, c.report.state);
  // Only a successful join leaves the station registered with the AP; every failure, including a
  // failed handshake after association, leaves it without one.
  EXPECT_EQ(ap->has_station(), c.status == SL_STATUS_OK);
}

// Each expected time is the sum of the phases the join reached. For example, RightPassphrase is
// kSearch + kAssociateCycles + kKeyHandshakeCycles. WPA3 adds kSaeCycles on top, and Open skips
// the handshake. A wrong or missing passphrase pays kHandshakeFailCycles in its place, while an
// absent network or a security mismatch stops after kSearch. Each test is named after the case's
// name.
INSTANTIATE_TEST_SUITE_P(
    Table, WifiJoin,
    ::testing::Values(
        JoinCase{"RightPassphrase", SL_WIFI_WPA2, SL_WIFI_WPA2, "correct horse", "Home", SL_STATUS_OK,
                 kSearch + kAssociateCycles + kKeyHandshakeCycles, {0, 0x80, 0}},
        JoinCase{"Wpa3TakesSae", SL_WIFI_WPA3, SL_WIFI_WPA3, "correct horse", "Home", SL_STATUS_OK,
                 kSearch + kAssociateCycles + kKeyHandshakeCycles + kSaeCycles, {0, 0x80, 0}},
        JoinCase{"Wpa2StationOnATransitionNetwork", SL_WIFI_WPA3_TRANSITION, SL_WIFI_WPA2, "correct horse", "Home",
                 SL_STATUS_OK, kSearch + kAssociateCycles + kKeyHandshakeCycles, {0, 0x80, 0}},
        JoinCase{"Open", SL_WIFI_OPEN, SL_WIFI_OPEN, nullptr, "Home", SL_STATUS_OK, kSearch + kAssociateCycles,
                 {0, 0x80, 0}},
        JoinCase{"WrongPassphrase", SL_WIFI_WPA2, SL_WIFI_WPA2, "wrong horse", "Home",
                 SL_STATUS_SI91X_WRONG_PASSPHRASE, kSearch + kAssociateCycles + kHandshakeFailCycles, {0, 0x90, 2}},
        JoinCase{"NoPassphraseStored", SL_WIFI_WPA2, SL_WIFI_WPA2, nullptr, "Home", SL_STATUS_SI91X_WRONG_PASSPHRASE,
                 kSearch + kAssociateCycles + kHandshakeFailCycles, {0, 0x90, 2}},
        JoinCase{"AbsentNetwork", SL_WIFI_WPA2, SL_WIFI_WPA2, "correct horse", "Elsewhere",
                 SL_STATUS_SI91X_NO_AP_FOUND, kSearch, {0, 0x90, 3}},
        JoinCase{"SecuredProfileOpenNetwork", SL_WIFI_OPEN, SL_WIFI_WPA2, "correct horse", "Home",
                 SL_STATUS_SI91X_SECURITY_MISMATCH, kSearch, {0, 0x90, 2}},
        JoinCase{"OpenProfileSecuredNetwork", SL_WIFI_WPA2, SL_WIFI_OPEN, nullptr, "Home",
                 SL_STATUS_SI91X_SECURITY_MISMATCH, kSearch, {0, 0x90, 2}},
        JoinCase{"Wpa3ProfileWpa2Network", SL_WIFI_WPA2, SL_WIFI_WPA3, "correct horse", "Home",
                 SL_STATUS_SI91X_SECURITY_MISMATCH, kSearch, {0, 0x90, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// These calls are refused before any search, so they report nothing; the 33-character SSID is one
// byte over the 32 that 802.11 allows.
TEST_F(WifiJoin, RefusalsThatNeedNoSearch) {
  add_ap("Home", SL_WIFI_WPA2, "correct horse");
  run_in_thread([this] {
    start_station();
    EXPECT_EQ(join("Home", SL_WIFI_WPA2_ENTERPRISE, "correct horse"), SL_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(join(std::string(33, 'x'), SL_WIFI_WPA2, "correct horse"), SL_STATUS_INVALID_PARAMETER);
    ASSERT_EQ(join("Home", SL_WIFI_WPA2, "correct horse"), SL_STATUS_OK);
    // Joining again while associated is refused rather than treated as a rejoin, and it adds no
    // second state report.
    EXPECT_EQ(join("Home", SL_WIFI_WPA2, "correct horse"), SL_STATUS_INVALID_STATE) << "already associated";
  });
  EXPECT_EQ(seen.states.size(), 1u) << "only the one join reported";
}

TEST_F(WifiJoin, TheLinkAnswersWithItsNetworkAndLeavesByRequest) {
  world::AccessPoint* ap = add_ap("Home", SL_WIFI_WPA2, "correct horse", 11, -61);
  run_in_thread([this, ap] {
    start_station();
    sl_wifi_interface_info_t info{};
    int32_t rssi = 0;
    // Before any join, both queries say not associated, and a disconnect succeeds with nothing to
    // leave, without producing a state report.
    EXPECT_EQ(sl_wifi_get_interface_info(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &info), SL_STATUS_SI91X_NOT_ASSOCIATED);
    EXPECT_EQ(sl_wifi_get_signal_strength(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &rssi), SL_STATUS_SI91X_NOT_ASSOCIATED);
    EXPECT_EQ(sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE), SL_STATUS_OK) << "nothing to leave";
    EXPECT_TRUE(seen.states.empty());

    ASSERT_EQ(join("Home", SL_WIFI_WPA2, "correct horse"), SL_STATUS_OK);
    ASSERT_EQ(sl_wifi_get_interface_info(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &info), SL_STATUS_OK);
    // The interface info is filled from the AP's configuration (BSSID, the channel given to
    // add_ap) and from the device's own Wi-Fi MAC address.
    EXPECT_EQ(0, std::memcmp(info.bssid, ap->config().bssid.data(), 6));
    EXPECT_EQ(info.channel_number, 11);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.ssid)), "Home");
    EXPECT_EQ(info.security, SL_WIFI_WPA2);
    EXPECT_EQ(0, std::memcmp(info.mac_address, test_identity().wifi_mac.data(), 6));
    ASSERT_EQ(sl_wifi_get_signal_strength(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &rssi), SL_STATUS_OK);
    EXPECT_EQ(rssi, -61);
    {
      // The AP's RSSI is changed under a HostScope. The next query returns the new value, so the
      // signal strength is read when asked for, not kept from the join.
      rtos_sim::HostScope host;
      ap->set_rssi(-77);
    }
    ASSERT_EQ(sl_wifi_get_signal_strength(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &rssi), SL_STATUS_OK);
    EXPECT_EQ(rssi, -77) << "as the device hears it now";

    ASSERT_EQ(sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE), SL_STATUS_OK);
    // A disconnect that succeeds also removes the station from the AP, and later info queries fall
    // back to not associated.
    EXPECT_FALSE(ap->has_station());
    EXPECT_EQ(sl_wifi_get_interface_info(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &info), SL_STATUS_SI91X_NOT_ASSOCIATED);
    quor_delay_ms(10);
  });
  const Answer& leave = last_answer(NwpCommandWifiDisconnect);
  EXPECT_EQ(leave.answer_cycles - leave.doorbell_cycles, kDisconnectCycles);
  ASSERT_EQ(seen.states.size(), 2u);
  // Leaving produces the second report, state 0x90 with reason 6, stamped at the disconnect's
  // answer.
  EXPECT_EQ(seen.states[1], (ModuleState{leave.answer_cycles, 0x90, 6})) << "reported as it answers";
  // This is the query made after the disconnect; although it was refused as not associated, it
  // still costs kQueryCycles.
  const Answer& info = last_answer(NwpCommandWifiGetInterfaceInfo);
  EXPECT_EQ(info.answer_cycles - info.doorbell_cycles, kQueryCycles);
}

TEST_F(WifiJoin, AResetMidJoinAbortsItAndTheStationMustStartAgain) {
  world::AccessPoint* ap = add_ap("Home", SL_WIFI_WPA2, "correct horse");
  run_in_thread([this, ap] {
    start_station();
    // The reset is scheduled 470 ms into the join, after the search and association. The join then
    // answers SL_STATUS_ABORT instead of a join status.
    at(now_cycles() + cycles_from_us(470000), [] { nwp_sim::nwp().power_on_reset(); });  // during the handshake
    EXPECT_EQ(join("Home", SL_WIFI_WPA2, "correct horse"), SL_STATUS_ABORT);
    EXPECT_FALSE(ap->has_station()) << "the AP forgot the station";
    quor_delay_ms(40);  // the NWP boots again
    sl_wifi_client_configuration_t config{};
    config.ssid = {{'H', 'o', 'm', 'e'}, 4};
    config.security = SL_WIFI_WPA2;
    // The reset undoes the station's start, so connecting is refused until sl_wifi_deinit and
    // start_station run again.
    EXPECT_EQ(sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &config, 1000), SL_STATUS_SI91X_STATION_NOT_STARTED);
    // Started again, the credential is gone with the reset.
    ASSERT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    start_station();
    // This connect fails with the same status as the WrongPassphrase case, and it makes the first
    // of the two reports checked below.
    EXPECT_EQ(sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &config, 120000), SL_STATUS_SI91X_WRONG_PASSPHRASE);
    EXPECT_EQ(join("Home", SL_WIFI_WPA2, "correct horse"), SL_STATUS_OK);
    quor_delay_ms(1000);
  });
  ASSERT_EQ(seen.states.size(), 2u) << "the cut join reported nothing";
  // The first report is from the connect that failed for want of a credential (reason 2); the
  // second is from the join that stored the passphrase again and succeeded.
  EXPECT_EQ(seen.states[0].reason, 2);
  EXPECT_EQ(seen.states[1].state, 0x80);
}

}  // namespace
}  // namespace sdk_test
