// The Wi-Fi service through the host library and the simulated air: a run
// whose host sends Wi-Fi requests step by step (each step once the answer
// to the previous request has arrived), records every response and report
// with its simulated time, and keeps what crossed the tunnel and the LAN.
// Each test is its own process (the firmware has process-wide state).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_link_scenario.h"
#include "vumo_host/wifi_client.h"
#include "world/air.h"

namespace wifi_scenario {

using Bytes = std::vector<uint8_t>;

struct Got {
  uint64_t ms;
  vumo_host::WifiResponse response;
};

// What the run saw, on the core's thread.
struct Seen {
  std::vector<Got> responses;        // answers and reports, in arrival order
  std::vector<Bytes> host_frames;    // frames the chip sent the host on WifiData
  std::vector<uint64_t> answer_ms;   // when each answer (not a report) arrived
  uint64_t bad_records = 0;
};
Seen& seen();

// A step: what the host does `delay_ms` after the previous step is done
// (the first step: after the link is up). A step whose `act` returns true
// is done when the chip's next answer arrives; false, at once.
struct Step {
  uint64_t delay_ms = 0;
  std::function<bool(vumo_host::WifiControlClient& wifi, vumo_host::WifiDataClient& data)> act;
};

struct WifiRun {
  uint64_t run_ms = 10000;
  // Called on the core before the firmware boots: access points, LAN hooks.
  std::function<void()> world;
  std::vector<Step> steps;
  // False: the host never opens channel WifiData (frames for it find no taker).
  bool host_opens_data = true;
  // Called when the run ends, with the log port's text.
  std::function<void(const std::string& log)> check;
};

[[noreturn]] void run(WifiRun run);
// The host side of the link (for records the clients would not send).
vumo_host::IntercomHost* host();

// The tick (ms) of the first log line that holds `text`, or -1.
int64_t log_tick(const std::string& log, const std::string& text);

// The descriptions of the recorded responses (answers and reports).
std::vector<std::string> described();
// Only the answers (not BackendInfo reports), described.
std::vector<std::string> answers();
// Only the BackendInfo reports, with their times.
std::vector<Got> reports();

// An access point on the air: SSID, security (sl_wifi_security_t), passphrase.
world::AccessPoint* add_ap(const std::string& ssid, uint8_t security, const std::string& passphrase,
                           int rssi_dbm = -50, uint8_t channel = 6);

// Frames built for the tests.
Bytes ethernet(const uint8_t dst[6], const uint8_t src[6], uint16_t ethertype, const Bytes& payload);
// The chip's link-local address from its MAC (EUI-64).
std::array<uint8_t, 16> link_local(const uint8_t mac[6]);
// A neighbour solicitation from `src_mac`/`src_ip` for `target`, to its
// solicited-node multicast group, with the source's link-layer address.
Bytes neighbour_solicitation(const uint8_t src_mac[6], const std::array<uint8_t, 16>& src_ip,
                             const std::array<uint8_t, 16>& target);

}  // namespace wifi_scenario
