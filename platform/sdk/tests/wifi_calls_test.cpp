// The SDK's station calls on the core's side: refusals before init and of
// bad arguments (which never reach the NWP), the network layer's profiles,
// credentials and hooks, the callbacks' event checks, and a data buffer's
// bytes.
#include <cstring>

#include "sl_net.h"
#include "sl_nwp_host.h"
#include "sl_si91x_host_interface.h"
#include "wifi_fixture.h"

namespace sdk_test {
namespace {

// This program's station hooks, as the firmware's are described: init
// starts the SDK, up joins the stored profile, down leaves; no access point.
struct HookCalls {
  // Hook names in the order the hooks ran; appended from test threads.
  std::vector<std::string> calls;
};
// A function-local static, created on first use and kept for the whole process; nothing here
// clears it.
HookCalls& hooks() {
  static HookCalls h;
  return h;
}
// Records one hook call; the append runs inside an rtos_sim::HostScope, as SdkTest::at does before
// scheduling.
void called(const char* name) {
  rtos_sim::HostScope host;
  hooks().calls.emplace_back(name);
}

}  // namespace
}  // namespace sdk_test

using sdk_test::called;

extern "C" {
// Client init hook: records the call, then starts the SDK with the caller's configuration and the
// default event handler, returning sl_wifi_init's status.
sl_status_t sl_net_wifi_client_init(sl_net_interface_t, const sl_wifi_device_configuration_t* configuration, void*,
                                    sl_net_event_handler_t) {
  called("client_init");
  return sl_wifi_init(configuration, nullptr, sl_wifi_default_event_handler);
}
// Client up hook: reads the stored profile and connects with its configuration and a timeout
// argument of 120000; a missing profile returns get_profile's status, so up on an empty slot
// records the call yet reports SL_STATUS_NOT_FOUND.
sl_status_t sl_net_wifi_client_up(sl_net_interface_t, sl_net_profile_id_t profile_id) {
  called("client_up");
  sl_net_profile_t profile;
  sl_status_t status = sl_net_get_profile(SL_NET_WIFI_CLIENT_INTERFACE, profile_id, &profile);
  if (status != SL_STATUS_OK) return status;
  return sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, 120000);
}
// Client down hook: records the call and disconnects the station.
sl_status_t sl_net_wifi_client_down(sl_net_interface_t) {
  called("client_down");
  return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
}
// The access-point hooks record the call before refusing, which is why ap_init, ap_up and ap_down
// appear in the hook list although the station offers no access point.
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t, const sl_wifi_device_configuration_t*, void*,
                                sl_net_event_handler_t) {
  called("ap_init");
  return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t, sl_net_profile_id_t) {
  called("ap_up");
  return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t) {
  called("ap_down");
  return SL_STATUS_NOT_SUPPORTED;
}
}

