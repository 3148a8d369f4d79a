// An access point in the simulated air: its SSID, security, passphrase,
// channel, BSSID and signal strength as the device hears it, the station
// associated with it (at most one: the device's), and the network behind it
// (lan.h). Made and owned by the air (air.h). Runs on the simulated core's
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nwp/wifi_air.h"
#include "world/lan.h"

namespace world {

struct AccessPointConfig {
  std::string ssid;           // 1..32 bytes
  uint8_t security = 2;       // sl_wifi_security_t: 0 open, 1 WPA, 2 WPA2, 3 WEP, 6 WPA/WPA2, 7 WPA3, 8 WPA3 transition
  std::string passphrase;     // what a station must present (ignored when open)
  uint8_t channel = 6;        // 1..13
  int rssi_dbm = -50;         // as the device hears it
  nwp_sim::Bssid bssid{};     // all zero: the air gives one (02:00:00:A9:00:nn)
};

class AccessPoint {
 public:
  explicit AccessPoint(AccessPointConfig config);
  AccessPoint(const AccessPoint&) = delete;
  AccessPoint& operator=(const AccessPoint&) = delete;

  const AccessPointConfig& config() const { return config_; }
  bool on_air() const { return on_air_; }
  bool has_station() const { return station_ != nullptr; }
  Lan& lan() { return lan_; }

  // Goes off the air: its beacons stop, and an associated station notices
  // after its beacon-missed count. The association ends with it: back on
  // the air, the AP takes the station only when it joins again.
  void vanish();
  // Back on the air, ready for (re)joins.
  void appear();
  // A new passphrase: the associated station is dropped (de-authenticated)
  // and must authenticate again.
  void set_passphrase(std::string passphrase);
  // Ends the association of the station (de-authentication).
  void drop_station();
  void set_rssi(int dbm) { config_.rssi_dbm = dbm; }

  // The air's side.
  nwp_sim::HeardNetwork heard() const;
  nwp_sim::WifiAir::Admission admit(const std::string& passphrase, nwp_sim::WifiStationPort* port);
  void leave(nwp_sim::WifiStationPort* port);
  void send(const Lan::Frame& frame);

 private:
  AccessPointConfig config_;
  bool on_air_ = true;
  nwp_sim::WifiStationPort* station_ = nullptr;
  Lan lan_;
};

}  // namespace world
