// The station's scans: their time on the clock, the stored results (all of
// them, strongest first, however many the caller has room for), a scan
// asked for while one runs, and scans refused while associated.
#include <cstring>

#include "wifi_fixture.h"

namespace sdk_test {
namespace {

using nwp_sim::cycles_from_us;
using nwp_sim::kCommandOverheadCycles;

// Adds two helpers to WifiTest that every test here uses: an extended scan configuration, and a
// read-back of the results the NWP has stored.
class WifiScan : public WifiTest {
 protected:
  static sl_wifi_scan_configuration_t extended() {
    sl_wifi_scan_configuration_t c = default_wifi_scan_configuration;
    c.type = SL_WIFI_SCAN_TYPE_EXTENDED;
    return c;
  }
  // Reads the stored results into a vector with room for `room` entries, then shrinks it to the
  // count reported. count starts at 0xFFFF, so if the call never wrote it, the vector would grow
  // far past room and the size checks would fail.
  static std::vector<sl_wifi_extended_scan_result_t> stored(uint16_t room) {
    std::vector<sl_wifi_extended_scan_result_t> results(room);
    uint16_t count = 0xFFFF;
    sl_wifi_extended_scan_result_parameters_t p{};
    p.scan_results = results.data();
    p.array_length = room;
    p.result_count = &count;
    EXPECT_EQ(sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &p), SL_STATUS_OK);
    results.resize(count);
    return results;
  }
};

// Reads the SSID up to its first zero byte.
std::string ssid_of(const sl_wifi_extended_scan_result_t& r) { return reinterpret_cast<const char*>(r.ssid); }

// Network i is heard at -90 + i dBm, so Net39 at -51 dBm leads the list and Net00 at -90 dBm ends
// it. Every third network (i = 0, 3, ..., 39) is open, 14 in all, which leaves 26 WPA2.
TEST_F(WifiScan, FortyNetworksAreAllStoredStrongestFirst) {
  // Networks "Net00".."Net39" on channels 1..11, the later ones stronger.
  for (int i = 0; i < 40; i++) {
    char ssid[8];
    std::snprintf(ssid, sizeof ssid, "Net%02d", i);
    add_ap(ssid, i % 3 == 0 ? SL_WIFI_OPEN : SL_WIFI_WPA2, "passphrase", uint8_t(1 + i % 11), -90 + i);
  }
  run_in_thread([this] {
    start_station();
    sl_wifi_scan_configuration_t c = extended();
    ASSERT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &c), SL_STATUS_IN_PROGRESS);
    // Scanning the default channels takes 440 ms (see the timing table below), so 500 ms is enough
    // for the scan to end and its event to arrive.
    quor_delay_ms(500);
    ASSERT_EQ(seen.scan_events, std::vector<sl_wifi_event_t>{SL_WIFI_SCAN_RESULT_EVENT});
    // The scan event's word is the number of results stored, here all 40.
    EXPECT_EQ(seen.scan_words, std::vector<uint32_t>{40});

    std::vector<sl_wifi_extended_scan_result_t> all = stored(64);
    ASSERT_EQ(all.size(), 40u) << "three answers of the NWP (32 + 8 entries) put together";
    for (int i = 0; i < 40; i++) {
      // Entry i holds network 39 - i. Its RSSI is stored as a magnitude, so Net39 at -51 dBm reads
      // 51, which is 90 - 39.
      int n = 39 - i;  // strongest first
      char ssid[8];
      std::snprintf(ssid, sizeof ssid, "Net%02d", n);
      EXPECT_EQ(ssid_of(all[i]), ssid);
      EXPECT_EQ(all[i].rssi, 90 - n) << "dBm below zero";
      EXPECT_EQ(all[i].rf_channel, 1 + n % 11);
      EXPECT_EQ(all[i].security_mode, n % 3 == 0 ? SL_WIFI_OPEN : SL_WIFI_WPA2);
      EXPECT_EQ(all[i].bssid[5], n + 1) << "the air numbers its BSSIDs in order";
    }
    // With room for 28 entries the read stops at entry 27, which holds network 39 - 27 = Net12.
    std::vector<sl_wifi_extended_scan_result_t> capped = stored(28);
    ASSERT_EQ(capped.size(), 28u) << "the caller's room caps the count";
    EXPECT_EQ(ssid_of(capped[27]), "Net12");

    // Only entries whose security mode equals WPA2 are counted.
    uint8_t wpa2 = SL_WIFI_WPA2;
    std::vector<sl_wifi_extended_scan_result_t> filtered(64);
    uint16_t count = 0;
    sl_wifi_extended_scan_result_parameters_t p{};
    p.scan_results = filtered.data();
    p.array_length = 64;
    p.result_count = &count;
    p.security_mode_filter = &wpa2;
    ASSERT_EQ(sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_INTERFACE, &p), SL_STATUS_OK);
    EXPECT_EQ(count, 26) << "the 26 WPA2 networks of 40";

    // Once flushed, nothing is stored, so a read returns zero entries.
    ASSERT_EQ(sli_wifi_flush_scan_results_database(), SL_STATUS_OK);
    EXPECT_TRUE(stored(64).empty());
  });
}

// One row of the timing table: the scan type and 2.4 GHz channel bitmap to ask for, and the cycles
// expected between the scan command's doorbell and the scan's end.
struct ScanTime {
  const char* name;
  sl_wifi_scan_type_t type;
  uint16_t channels;
  uint64_t cycles;  // from the doorbell to the scan's end
};