namespace sdk_test {
namespace {

class WifiCalls : public WifiTest {};

// Copies an object's bytes, padding included, to queue as an event payload of exactly sizeof(T)
// bytes.
template <typename T>
std::vector<uint8_t> raw(const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(p, p + sizeof value);
}

TEST_F(WifiCalls, EveryStationCallBeforeInitIsRefused) {
  run_in_thread([] {
    sl_wifi_advanced_client_configuration_t advanced{};
    sl_wifi_scan_configuration_t scan = default_wifi_scan_configuration;
    sl_wifi_extended_scan_result_t results[2];
    // Starts nonzero so the check below shows the refused call still wrote 0 through result_count.
    uint16_t count = 7;
    sl_wifi_extended_scan_result_parameters_t p{};
    p.scan_results = results;
    p.array_length = 2;
    p.result_count = &count;
    sl_wifi_client_configuration_t config{};
    config.ssid = {{'A'}, 1};
    sl_wifi_interface_info_t info;
    int32_t rssi;
    uint8_t frame[60] = {};
    const auto i = SL_WIFI_CLIENT_INTERFACE;
    EXPECT_EQ(sl_wifi_set_advanced_client_configuration(i, &advanced), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(sl_wifi_start_scan(i, nullptr, &scan), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(sl_wifi_get_stored_scan_results(i, &p), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(count, 0) << "no results";
    EXPECT_EQ(sli_wifi_flush_scan_results_database(), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(sl_wifi_connect(i, &config, 1000), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(sl_wifi_disconnect(i), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(sl_wifi_get_interface_info(i, &info), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(sl_wifi_get_signal_strength(i, &rssi), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(sl_wifi_send_raw_data_frame(i, frame, sizeof frame), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK, "12345678", 8),
              SL_STATUS_NOT_INITIALIZED);
    // The AP interface is refused as not initialized too.
    EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_AP_INTERFACE, frame, sizeof frame), SL_STATUS_NOT_INITIALIZED);
  });
  // Checked after the thread ends: not one refused call produced a command to the NWP.
  EXPECT_TRUE(answers.empty()) << "nothing reached the NWP";
}

TEST_F(WifiCalls, BadArgumentsNeverReachTheNwp) {
  run_in_thread([this] {
    start_station();
    sl_wifi_scan_configuration_t scan = default_wifi_scan_configuration;
    sl_wifi_client_configuration_t config{};
    sl_wifi_interface_info_t info;
    // Large enough for the 1,515-byte frame below and for the 65-byte credential read from it.
    uint8_t frame[1515] = {};
    sl_wifi_extended_scan_result_parameters_t p{};
    const auto i = SL_WIFI_CLIENT_INTERFACE;
    const auto ap = SL_WIFI_AP_INTERFACE;
    EXPECT_EQ(sl_wifi_set_advanced_client_configuration(i, nullptr), SL_STATUS_NULL_POINTER);
    EXPECT_EQ(sl_wifi_start_scan(i, nullptr, nullptr), SL_STATUS_NULL_POINTER);
    EXPECT_EQ(sl_wifi_start_scan(ap, nullptr, &scan), SL_STATUS_NOT_SUPPORTED);
    scan.type = static_cast<sl_wifi_scan_type_t>(3);
    EXPECT_EQ(sl_wifi_start_scan(i, nullptr, &scan), SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sl_wifi_get_stored_scan_results(i, nullptr), SL_STATUS_NULL_POINTER);
    // `p` was zeroed, so its results pointer is null.
    EXPECT_EQ(sl_wifi_get_stored_scan_results(i, &p), SL_STATUS_NULL_POINTER);
    EXPECT_EQ(sl_wifi_connect(i, nullptr, 1000), SL_STATUS_NULL_POINTER);
    // `config` is zeroed, so its SSID is empty.
    EXPECT_EQ(sl_wifi_connect(i, &config, 1000), SL_STATUS_INVALID_PARAMETER) << "SSID of length 0";
    config.ssid.length = 33;
    EXPECT_EQ(sl_wifi_connect(i, &config, 1000), SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sl_wifi_connect(ap, &config, 1000), SL_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(sl_wifi_disconnect(SL_WIFI_5GHZ_INTERFACE), SL_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(sl_wifi_get_interface_info(i, nullptr), SL_STATUS_NULL_POINTER);
    EXPECT_EQ(sl_wifi_get_interface_info(ap, &info), SL_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(sl_wifi_get_signal_strength(i, nullptr), SL_STATUS_NULL_POINTER);
    EXPECT_EQ(sl_wifi_send_raw_data_frame(i, nullptr, 60), SL_STATUS_NULL_POINTER);
    EXPECT_EQ(sl_wifi_send_raw_data_frame(i, frame, 1515), SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sl_wifi_send_raw_data_frame(i, frame, 13), SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sl_net_set_credential(SL_NET_NO_CREDENTIAL_ID, SL_NET_WIFI_PSK, "12345678", 8),
              SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK, "x", 0),
              SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK, frame, 65),
              SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK, nullptr, 8),
              SL_STATUS_NULL_POINTER);
    EXPECT_EQ(sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, static_cast<sl_net_credential_type_t>(2),
                                    "12345678", 8),
              SL_STATUS_NOT_SUPPORTED);
    // Passes the SDK's checks and goes to the NWP, which refuses it; that command is the test's
    // one answer.
    sl_wifi_advanced_client_configuration_t zero_interval{5, 0, 40, 0};
    EXPECT_EQ(sl_wifi_set_advanced_client_configuration(i, &zero_interval), SL_STATUS_INVALID_PARAMETER)
        << "the NWP refuses a rejoin that never waits";
  });
  ASSERT_EQ(answers.size(), 1u) << "only the advanced configuration went to the NWP";
}

TEST_F(WifiCalls, ProfilesKeepTheirCopy) {
  run_in_thread([] {
    sl_net_profile_t profile{}, read{};
    EXPECT_EQ(sl_net_get_profile(SL_NET_WIFI_CLIENT_INTERFACE, 0, &read), SL_STATUS_NOT_FOUND);
    profile.config.ssid = {{'H', 'o', 'm', 'e'}, 4};
    profile.config.security = SL_WIFI_WPA3_TRANSITION;
    profile.config.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
    ASSERT_EQ(sl_net_set_profile(SL_NET_WIFI_CLIENT_INTERFACE, 1, &profile), SL_STATUS_OK);
    profile.config.ssid.length = 1;  // the stored one is a copy
    ASSERT_EQ(sl_net_get_profile(SL_NET_WIFI_CLIENT_INTERFACE, 1, &read), SL_STATUS_OK);
    EXPECT_EQ(read.config.ssid.length, 4);
    EXPECT_EQ(read.config.security, SL_WIFI_WPA3_TRANSITION);
    EXPECT_EQ(read.config.credential_id, SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID);
    // Setting slot 1 leaves slot 0 empty.
    EXPECT_EQ(sl_net_get_profile(SL_NET_WIFI_CLIENT_INTERFACE, 0, &read), SL_STATUS_NOT_FOUND);
    // SL_NET_MAX_PROFILES is one past the last slot, so it is refused.
    EXPECT_EQ(sl_net_set_profile(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_MAX_PROFILES, &profile),
              SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sl_net_set_profile(SL_NET_WIFI_AP_INTERFACE, 0, &profile), SL_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(sl_net_set_profile(SL_NET_WIFI_CLIENT_INTERFACE, 0, nullptr), SL_STATUS_NULL_POINTER);
    profile.config.ssid.length = 33;
    EXPECT_EQ(sl_net_set_profile(SL_NET_WIFI_CLIENT_INTERFACE, 0, &profile), SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sl_net_get_profile(SL_NET_WIFI_AP_INTERFACE, 0, &read), SL_STATUS_NOT_SUPPORTED);
  });
}

TEST_F(WifiCalls, NetworkLayerReachesTheHooks) {
  // Registers the simulated access point before the thread runs, with the password set below, so
  // sl_net_up can connect.
  add_ap("Home", SL_WIFI_WPA2, "correct horse");
  run_in_thread([this] {
    sl_wifi_device_configuration_t config{};
    config.boot_option = 0x31;
    config.band = SL_WIFI_BAND_MODE_2_4GHZ;
    config.region_code = SL_WIFI_REGION_WORLD_DOMAIN;
    // Refused by the ap_init hook, which still records its call first.
    EXPECT_EQ(sl_net_init(SL_NET_WIFI_AP_INTERFACE, &config, nullptr, nullptr), SL_STATUS_NOT_SUPPORTED);
    ASSERT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &config, nullptr, nullptr), SL_STATUS_OK);
    EXPECT_EQ(sl_net_up(SL_NET_WIFI_CLIENT_INTERFACE, 0), SL_STATUS_NOT_FOUND) << "no profile stored";
    sl_net_profile_t profile{};
    profile.config.ssid = {{'H', 'o', 'm', 'e'}, 4};
    profile.config.security = SL_WIFI_WPA2;
    profile.config.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
    ASSERT_EQ(sl_net_set_profile(SL_NET_WIFI_CLIENT_INTERFACE, 0, &profile), SL_STATUS_OK);
    ASSERT_EQ(sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK, "correct horse", 13),
              SL_STATUS_OK);
    // Profile 0 and its PSK are now stored, so client_up connects to the simulated access point.
    EXPECT_EQ(sl_net_up(SL_NET_WIFI_CLIENT_INTERFACE, 0), SL_STATUS_OK);
    EXPECT_EQ(sl_net_up(SL_NET_WIFI_AP_INTERFACE, 0), SL_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(sl_net_down(SL_NET_WIFI_CLIENT_INTERFACE), SL_STATUS_OK);
    EXPECT_EQ(sl_net_down(SL_NET_WIFI_AP_INTERFACE), SL_STATUS_NOT_SUPPORTED);
    // An unknown interface is refused without reaching any hook, as the recorded list shows.
    EXPECT_EQ(sl_net_init(static_cast<sl_net_interface_t>(7), &config, nullptr, nullptr), SL_STATUS_NOT_SUPPORTED);
    // Gives the module-state events time to arrive before the thread ends.
    quor_delay_ms(5);
  });
  // client_up appears twice: the refused first up and the successful one.
  EXPECT_EQ(hooks().calls, (std::vector<std::string>{"ap_init", "client_init", "client_up", "client_up", "ap_up",
                                                      "client_down", "ap_down"}));
  ASSERT_EQ(seen.states.size(), 2u);
  EXPECT_EQ(seen.states[0].state, 0x80);
  EXPECT_EQ(seen.states[1].reason, 6);
}

TEST_F(WifiCalls, CallbacksGetCheckedEventsAndTheFailureBit) {
  run_in_thread([this] {
    start_station();
    // Queued 100 cycles ahead as a hardware event, then delivered while the thread waits 5 ms.
    at(now_cycles() + 100, [] {
      NwpWifiScanDone failed{SL_STATUS_SI91X_SCAN_WHILE_ASSOCIATED, 0};
      nwp_sim::nwp().queue_event(NwpEventWifiScanDone, raw(failed));
      // Three bytes where the scan-done event needs 8.
      nwp_sim::nwp().queue_event(NwpEventWifiScanDone, {1, 2, 3});  // too short
      NwpWifiModuleState state{};
      state.state_code = 0x90;
      state.reason_code = 16;
      nwp_sim::nwp().queue_event(NwpEventWifiModuleState, raw(state));
      // One byte longer than a module-state event, which is dropped too: the size must match
      // exactly.
      std::vector<uint8_t> longer = raw(state);
      longer.push_back(0);
      nwp_sim::nwp().queue_event(NwpEventWifiModuleState, longer);
    });
    quor_delay_ms(5);
  });
  // Only the correctly sized events reach the callbacks; the short and long ones are logged and
  // dropped.
  ASSERT_EQ(seen.scan_events.size(), 1u);
  // A failed scan status becomes the scan-result event with the failure bit set, and the status
  // itself arrives as the event's data.
  EXPECT_EQ(seen.scan_events[0], SL_WIFI_SCAN_RESULT_EVENT | SL_WIFI_EVENT_FAIL_INDICATION);
  EXPECT_TRUE(SL_WIFI_CHECK_IF_EVENT_FAILED(seen.scan_events[0]));
  EXPECT_EQ(seen.scan_words[0], SL_STATUS_SI91X_SCAN_WHILE_ASSOCIATED) << "the status in the data";
  ASSERT_EQ(seen.stats_seen.size(), 1u);
  EXPECT_EQ(seen.stats_seen[0].reason, 16);
  std::string log = log_text();
  EXPECT_NE(log.find("Scan-done event of 3 bytes (not 8) from the NWP: dropped"), std::string::npos) << log;
  EXPECT_NE(log.find("Module-state event of 17 bytes (not 16) from the NWP: dropped"), std::string::npos) << log;
}

TEST_F(WifiCalls, BufferDataFromAnOffset) {
  uint8_t bytes[20];
  for (uint8_t i = 0; i < 20; i++) bytes[i] = i;
  // A 20-byte buffer holding 0 to 19, so each returned pointer shows its offset.
  sl_wifi_buffer_t buffer{20, bytes};
  uint16_t length = 0;
  EXPECT_EQ(sl_si91x_host_get_buffer_data(&buffer, 0, &length), bytes);
  EXPECT_EQ(length, 20);
  // The descriptor offset skips 16 bytes, leaving 4.
  EXPECT_EQ(sl_si91x_host_get_buffer_data(&buffer, SL_SI91X_RX_DESCRIPTOR_BYTES, &length), bytes + 16);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(sl_si91x_host_get_buffer_data(&buffer, 25, &length), bytes + 20) << "beyond: the end, nothing left";
  EXPECT_EQ(length, 0);
  // A null length pointer is allowed; only the data pointer comes back.
  EXPECT_EQ(sl_si91x_host_get_buffer_data(&buffer, 3, nullptr), bytes + 3);
}

}  // namespace
}  // namespace sdk_test
