// The air as the NWP's station sees it: which access points are accepted,
// what a scan of some channels hears, admission by passphrase, and what the
// station is told when its AP vanishes, drops it or changes passphrase; the
// network behind an AP both ways.
#include <gtest/gtest.h>

#include "world/air.h"

namespace {

using nwp_sim::WifiAir;

// Records what the air tells the station: each frame the AP's network delivers, plus counts of
// deauthentication and beacon-loss notices, which the tests check after acting on the AP.
struct Port final : nwp_sim::WifiStationPort {
  std::vector<std::vector<uint8_t>> frames;
  int deauthenticated_count = 0;
  int beacons_stopped_count = 0;
  void frame_from_air(const std::vector<uint8_t>& frame) override { frames.push_back(frame); }
  void deauthenticated() override { deauthenticated_count++; }
  void beacons_stopped() override { beacons_stopped_count++; }
};

// Leaves the BSSID at its default, yet the scan test expects every AP added this way to get a
// BSSID of its own. The channel is 6 unless given.
world::AccessPointConfig config(const std::string& ssid, uint8_t security, const std::string& passphrase,
                                uint8_t channel = 6) {
  world::AccessPointConfig c;
  c.ssid = ssid;
  c.security = security;
  c.passphrase = passphrase;
  c.channel = channel;
  return c;
}

// world::air() is one shared air that outlives each test, so SetUp clears it. `air` is only a
// reference to it.
class Air : public ::testing::Test {
 protected:
  void SetUp() override { world::air().clear(); }
  world::Air& air = world::air();
  Port port;
};

struct AddCase {
  const char* name;
  world::AccessPointConfig config;
  bool accepted;
};

void PrintTo(const AddCase& c, std::ostream* os) { *os << c.name; }

class AirAdd : public Air, public ::testing::WithParamInterface<AddCase> {};

// A refused config makes add return null and leaves nothing listed.
TEST_P(AirAdd, AcceptsOnlyWhatARadioCouldAnnounce) {
  EXPECT_EQ(air.add(GetParam().config) != nullptr, GetParam().accepted);
  EXPECT_EQ(air.access_points().size(), GetParam().accepted ? 1u : 0u);
}

// The bounds these cases pin down: an SSID of 1 to 32 characters, a security-2 passphrase of 8 to
// 63 (7 and 64 refused), channels 1 to 13 (0 and 14 refused), and security 11 refused. Security 0
// takes an empty passphrase, and security 3 takes a 3-character one.
INSTANTIATE_TEST_SUITE_P(
    Table, AirAdd,
    ::testing::Values(AddCase{"Wpa2", config("Home", 2, "12345678"), true},
                      AddCase{"OpenIgnoresPassphrase", config("Cafe", 0, ""), true},
                      AddCase{"WepAnyKey", config("Old", 3, "abc"), true},
                      AddCase{"LongestSsid", config(std::string(32, 's'), 2, std::string(63, 'p')), true},
                      AddCase{"EmptySsid", config("", 0, ""), false},
                      AddCase{"SsidTooLong", config(std::string(33, 's'), 0, ""), false},
                      AddCase{"ShortPassphrase", config("Home", 2, "1234567"), false},
                      AddCase{"LongPassphrase", config("Home", 7, std::string(64, 'p')), false},
                      AddCase{"ChannelZero", config("Home", 0, "", 0), false},
                      AddCase{"ChannelFourteen", config("Home", 0, "", 14), false},
                      AddCase{"UnknownSecurity", config("Home", 11, "12345678"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Air, ScansHearTheirChannelsAndOnlyApsOnTheAir) {
  world::AccessPoint* one = air.add(config("One", 0, "", 1));
  air.add(config("Six", 0, "", 6));
  air.add(config("Thirteen", 0, "", 13));
  // Bit n-1 of the bitmap selects channel n.
  auto ssids = [this](uint16_t bitmap) {
    std::vector<std::string> out;
    for (const auto& n : air.heard(bitmap)) out.push_back(n.ssid);
    return out;
  };
  // 0x1FFF sets bits 0 to 12, so channels 1 to 13 are scanned. 0x0021 sets bits 0 and 5, so only
  // channels 1 and 6 are, and Thirteen is not heard.
  EXPECT_EQ(ssids(0x1FFF), (std::vector<std::string>{"One", "Six", "Thirteen"}));
  EXPECT_EQ(ssids(0x0021), (std::vector<std::string>{"One", "Six"}));
  // A vanished AP is neither heard nor found by BSSID. appear brings it back under the same BSSID.
  one->vanish();
  EXPECT_EQ(ssids(0x0021), (std::vector<std::string>{"Six"}));
  EXPECT_FALSE(air.find(one->config().bssid).has_value());
  one->appear();
  EXPECT_TRUE(air.find(one->config().bssid).has_value());
  EXPECT_NE(one->config().bssid, air.find("Six")->config().bssid) << "each AP its own BSSID";
  // Refused even though One is on the air again: add checks whether the BSSID is taken, not just
  // the SSID.
  EXPECT_FALSE(air.add([&] {
    auto c = config("Copy", 0, "");
    c.bssid = one->config().bssid;
    return c;
  }())) << "a BSSID taken";
}

TEST_F(Air, AdmissionByPassphrase) {
  world::AccessPoint* home = air.add(config("Home", 2, "correct horse"));
  world::AccessPoint* cafe = air.add(config("Cafe", 0, ""));
  // No AP has this BSSID. It answers Gone, just like an AP that has vanished.
  nwp_sim::Bssid nowhere{9, 9, 9, 9, 9, 9};
  // A wrong passphrase leaves the AP without a station. The open AP below admits with any
  // passphrase.
  EXPECT_EQ(air.associate(home->config().bssid, "wrong horse", &port), WifiAir::Admission::WrongPassphrase);
  EXPECT_FALSE(home->has_station());
  EXPECT_EQ(air.associate(cafe->config().bssid, "anything", &port), WifiAir::Admission::Admitted);
  EXPECT_EQ(air.associate(nowhere, "", &port), WifiAir::Admission::Gone);
  EXPECT_EQ(air.associate(home->config().bssid, "correct horse", &port), WifiAir::Admission::Admitted);
  EXPECT_TRUE(home->has_station());
  air.leave(home->config().bssid, &port);
  EXPECT_FALSE(home->has_station());
  home->vanish();
  EXPECT_EQ(air.associate(home->config().bssid, "correct horse", &port), WifiAir::Admission::Gone);
}

// Runs in order: drop, passphrase change, vanish, remove. Each earlier step re-associates before
// the next. Only drop and the passphrase change count as deauthentication, so the count stays at 2
// through vanish and remove.
TEST_F(Air, TheStationIsToldWhatHappensToItsAp) {
  world::AccessPoint* home = air.add(config("Home", 2, "correct horse"));
  ASSERT_EQ(air.associate(home->config().bssid, "correct horse", &port), WifiAir::Admission::Admitted);
  home->drop_station();
  EXPECT_EQ(port.deauthenticated_count, 1);
  EXPECT_FALSE(home->has_station());

  ASSERT_EQ(air.associate(home->config().bssid, "correct horse", &port), WifiAir::Admission::Admitted);
  home->set_passphrase("new horse!");
  EXPECT_EQ(port.deauthenticated_count, 2) << "a new passphrase drops the station";
  EXPECT_EQ(air.associate(home->config().bssid, "correct horse", &port), WifiAir::Admission::WrongPassphrase);

  ASSERT_EQ(air.associate(home->config().bssid, "new horse!", &port), WifiAir::Admission::Admitted);
  home->vanish();
  EXPECT_EQ(port.beacons_stopped_count, 1);
  home->vanish();
  EXPECT_EQ(port.beacons_stopped_count, 1) << "told once";

  home->appear();
  ASSERT_EQ(air.associate(home->config().bssid, "new horse!", &port), WifiAir::Admission::Admitted);
  EXPECT_TRUE(air.remove("Home"));
  EXPECT_EQ(port.beacons_stopped_count, 2) << "removed: off the air for good";
  EXPECT_FALSE(air.remove("Home"));
  EXPECT_EQ(port.deauthenticated_count, 2);
}

TEST_F(Air, TheNetworkBehindAnApBothWays) {
  world::AccessPoint* home = air.add(config("Home", 0, ""));
  // 60 bytes is inside what inject accepts, while 13 and 1515 bytes fall outside it.
  std::vector<uint8_t> frame(60, 0xAB), runt(13, 1), giant(1515, 2);
  // inject hands frames to the associated station's port, so with no station it refuses.
  EXPECT_FALSE(home->lan().inject(frame)) << "no station";
  ASSERT_EQ(air.associate(home->config().bssid, "", &port), WifiAir::Admission::Admitted);
  EXPECT_TRUE(home->lan().inject(frame));
  EXPECT_FALSE(home->lan().inject(runt));
  EXPECT_FALSE(home->lan().inject(giant));
  EXPECT_EQ(port.frames, std::vector<std::vector<uint8_t>>{frame});

  // Frames the station sends queue up for take_frames until on_frame is set. After that the
  // callback gets them instead. The runt inject refused still passes through send, and
  // frames_from_station counts both sends.
  air.send(home->config().bssid, frame);
  EXPECT_EQ(home->lan().take_frames(), std::vector<std::vector<uint8_t>>{frame});
  EXPECT_TRUE(home->lan().take_frames().empty()) << "taken once";
  std::vector<std::vector<uint8_t>> seen;
  home->lan().on_frame([&](const std::vector<uint8_t>& f) { seen.push_back(f); });
  air.send(home->config().bssid, runt);
  EXPECT_EQ(seen, std::vector<std::vector<uint8_t>>{runt});
  EXPECT_TRUE(home->lan().take_frames().empty()) << "the callback took it";
  EXPECT_EQ(home->lan().frames_from_station(), 2u);

  // Once the AP has vanished, inject refuses and send is dropped without being counted.
  home->vanish();
  EXPECT_FALSE(home->lan().inject(frame));
  air.send(home->config().bssid, frame);
  EXPECT_EQ(home->lan().frames_from_station(), 2u) << "an AP off the air carries nothing";
}

}  // namespace