// Lets googletest print a row by its name in failure messages.
void PrintTo(const ScanTime& t, std::ostream* os) { *os << t.name; }

class WifiScanTime : public WifiScan, public ::testing::WithParamInterface<ScanTime> {};

// No network is added, so only the scan's duration is checked. The 2 s wait covers the longest
// row, 520 ms.
TEST_P(WifiScanTime, EndsAfterItsChannels) {
  const ScanTime& t = GetParam();
  run_in_thread([this, &t] {
    start_station();
    sl_wifi_scan_configuration_t c = default_wifi_scan_configuration;
    c.type = t.type;
    c.channel_bitmap_2g4 = t.channels;
    ASSERT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_INTERFACE, nullptr, &c), SL_STATUS_IN_PROGRESS);
    quor_delay_ms(2000);
  });
  ASSERT_EQ(seen.scans_done.size(), 1u);
  // The scan-done time minus the scan command's doorbell time must match the row exactly.
  EXPECT_EQ(seen.scans_done[0].first - last_answer(NwpCommandWifiScan).doorbell_cycles, t.cycles);
  EXPECT_EQ(seen.scans_done[0].second.count, 0u) << "an empty air";
}

// A zero bitmap means the default channels. The station multiplies the number of set bits by a
// per-channel cost, so the rows work out to 40 ms per active channel (11 default channels give 440
// ms; the 13 bits of 0x1FFF give 520 ms) and 110 ms per passive channel (the three bits of 0x0421
// give 330 ms).
INSTANTIATE_TEST_SUITE_P(
    Table, WifiScanTime,
    ::testing::Values(
        ScanTime{"ActiveDefault", SL_WIFI_SCAN_TYPE_ACTIVE, 0, kCommandOverheadCycles + cycles_from_us(440000)},
        ScanTime{"ExtendedDefault", SL_WIFI_SCAN_TYPE_EXTENDED, 0, kCommandOverheadCycles + cycles_from_us(440000)},
        ScanTime{"PassiveThreeChannels", SL_WIFI_SCAN_TYPE_PASSIVE, 0x0421,
                 kCommandOverheadCycles + cycles_from_us(330000)},
        ScanTime{"ActiveThirteen", SL_WIFI_SCAN_TYPE_ACTIVE, 0x1FFF, kCommandOverheadCycles + cycles_from_us(520000)}),
    [](const auto& info) { return std::string(info.param.name); });

// Of the three networks, only Home on channel 1 is found. Cafe fails the SSID filter, and the Home
// on channel 12 lies outside the default channels.
TEST_F(WifiScan, OnlyTheChannelsAndSsidAskedFor) {
  add_ap("Home", SL_WIFI_WPA2, "passphrase", 1);
  add_ap("Home", SL_WIFI_WPA2, "passphrase", 12);
  add_ap("Cafe", SL_WIFI_OPEN, "", 6);
  run_in_thread([this] {
    start_station();
    sl_wifi_scan_configuration_t c = extended();
    // The SSID is given as bytes plus a length, with no terminating zero.
    sl_wifi_ssid_t home{{'H', 'o', 'm', 'e'}, 4};
    ASSERT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_INTERFACE, &home, &c), SL_STATUS_IN_PROGRESS);
    quor_delay_ms(500);
    std::vector<sl_wifi_extended_scan_result_t> found = stored(8);
    ASSERT_EQ(found.size(), 1u) << "channel 12 is beyond the default 1..11";
    EXPECT_EQ(ssid_of(found[0]), "Home");
    EXPECT_EQ(found[0].rf_channel, 1);
  });
}

// The first scan of the default channels takes 440 ms. The second request, at 200 ms, finds it
// still running, so the station schedules nothing new and one scan-done event answers both
// requests.
TEST_F(WifiScan, AScanAskedForWhileOneRunsIsAnsweredByItsEnd) {
  add_ap("Cafe", SL_WIFI_OPEN, "");
  run_in_thread([this] {
    start_station();
    sl_wifi_scan_configuration_t c = extended();
    ASSERT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_INTERFACE, nullptr, &c), SL_STATUS_IN_PROGRESS);
    quor_delay_ms(200);
    EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_INTERFACE, nullptr, &c), SL_STATUS_IN_PROGRESS);
    EXPECT_EQ(join("Cafe", SL_WIFI_OPEN, nullptr), SL_STATUS_BUSY) << "no join while the radio scans";
    quor_delay_ms(1000);
  });
  ASSERT_EQ(seen.scans_done.size(), 1u) << "one scan ran";
  // With one network on the air, the single scan event reports one stored result.
  EXPECT_EQ(seen.scan_words, std::vector<uint32_t>{1});
}

// While associated, the station rejects a scan outright rather than queuing it. After the
// disconnect the link is idle, and the same request starts a scan.
TEST_F(WifiScan, RefusedWhileAssociated) {
  add_ap("Home", SL_WIFI_WPA2, "correct horse");
  run_in_thread([this] {
    start_station();
    ASSERT_EQ(join("Home", SL_WIFI_WPA2, "correct horse"), SL_STATUS_OK);
    sl_wifi_scan_configuration_t c = extended();
    EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_INTERFACE, nullptr, &c), SL_STATUS_SI91X_SCAN_WHILE_ASSOCIATED);
    ASSERT_EQ(sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE), SL_STATUS_OK);
    EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_INTERFACE, nullptr, &c), SL_STATUS_IN_PROGRESS);
    quor_delay_ms(500);
  });
  EXPECT_EQ(seen.scans_done.size(), 1u);
}

}  // namespace
}  // namespace sdk_test
