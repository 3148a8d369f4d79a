// What the NWP does with Wi-Fi command packets that break their layout: a
// request of the wrong size is answered SL_STATUS_SI91X_MALFORMED_PACKET and
// changes nothing; before the station's start every command but the start
// itself is refused.
#include "sl_nwp_host.h"
#include "wifi_fixture.h"

namespace sdk_test {
namespace {

struct Malformed {
  uint16_t command;
  uint16_t request_length;
};

class WifiCommands : public WifiTest {};

TEST_F(WifiCommands, RequestsOfTheWrongSizeAreRefused) {
  const Malformed cases[] = {
      {NwpCommandWifiInit, sizeof(NwpWifiInitRequest) - 1},
      {NwpCommandWifiSetAdvancedClient, sizeof(NwpWifiAdvancedClient) + 1},
      {NwpCommandWifiScan, 0},
      {NwpCommandWifiGetScanResults, 2},
      {NwpCommandWifiFlushScanResults, 4},
      {NwpCommandWifiSetCredential, sizeof(NwpWifiCredentialRequest)},  // says 8 bytes follow, none do
      {NwpCommandWifiJoin, sizeof(NwpWifiJoinRequest) - 4},
      {NwpCommandWifiDisconnect, 1},
      {NwpCommandWifiGetInterfaceInfo, 1},
      {NwpCommandWifiGetRssi, 1},
  };
  add_ap("Home", SL_WIFI_OPEN, "");
  run_in_thread([&] {
    start_station();
    uint8_t request[64] = {};
    request[5] = 8;  // a credential's length
    for (const Malformed& c : cases) {
      sl_nwp_command_t command{.queue = NwpQueueWlan,
                               .command = c.command,
                               .request = request,
                               .request_length = c.request_length,
                               .timeout_ms = 1000};
      EXPECT_EQ(sl_nwp_command(&command), SL_STATUS_SI91X_MALFORMED_PACKET) << "command 0x" << std::hex << c.command;
    }
    sl_wifi_interface_info_t info;
    EXPECT_EQ(sl_wifi_get_interface_info(SL_WIFI_CLIENT_INTERFACE, &info), SL_STATUS_SI91X_NOT_ASSOCIATED);
  });
  EXPECT_TRUE(seen.states.empty()) << "no join, no disconnect happened";
}

TEST_F(WifiCommands, NothingButTheStartBeforeTheStationStarts) {
  run_in_thread([] {
    // The command path up, the station not started: as after an NWP reset.
    ASSERT_EQ(sl_nwp_host_start(3000, nullptr), SL_STATUS_OK);
    sl_wifi_scan_configuration_t scan = default_wifi_scan_configuration;
    sl_wifi_advanced_client_configuration_t advanced{5, 4, 40, 0};
    int32_t rssi;
    uint8_t frame[60] = {};
    EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_INTERFACE, nullptr, &scan), SL_STATUS_SI91X_STATION_NOT_STARTED);
    EXPECT_EQ(sl_wifi_set_advanced_client_configuration(SL_WIFI_CLIENT_INTERFACE, &advanced),
              SL_STATUS_SI91X_STATION_NOT_STARTED);
    EXPECT_EQ(sl_wifi_get_signal_strength(SL_WIFI_CLIENT_INTERFACE, &rssi), SL_STATUS_SI91X_STATION_NOT_STARTED);
    EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame, 60), SL_STATUS_SI91X_STATION_NOT_STARTED);
    EXPECT_EQ(sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE), SL_STATUS_SI91X_STATION_NOT_STARTED);
    EXPECT_EQ(sli_wifi_flush_scan_results_database(), SL_STATUS_SI91X_STATION_NOT_STARTED);
  });
}

}  // namespace
}  // namespace sdk_test
