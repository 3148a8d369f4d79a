// The link after a join: lost (the AP vanishes or drops the station), the
// NWP's own rejoin under the advanced configuration, its end (back, new
// credentials, retries used up), and frames both ways with the data
// buffers' descriptor.
#include <cstring>

#include "sl_nwp_host.h"
#include "wifi_fixture.h"

namespace sdk_test {
namespace {

using namespace nwp_sim;

// One second in simulated cycles; all event times and expected report stamps below are counted in
// cycles.
constexpr uint64_t kSecond = cycles_from_us(1000000);
// The NWP starts a rejoin attempt on its own, so, unlike kSearch in the join tests, no command
// overhead is added to the search.
constexpr uint64_t kRejoinSearch = kJoinSearchCycles;
// The time from the end of a successful search to the link being up on a WPA2 network.
constexpr uint64_t kWpa2Admission = kAssociateCycles + kKeyHandshakeCycles;

class WifiLink : public WifiTest {
 protected:
  // In a test thread: the station joined to "Home" (WPA2) with the NWP
  // rejoining every `interval_s` seconds at most `retries` times.
  void joined(uint32_t retries = 0xFFFFFFFF, uint32_t interval_s = 5) {
    // The advanced configuration must be set after the station's start and before the join,
    // because the rejoin policy it holds governs the link the join brings up.
    start_station();
    sl_wifi_advanced_client_configuration_t advanced{retries, interval_s, 40, 0};
    ASSERT_EQ(sl_wifi_set_advanced_client_configuration(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &advanced), SL_STATUS_OK);
    ASSERT_EQ(join("Home", SL_WIFI_WPA2, "correct horse"), SL_STATUS_OK);
  }
  // Runs `fn` on the world at `at_cycles` and sets `*when` (may be null) to
  // the moment it ran: a world event runs at the core's next step.
  void world_at(uint64_t at_cycles, std::function<void()> fn, uint64_t* when = nullptr) {
    // The actual moment the event runs is recorded because it may fall after at_cycles. Tests base
    // their expected stamps on that moment, for example lost = vanish + 40 beacon intervals.
    at(at_cycles, [fn = std::move(fn), when] {
      if (when != nullptr) *when = rtos_sim::now_cycles();
      fn();
    });
  }

