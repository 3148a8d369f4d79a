// What the NWP's Wi-Fi station hears and reaches: the radio environment
// (sim/world implements it with access points and the networks behind
// them). The station asks the air; the air calls the station back through
// its port when something happens to the association (an AP that vanishes,
// drops the station, or a frame for it).
//
// Everything runs on the simulated core's thread (hardware events and the
// register bus); nothing here blocks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nwp_sim {

using Bssid = std::array<uint8_t, 6>;

// One access point as the station's radio hears it.
struct HeardNetwork {
  std::string ssid;      // 1..32 bytes
  uint8_t security = 0;  // sl_wifi_security_t
  Bssid bssid{};
  uint8_t channel = 1;   // 1..13
  int rssi_dbm = -50;
};

// The station, as an access point sees it.
class WifiStationPort {
 public:
  virtual ~WifiStationPort() = default;
  // A frame from the network behind the associated AP.
  virtual void frame_from_air(const std::vector<uint8_t>& frame) = 0;
  // The associated AP ended the association (de-authentication).
  virtual void deauthenticated() = 0;
  // The associated AP went off the air: its beacons stop.
  virtual void beacons_stopped() = 0;
};

class WifiAir {
 public:
  enum class Admission { Admitted, Gone, WrongPassphrase };

  virtual ~WifiAir() = default;
  // The access points on the air now, on channels of `channel_bitmap`
  // (bit n-1: channel n).
  virtual std::vector<HeardNetwork> heard(uint16_t channel_bitmap) const = 0;
  // The access point `bssid` if it is on the air.
  virtual std::optional<HeardNetwork> find(const Bssid& bssid) const = 0;
  // The station asks to associate with `passphrase` (empty for an open
  // network); once admitted, the AP reports to `port` until `leave`.
  virtual Admission associate(const Bssid& bssid, const std::string& passphrase, WifiStationPort* port) = 0;
  virtual void leave(const Bssid& bssid, WifiStationPort* port) = 0;
  // A frame from the station onto the AP's network.
  virtual void send(const Bssid& bssid, const std::vector<uint8_t>& frame) = 0;
};

// The air the NWP's station uses (null: an empty air, nothing heard).
void set_wifi_air(WifiAir* air);

}  // namespace nwp_sim
