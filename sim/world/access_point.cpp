/*
 * Keeps one access point's on-air flag and its single associated station, and carries frames both
 * ways between that station and the access point's Lan: the constructor hands the Lan a callback
 * that delivers frames to the station, send passes the station's frames into the Lan, and vanish,
 * drop_station and leave end the association by clearing the station pointer.
 */
#include "world/access_point.h"

namespace world {

AccessPoint::AccessPoint(AccessPointConfig config) : config_(std::move(config)) {
  // The callback reports false, delivering nothing, while the access point is off the air or has
  // no station.
  lan_.connect([this](const Lan::Frame& frame) {
    if (!on_air_ || station_ == nullptr) return false;
    station_->frame_from_air(frame);
    return true;
  });
}

void AccessPoint::vanish() {
  if (!on_air_) return;
  on_air_ = false;
  // The pointer is cleared before the station is told, so any call the station makes back into
  // this access point already sees the association ended.
  nwp_sim::WifiStationPort* station = station_;
  station_ = nullptr;
  if (station != nullptr) station->beacons_stopped();
}

void AccessPoint::appear() { on_air_ = true; }

void AccessPoint::set_passphrase(std::string passphrase) {
  config_.passphrase = std::move(passphrase);
  drop_station();
}

void AccessPoint::drop_station() {
  nwp_sim::WifiStationPort* station = station_;
  station_ = nullptr;
  if (station != nullptr) station->deauthenticated();
}

nwp_sim::HeardNetwork AccessPoint::heard() const {
  return nwp_sim::HeardNetwork{config_.ssid, config_.security, config_.bssid, config_.channel, config_.rssi_dbm};
}

nwp_sim::WifiAir::Admission AccessPoint::admit(const std::string& passphrase, nwp_sim::WifiStationPort* port) {
  if (!on_air_) return nwp_sim::WifiAir::Admission::Gone;
  // Security 0 is an open network, where the passphrase is not compared; a successful admission
  // replaces any station already held.
  if (config_.security != 0 && passphrase != config_.passphrase) return nwp_sim::WifiAir::Admission::WrongPassphrase;
  station_ = port;
  return nwp_sim::WifiAir::Admission::Admitted;
}

void AccessPoint::leave(nwp_sim::WifiStationPort* port) {
  // Only the station that holds the association can end it; a call from any other port changes
  // nothing.
  if (station_ == port) station_ = nullptr;
}

void AccessPoint::send(const Lan::Frame& frame) {
  if (on_air_) lan_.from_station(frame);
}

}  // namespace world