  // Created in SetUp, so every test starts with "Home" on the air before its thread runs, and
  // joined() relies on it.
  world::AccessPoint* ap = nullptr;
  void SetUp() override {
    WifiTest::SetUp();
    ap = add_ap("Home", SL_WIFI_WPA2, "correct horse");
  }
};

TEST_F(WifiLink, VanishedApIsRejoinedOnceBack) {
  uint64_t vanish = 0, appear = 0;
  run_in_thread([&, this] {
    joined();
    uint64_t t = now_cycles();
    world_at(t + kSecond, [this] { ap->vanish(); }, &vanish);
    world_at(t + 17 * kSecond, [this] { ap->appear(); }, &appear);
    quor_delay_ms(30000);
    int32_t rssi = 0;
    EXPECT_EQ(sl_wifi_get_signal_strength(SL_WIFI_CLIENT_INTERFACE, &rssi), SL_STATUS_OK);
  });
  // Lost after 40 beacons missed; attempts at once and every 5 s: the one
  // at +15 s still finds nothing (back at +16 s - 4.096 s), the one at
  // +20 s rejoins.
  uint64_t lost = vanish + 40 * kBeaconIntervalCycles;
  // Three reports: the join, the loss with reason 1 stamped 40 beacon intervals after the AP
  // vanished, and the successful rejoin.
  ASSERT_EQ(seen.states.size(), 3u);
  EXPECT_EQ(seen.states[1], (ModuleState{lost, 0x90, 1}));
  // Attempts follow at lost, +5 s, +10 s and +15 s. These two assertions pin the +15 s attempt as
  // the first one after the AP's return: the +10 s attempt ends its search before appear.
  uint64_t back_attempt = lost + 15 * kSecond;
  ASSERT_LT(back_attempt - 5 * kSecond + kRejoinSearch, appear) << "the attempt before finds nothing";
  ASSERT_GT(back_attempt, appear);
  EXPECT_EQ(seen.states[2], (ModuleState{back_attempt + kRejoinSearch + kWpa2Admission, 0x80, 0}));
  // The stats callback is called once for each state report, the loss included.
  EXPECT_EQ(seen.stats_seen.size(), 3u);
  EXPECT_TRUE(ap->has_station());
}

TEST_F(WifiLink, ApBackBeforeTheBeaconsCountRunsOutKeepsTheLink) {
  run_in_thread([&, this] {
    joined();
    uint64_t t = now_cycles();
    world_at(t + kSecond, [this] { ap->vanish(); });
    // The AP is gone for only 2 s, less than the 40 beacon intervals the loss takes in the other
    // tests, so no loss is reported.
    world_at(t + 3 * kSecond, [this] { ap->appear(); });
    quor_delay_ms(10000);
    sl_wifi_interface_info_t info;
    EXPECT_EQ(sl_wifi_get_interface_info(SL_WIFI_CLIENT_INTERFACE, &info), SL_STATUS_OK);
  });
  EXPECT_EQ(seen.states.size(), 1u) << "only the join";
}

TEST_F(WifiLink, PassphraseChangedWhileRejoiningEndsTheRejoin) {
  uint64_t vanish = 0;
  run_in_thread([&, this] {
    joined();
    uint64_t t = now_cycles();
    world_at(t + kSecond, [this] { ap->vanish(); }, &vanish);
    world_at(t + 7 * kSecond, [this] {
      ap->set_passphrase("new horse!");
      ap->appear();
    });
    quor_delay_ms(60000);
  });
  uint64_t lost = vanish + 40 * kBeaconIntervalCycles;
  ASSERT_EQ(seen.states.size(), 3u) << "no attempt after the refusal";
  EXPECT_EQ(seen.states[1], (ModuleState{lost, 0x90, 1}));
  // The AP returns, with a new passphrase, between the attempt at lost and the one at lost + 5 s.
  // That second attempt finds it, fails the handshake and reports reason 2, and the rejoin ends
  // there with no further attempts.
  EXPECT_EQ(seen.states[2], (ModuleState{lost + 5 * kSecond + kRejoinSearch + kAssociateCycles + kHandshakeFailCycles,
                                         0x90, 2}));
  EXPECT_FALSE(ap->has_station());
}

TEST_F(WifiLink, DroppedStationRejoinsAtOnce) {
  uint64_t drop = 0;
  run_in_thread([&, this] {
    joined();
    world_at(now_cycles() + kSecond, [this] { ap->drop_station(); }, &drop);
    quor_delay_ms(3000);
  });
  ASSERT_EQ(seen.states.size(), 3u);
  // A drop is reported at the very moment it happens (reason 16), with no beacon count, and the
  // rejoin starts at once, without waiting out an interval.
  EXPECT_EQ(seen.states[1], (ModuleState{drop, 0x90, 16}));
  EXPECT_EQ(seen.states[2], (ModuleState{drop + kRejoinSearch + kWpa2Admission, 0x80, 0}));
}

TEST_F(WifiLink, ANewPassphraseDropsTheStationAndItsRejoinFails) {
  uint64_t change = 0;
  run_in_thread([&, this] {
    joined();
    world_at(now_cycles() + kSecond, [this] { ap->set_passphrase("new horse!"); }, &change);
    quor_delay_ms(3000);
  });
  ASSERT_EQ(seen.states.size(), 3u);
  // Changing the AP's passphrase drops the station like drop_station (reason 16). The immediate
  // rejoin then associates, fails the handshake and reports reason 2.
  EXPECT_EQ(seen.states[1], (ModuleState{change, 0x90, 16}));
  EXPECT_EQ(seen.states[2],
            (ModuleState{change + kRejoinSearch + kAssociateCycles + kHandshakeFailCycles, 0x90, 2}));
}

TEST_F(WifiLink, RetriesUsedUpReportNoNetwork) {
  uint64_t vanish = 0;
  run_in_thread([&, this] {
    joined(3, 2);
    world_at(now_cycles() + kSecond, [this] { ap->vanish(); }, &vanish);
    quor_delay_ms(20000);
  });
  uint64_t lost = vanish + 40 * kBeaconIntervalCycles;
  ASSERT_EQ(seen.states.size(), 3u);
  EXPECT_EQ(seen.states[1], (ModuleState{lost, 0x90, 1}));
  // With 3 retries every 2 s, the attempts start at lost, +2 s and +4 s. The final report comes
  // one interval after the last attempt, at lost + 6 s, not when that attempt's search ends.
  EXPECT_EQ(seen.states[2], (ModuleState{lost + 3 * 2 * kSecond, 0x90, 3})) << "attempts at +0, +2 s, +4 s";
}

TEST_F(WifiLink, DisconnectEndsARejoin) {
  run_in_thread([&, this] {
    joined();
    world_at(now_cycles() + kSecond, [this] { ap->vanish(); });
    quor_delay_ms(7000);
    // At +7 s the link was lost about 6 s earlier and the NWP is still rejoining; the disconnect
    // ends the rejoin and reports reason 6, as a plain leave does.
    ASSERT_EQ(sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE), SL_STATUS_OK);
    // The AP's return after the disconnect must not bring the station back.
    world_at(now_cycles() + kSecond, [this] { ap->appear(); });
    quor_delay_ms(20000);
  });
  ASSERT_EQ(seen.states.size(), 3u) << "no rejoin after the disconnect";
  EXPECT_EQ(seen.states[2].state, 0x90);
  EXPECT_EQ(seen.states[2].reason, 6);
  EXPECT_FALSE(ap->has_station());
}

// Bytes run seed, seed+13, seed+26 … (mod 256), so each frame's first byte is its seed. Bytes 12
// and 13 carry the IPv4 EtherType, so length must be at least 14.
std::vector<uint8_t> frame_of(size_t length, uint8_t seed) {
  std::vector<uint8_t> f(length);
  for (size_t i = 0; i < length; i++) f[i] = static_cast<uint8_t>(seed + i * 13);
  f[12] = 0x08;  // IPv4
  f[13] = 0x00;
  return f;
}

TEST_F(WifiLink, FramesToTheNetwork) {
  run_in_thread([this] {
    start_station();
    std::vector<uint8_t> small = frame_of(60, 1), large = frame_of(1514, 2);
    // Sending needs an association even though the station has started.
    EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, small.data(), 60), SL_STATUS_SI91X_NOT_ASSOCIATED);
    ASSERT_EQ(join("Home", SL_WIFI_WPA2, "correct horse"), SL_STATUS_OK);
    ASSERT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, small.data(), 60), SL_STATUS_OK);
    // Transmission costs one kFrameCyclesPer8Bytes per started 8 bytes: 60 bytes round up to 8
    // units, and 1514 bytes (189.25) round up to 190.
    EXPECT_EQ(last_answer(NwpCommandWifiSendFrame).answer_cycles - last_answer(NwpCommandWifiSendFrame).doorbell_cycles,
              kCommandOverheadCycles + 8 * kFrameCyclesPer8Bytes);
    ASSERT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, large.data(), 1514), SL_STATUS_OK);
    EXPECT_EQ(last_answer(NwpCommandWifiSendFrame).answer_cycles - last_answer(NwpCommandWifiSendFrame).doorbell_cycles,
              kCommandOverheadCycles + 190 * kFrameCyclesPer8Bytes);
    // 1514 bytes is the longest frame accepted; both 1515 bytes and 13 bytes, shorter than an
    // Ethernet header, are refused without reaching the network.
    EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, large.data(), 1515), SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, large.data(), 13), SL_STATUS_INVALID_PARAMETER);
    rtos_sim::HostScope host;
    // Only the two accepted frames reached the AP's LAN, in the order sent.
    EXPECT_EQ(ap->lan().take_frames(), (std::vector<std::vector<uint8_t>>{small, large}));
  });
}

