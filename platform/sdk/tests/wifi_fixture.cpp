/*
 * Records, for the Wi-Fi tests, what the simulated NWP queues and what reaches the SDK's callbacks
 * and data hook, and wraps the SDK calls a test uses to start a station, join a network and add
 * access points. SetUp resets the air and the shared data hook and registers a listener that
 * copies well-sized module-state and scan-done events into `seen`. start_station then points both
 * SDK callbacks at that same `seen`. The data-frame hook records into the single data_hook()
 * object, which lasts for the whole program and is replaced with a fresh one by each SetUp.
 */
#include "wifi_fixture.h"

#include <cstring>

#include "quor/core/kernel.h"
#include "sl_net.h"
#include "sl_si91x_host_interface.h"

namespace sdk_test {
namespace {

// Runs on the SDK's thread with `arg` being the `seen` passed in start_station. scan_count is
// stored for every event, so on a failure event the stored word is the status rather than a count.
sl_status_t scan_callback(sl_wifi_event_t event, sl_wifi_scan_result_t* result, uint32_t, void* arg) {
  rtos_sim::HostScope host;
  auto* seen = static_cast<Recorded*>(arg);
  seen->scan_events.push_back(event);
  seen->scan_words.push_back(result->scan_count);
  return SL_STATUS_OK;
}

sl_status_t stats_callback(sl_wifi_event_t event, void* data, uint32_t, void* arg) {
  rtos_sim::HostScope host;
  auto* seen = static_cast<Recorded*>(arg);
  // Any other stats event is refused with SL_STATUS_FAIL and leaves stats_seen unchanged.
  if (event != SL_WIFI_STATS_MODULE_STATE_EVENT) return SL_STATUS_FAIL;
  const auto* state = static_cast<const sl_wifi_module_state_stats_response_t*>(data);
  seen->stats_seen.push_back({rtos_sim::now_cycles(), state->state_code, state->reason_code});
  return SL_STATUS_OK;
}

}  // namespace

DataHook& data_hook() {
  // One instance for the whole program, created on first call. SetUp assigns a fresh DataHook, so
  // frames and hold_ms never carry over from one test to the next.
  static DataHook hook;
  return hook;
}

void WifiTest::SetUp() {
  SdkTest::SetUp();
  world::air().clear();
  data_hook() = DataHook{};
  // The listener captures `this`, so it writes into this test's `seen`. Events with any other id
  // are dropped.
  nwp_sim::nwp().on_event([this](uint16_t id, uint64_t cycles, const std::vector<uint8_t>& payload) {
    // Events of the right size only: tests also queue malformed ones.
    if (id == NwpEventWifiModuleState && payload.size() == sizeof(NwpWifiModuleState)) {
      NwpWifiModuleState s;
      std::memcpy(&s, payload.data(), sizeof s);
      seen.states.push_back({cycles, s.state_code, s.reason_code});
    } else if (id == NwpEventWifiScanDone && payload.size() == sizeof(NwpWifiScanDone)) {
      NwpWifiScanDone d;
      std::memcpy(&d, payload.data(), sizeof d);
      seen.scans_done.emplace_back(cycles, d);
    }
  });
}

void WifiTest::start_station() {
  init();
  ASSERT_EQ(sl_wifi_set_scan_callback(scan_callback, &seen), SL_STATUS_OK);
  ASSERT_EQ(sl_wifi_set_stats_callback(stats_callback, &seen), SL_STATUS_OK);
}

sl_status_t WifiTest::join(const std::string& ssid, sl_wifi_security_t security, const char* passphrase) {
  // With a null passphrase no credential is stored, and the connect uses whatever the default
  // credential already holds. A failed store is returned without attempting the connect.
  if (passphrase != nullptr) {
    sl_status_t stored = sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK, passphrase,
                                               static_cast<uint32_t>(std::strlen(passphrase)));
    if (stored != SL_STATUS_OK) return stored;
  }
  // Zero-initialised, so every field not set below, and the SSID bytes past its length, stay zero.
  sl_wifi_client_configuration_t config{};
  std::memcpy(config.ssid.value, ssid.data(), ssid.size());
  config.ssid.length = static_cast<uint8_t>(ssid.size());
  config.security = security;
  config.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
  return sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &config, 120000);
}

world::AccessPoint* WifiTest::add_ap(const std::string& ssid, uint8_t security, const std::string& passphrase,
                                     uint8_t channel, int rssi_dbm) {
  rtos_sim::HostScope host;
  world::AccessPointConfig c;
  c.ssid = ssid;
  c.security = security;
  c.passphrase = passphrase;
  c.channel = channel;
  c.rssi_dbm = rssi_dbm;
  world::AccessPoint* ap = world::air().add(c);
  // A non-fatal check: the test goes on, and the caller gets the null pointer.
  EXPECT_NE(ap, nullptr) << "access point " << ssid << " refused";
  return ap;
}

const Answer& WifiTest::last_answer(uint16_t id) const {
  // Searching from the end returns the newest answer when the same command was sent more than
  // once.
  for (auto it = answers.rbegin(); it != answers.rend(); ++it) {
    if (it->id == id) return *it;
  }
  ADD_FAILURE() << "no answer to command " << id;
  // A shared default Answer gives the caller a valid reference once the failure is recorded.
  static Answer none{};
  return none;
}

}  // namespace sdk_test

// The firmware's data hook, as this program supplies it: records each
// buffer whole, then holds the SDK's thread if asked to.
extern "C" sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t* buffer) {
  uint16_t length = 0;
  // Read from offset 0, so the recorded bytes start with the buffer's descriptor.
  const auto* data = static_cast<const uint8_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &length));
  uint32_t hold_ms;
  {
    rtos_sim::HostScope host;
    sdk_test::data_hook().frames.push_back({rtos_sim::now_cycles(), std::vector<uint8_t>(data, data + length)});
    // hold_ms is read inside the scope, and the delay runs after the scope closes, on the SDK
    // thread that called the hook.
    hold_ms = sdk_test::data_hook().hold_ms;
  }
  if (hold_ms != 0) quor_delay_ms(hold_ms);
  return SL_STATUS_OK;
}
