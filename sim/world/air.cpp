/*
 * Owns the simulated access points and answers the Wi-Fi station's questions about them. add
 * checks a configuration, gives a BSSID when none was set and refuses duplicates; control code
 * looks access points up by SSID, while the station's scan, associate, leave and send calls go by
 * BSSID and are forwarded to the matching AccessPoint. The process-wide instance is built on the
 * first air() call and registered with the NWP simulation. Adding, removing and clearing access
 * points are done under rtos_sim::HostScope.
 */
#include "world/air.h"

#include <algorithm>

#include "rtos_sim.h"

namespace world {
namespace {

// Indexed by the security value, so the order here must match the values 0..kMaxSecurity;
// security_name and security_from_name both rely on it.
constexpr const char* kSecurityNames[] = {"open",     "wpa",  "wpa2",          "wep",
                                          "wpa-enterprise", "wpa2-enterprise", "wpa-wpa2",
                                          "wpa3",     "wpa3-transition", "wpa3-enterprise",
                                          "wpa3-transition-enterprise"};
constexpr uint8_t kMaxSecurity = 10;
constexpr uint8_t kWep = 3;

// Open networks need no passphrase, WEP any non-empty one, every other security 8 to 63
// characters.
bool passphrase_fits(const AccessPointConfig& c) {
  if (c.security == 0) return true;
  if (c.security == kWep) return !c.passphrase.empty();
  return c.passphrase.size() >= 8 && c.passphrase.size() <= 63;
}

}  // namespace

// Values above kMaxSecurity give "?" rather than reading past the table.
const char* security_name(uint8_t security) { return security <= kMaxSecurity ? kSecurityNames[security] : "?"; }

std::optional<uint8_t> security_from_name(const std::string& name) {
  for (uint8_t i = 0; i <= kMaxSecurity; i++) {
    if (name == kSecurityNames[i]) return i;
  }
  return std::nullopt;
}

AccessPoint* Air::add(AccessPointConfig config) {
  if (config.ssid.empty() || config.ssid.size() > 32 || config.channel < 1 || config.channel > 13 ||
      config.security > kMaxSecurity || !passphrase_fits(config)) {
    return nullptr;
  }
  if (config.bssid == nwp_sim::Bssid{}) {
    // The counter's low 16 bits become the last two bytes: the first generated BSSID is
    // 02:00:00:A9:00:01, and counter 0x0102 gives 02:00:00:A9:01:02. The counter moves on even
    // when the configuration is refused below.
    config.bssid = {0x02, 0x00, 0x00, 0xA9, static_cast<uint8_t>(next_bssid_ >> 8), static_cast<uint8_t>(next_bssid_)};
    next_bssid_++;
  }
  // This also rejects an explicitly given BSSID that is already in use.
  if (by_bssid(config.bssid) != nullptr) return nullptr;
  rtos_sim::HostScope host;
  access_points_.push_back(std::make_unique<AccessPoint>(std::move(config)));
  // The hook runs after the access point is in the list, so it can find it there.
  if (on_access_point_) on_access_point_(*access_points_.back());
  return access_points_.back().get();
}

// Replaces any earlier hook; an empty function just removes it, and a new one is applied at once
// to every existing access point.
void Air::on_access_point(std::function<void(AccessPoint&)> fn) {
  on_access_point_ = std::move(fn);
  if (!on_access_point_) return;
  for (auto& ap : access_points_) on_access_point_(*ap);
}

bool Air::remove(const std::string& ssid) {
  auto it = std::find_if(access_points_.begin(), access_points_.end(),
                         [&](const auto& ap) { return ap->config().ssid == ssid; });
  if (it == access_points_.end()) return false;
  (*it)->vanish();
  rtos_sim::HostScope host;
  access_points_.erase(it);
  return true;
}

AccessPoint* Air::find(const std::string& ssid) {
  for (auto& ap : access_points_) {
    if (ap->config().ssid == ssid) return ap.get();
  }
  return nullptr;
}

std::vector<AccessPoint*> Air::access_points() {
  std::vector<AccessPoint*> all;
  for (auto& ap : access_points_) all.push_back(ap.get());
  return all;
}

void Air::clear() {
  for (auto& ap : access_points_) ap->vanish();
  rtos_sim::HostScope host;
  access_points_.clear();
  // Restarting the counter makes generated BSSIDs begin again at 02:00:00:A9:00:01; the
  // on_access_point hook is kept.
  next_bssid_ = 1;
}

std::vector<nwp_sim::HeardNetwork> Air::heard(uint16_t channel_bitmap) const {
  std::vector<nwp_sim::HeardNetwork> networks;
  for (const auto& ap : access_points_) {
    // Bit n-1 of the bitmap selects channel n: channel 6 is bit 5 (0x20). Access points off the
    // air are not heard.
    if (ap->on_air() && (channel_bitmap >> (ap->config().channel - 1)) & 1u) networks.push_back(ap->heard());
  }
  return networks;
}

AccessPoint* Air::by_bssid(const nwp_sim::Bssid& bssid) const {
  for (const auto& ap : access_points_) {
    if (ap->config().bssid == bssid) return ap.get();
  }
  return nullptr;
}

std::optional<nwp_sim::HeardNetwork> Air::find(const nwp_sim::Bssid& bssid) const {
  AccessPoint* ap = by_bssid(bssid);
  // A known access point that is off the air is treated as absent.
  if (ap == nullptr || !ap->on_air()) return std::nullopt;
  return ap->heard();
}

nwp_sim::WifiAir::Admission Air::associate(const nwp_sim::Bssid& bssid, const std::string& passphrase,
                                           nwp_sim::WifiStationPort* port) {
  AccessPoint* ap = by_bssid(bssid);
  // An unknown BSSID gives Gone, the same answer as an access point that has vanished.
  return ap != nullptr ? ap->admit(passphrase, port) : Admission::Gone;
}

void Air::leave(const nwp_sim::Bssid& bssid, nwp_sim::WifiStationPort* port) {
  if (AccessPoint* ap = by_bssid(bssid)) ap->leave(port);
}

void Air::send(const nwp_sim::Bssid& bssid, const std::vector<uint8_t>& frame) {
  if (AccessPoint* ap = by_bssid(bssid)) ap->send(frame);
}

Air& air() {
  // A function-local static, so the air is built and registered once, on the first call; it is
  // never deleted.
  static Air* instance = [] {
    rtos_sim::HostScope host;
    auto* a = new Air();  // lives as long as the process
    nwp_sim::set_wifi_air(a);
    return a;
  }();
  return *instance;
}

}  // namespace world