TEST_F(WifiLink, FramesFromTheNetworkArriveWithTheirDescriptor) {
  std::vector<uint8_t> small = frame_of(30, 3), large = frame_of(1514, 4);
  run_in_thread([&, this] {
    start_station();
    // With no station associated, the LAN refuses to inject the frame, so nothing is queued for
    // later.
    EXPECT_FALSE(ap->lan().inject(small)) << "no station yet";
    ASSERT_EQ(join("Home", SL_WIFI_WPA2, "correct horse"), SL_STATUS_OK);
    world_at(now_cycles() + 100, [&, this] {
      EXPECT_TRUE(ap->lan().inject(small));
      EXPECT_TRUE(ap->lan().inject(large));
      EXPECT_FALSE(ap->lan().inject(frame_of(1515, 0))) << "longer than Ethernet allows";
    });
    quor_delay_ms(5);
  });
  ASSERT_EQ(data_hook().frames.size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    const std::vector<uint8_t>& frame = i == 0 ? small : large;
    const std::vector<uint8_t>& buffer = data_hook().frames[i].buffer;
    // Each delivered buffer is a 16-byte descriptor followed by the frame unchanged. The
    // descriptor's first word is the length: for 1514 bytes, buffer[0] = 0xEA and buffer[1] =
    // 0x05.
    ASSERT_EQ(buffer.size(), 16 + frame.size());
    EXPECT_EQ(buffer[0] | buffer[1] << 8, int(frame.size())) << "the descriptor's first word, little-endian";
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 16, buffer.end()), frame);
  }
  EXPECT_EQ(nwp().dropped_frames(), 0u);
}

TEST_F(WifiLink, AFullReceivePathDropsAndCounts) {
  constexpr int kSent = 11;
  run_in_thread([this] {
    start_station();
    ASSERT_EQ(join("Home", SL_WIFI_WPA2, "correct horse"), SL_STATUS_OK);
    // The hook keeps each buffer for 20 ms before handing it back. All 11 frames arrive at once,
    // so the NWP's receive path fills up.
    data_hook().hold_ms = 20;
    world_at(now_cycles() + 100, [this] {
      for (int i = 0; i < kSent; i++) ap->lan().inject(frame_of(100, uint8_t(i)));
    });
    quor_delay_ms(500);
  });
  // The hook holds the first; three more buffers fill, the NWP holds four.
  constexpr size_t kTaken = SL_NWP_DATA_BUFFERS + nwp_sim::Nwp::kMaxHeldFrames;
  // Every frame beyond the buffers plus the NWP's held frames is dropped and counted. Eleven sent
  // minus kTaken gives the expected drop count.
  EXPECT_EQ(nwp().dropped_frames(), kSent - kTaken);
  ASSERT_EQ(data_hook().frames.size(), kTaken);
  for (size_t i = 0; i < kTaken; i++) {
    // Byte 16 is the first frame byte after the descriptor, equal to the frame's seed. The frames
    // delivered are therefore the first kTaken in sending order, and the later ones are the ones
    // dropped.
    EXPECT_EQ(data_hook().frames[i].buffer[16], frame_of(100, uint8_t(i))[0]) << "in order, the first ones";
  }
}

}  // namespace
}  // namespace sdk_test
