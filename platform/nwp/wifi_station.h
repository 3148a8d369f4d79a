// The NWP's Wi-Fi station: its start, the scans, the stored results, the
// credentials, the link (join, loss, its own rejoin, leave) and the frames
// both ways, on simulated time against the air (nwp/wifi_air.h).
//
// Every latency below runs from the moment the command's work starts (its
// doorbell plus kCommandOverheadCycles) unless it says otherwise.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "chip/nwp_commands.h"
#include "nwp/nwp.h"
#include "nwp/wifi_air.h"
#include "nwp/wifi_timing.h"

namespace nwp_sim {

class WifiStation final : public WifiStationPort {
 public:
  explicit WifiStation(Nwp& nwp) : nwp_(nwp) {}

  void set_air(WifiAir* air) { air_ = air; }
  // The NWP's reset: everything volatile goes, the AP forgets the station.
  void reset();

  Reply init(const NwpWifiInitRequest& request);
  Reply set_advanced(const NwpWifiAdvancedClient& request);
  Reply start_scan(const NwpWifiScanRequest& request);
  Reply scan_results(const NwpWifiScanResultsRequest& request) const;
  Reply flush_scan_results();
  Reply set_credential(uint32_t id, std::string value);
  Reply join(const NwpWifiJoinRequest& request);
  Reply disconnect();
  Reply interface_info() const;
  Reply rssi() const;
  Reply send_frame(const std::vector<uint8_t>& frame);
  // How long a scan of this request takes.
  static uint64_t scan_cycles(const NwpWifiScanRequest& request);

  void frame_from_air(const std::vector<uint8_t>& frame) override;
  void deauthenticated() override;
  void beacons_stopped() override;

 private:
  enum class Link { Idle, Joining, Associated, Rejoining };
  struct Target {
    std::string ssid;
    uint8_t security = 0;
    uint32_t credential_id = 0;
  };
  // What a search for the target found, and what it costs to finish.
  struct Attempt {
    bool found = false;
    bool compatible = false;
    HeardNetwork network;
  };

  Attempt search() const;
  uint64_t handshake_cycles(const HeardNetwork& network) const;
  void after(uint64_t cycles, std::function<void()> fn);
  void join_searched(uint64_t epoch);
  void join_failed(uint32_t status, uint8_t reason);
  void associated(const HeardNetwork& network);
  void lose_link(uint8_t reason);
  void rejoin_attempt(uint64_t epoch);
  void rejoin_searched(uint64_t epoch, uint64_t attempt_start);
  void enter(Link link);
  void report(uint8_t state, uint8_t reason);
  void scan_done(uint64_t scan_epoch, NwpWifiScanRequest request);

  Nwp& nwp_;
  WifiAir* air_ = nullptr;
  // Bumped at every change of the link and at reset: work scheduled for an
  // older link does nothing. Never reset.
  uint64_t epoch_ = 0;
  uint64_t scan_epoch_ = 0;
  uint64_t beacon_watch_ = 0;

  // Volatile state.
  bool started_ = false;
  NwpWifiAdvancedClient advanced_{};
  std::map<uint32_t, std::string> credentials_;
  bool scanning_ = false;
  std::vector<NwpWifiScanEntry> stored_;
  Link link_ = Link::Idle;
  Target target_;
  HeardNetwork network_;  // the associated AP
  uint32_t rejoin_attempts_ = 0;
};

// The NWP's station (for the air and tests).
WifiStation& wifi_station();

}  // namespace nwp_sim
