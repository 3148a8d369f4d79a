// The radio environment the device's Wi-Fi station hears: access points
// that appear, vanish, change passphrase and drop the station, each with
// its network (lan.h). The process has one air, attached to the NWP the
// first time it is used (air()); world::reset empties it.
//
// Runs on the simulated core's thread (a test body, a hardware event, the
// control interface's work).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nwp/wifi_air.h"
#include "world/access_point.h"

namespace world {

class Air final : public nwp_sim::WifiAir {
 public:
  // Adds an access point, on the air at once. Refused (null) when the SSID
  // is empty or longer than 32 bytes, the channel not 1..13, the security
  // above 10, a secured network's passphrase outside 8..63 characters
  // (WEP: any non-empty), or the BSSID already taken.
  AccessPoint* add(AccessPointConfig config);
  // Removes the first access point with this SSID (an associated station
  // loses its beacons). False when there is none.
  bool remove(const std::string& ssid);
  AccessPoint* find(const std::string& ssid);
  std::vector<AccessPoint*> access_points();
  void clear();
  // Calls `fn` for every access point on the air now and for each one added
  // later (a network that attaches itself behind them all: the TAP LAN).
  // One such function at a time; clear() keeps it.
  void on_access_point(std::function<void(AccessPoint&)> fn);

  // nwp_sim::WifiAir
  std::vector<nwp_sim::HeardNetwork> heard(uint16_t channel_bitmap) const override;
  std::optional<nwp_sim::HeardNetwork> find(const nwp_sim::Bssid& bssid) const override;
  Admission associate(const nwp_sim::Bssid& bssid, const std::string& passphrase,
                      nwp_sim::WifiStationPort* port) override;
  void leave(const nwp_sim::Bssid& bssid, nwp_sim::WifiStationPort* port) override;
  void send(const nwp_sim::Bssid& bssid, const std::vector<uint8_t>& frame) override;

 private:
  AccessPoint* by_bssid(const nwp_sim::Bssid& bssid) const;

  std::vector<std::unique_ptr<AccessPoint>> access_points_;
  std::function<void(AccessPoint&)> on_access_point_;
  uint32_t next_bssid_ = 1;
};

// The process's air, attached to the NWP's station.
Air& air();

// Security names as the control commands and lists use them: open, wpa,
// wpa2, wep, wpa-enterprise, wpa2-enterprise, wpa-wpa2, wpa3,
// wpa3-transition, wpa3-enterprise, wpa3-transition-enterprise.
const char* security_name(uint8_t security);
std::optional<uint8_t> security_from_name(const std::string& name);

}  // namespace world
