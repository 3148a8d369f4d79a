// The air's control commands: access points added, removed, taken off and
// back on the air, given a new passphrase, made to drop the station, listed.
//
//   ap add SSID SECURITY [PASSPHRASE] [CHANNEL] [RSSI]
//        SECURITY: open, wpa, wpa2, wep, wpa-wpa2, wpa3, wpa3-transition (and
//        the enterprise ones, which the device cannot join); PASSPHRASE for
//        every security but open (8..63 characters; WEP any); CHANNEL 1..13
//        (default 6); RSSI in dBm -100..-1 (default -50). SSID: 1..32
//        printable characters without spaces.
//   ap remove SSID | ap vanish SSID | ap appear SSID | ap drop SSID
//   ap passphrase SSID PASSPHRASE       (drops the station, which must rejoin)
//   ap list  -> ok aps: SSID SECURITY ch CHANNEL RSSI dBm BSSID on|off [station]; ...
#include <cstdio>

#include "control/command_words.h"
#include "world/air.h"

namespace sim_control {
namespace {

const char* const kUsage =
    "ap takes add SSID SECURITY [PASSPHRASE] [CHANNEL] [RSSI], remove SSID, vanish SSID, appear SSID, "
    "passphrase SSID PASSPHRASE, drop SSID, or list";
constexpr int64_t kDefaultChannel = 6;
constexpr int64_t kDefaultRssi = -50;

bool printable_word(const std::string& w) {
  for (char c : w) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

std::string bssid_text(const nwp_sim::Bssid& b) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  return text;
}

std::string list() {
  std::string out = "ok aps:";
  bool first = true;
  for (world::AccessPoint* ap : world::air().access_points()) {
    const world::AccessPointConfig& c = ap->config();
    out += first ? " " : "; ";
    first = false;
    out += c.ssid + " " + world::security_name(c.security) + " ch " + std::to_string(c.channel) + " " +
           std::to_string(c.rssi_dbm) + " dBm " + bssid_text(c.bssid) + (ap->on_air() ? " on" : " off") +
           (ap->has_station() ? " station" : "");
  }
  return first ? "ok aps: none" : out;
}

std::string add(const std::vector<std::string>& args) {
  if (args.size() < 3) return error(kUsage);
  world::AccessPointConfig c;
  c.ssid = args[1];
  if (c.ssid.size() > 32 || !printable_word(c.ssid)) {
    return error("ap add takes an SSID of 1..32 printable characters, not " + quoted(c.ssid));
  }
  std::optional<uint8_t> security = world::security_from_name(lower(args[2]));
  if (!security) {
    return error("unknown security " + quoted(args[2]) + ": give open, wpa, wpa2, wep, wpa-wpa2, wpa3 or wpa3-transition");
  }
  c.security = *security;
  size_t next = 3;
  if (c.security != 0) {
    if (args.size() < 4) return error("ap add " + lower(args[2]) + " takes a passphrase after the security");
    c.passphrase = args[next++];
  }
  if (args.size() > next + 2) return error(kUsage);
  std::optional<int64_t> channel = next < args.size() ? integer(args[next], 1, 13) : kDefaultChannel;
  if (!channel) return error("ap add takes a channel 1..13, not " + quoted(args[next]));
  std::optional<int64_t> rssi = next + 1 < args.size() ? integer(args[next + 1], -100, -1) : kDefaultRssi;
  if (!rssi) return error("ap add takes an RSSI of -100..-1 dBm, not " + quoted(args[next + 1]));
  c.channel = static_cast<uint8_t>(*channel);
  c.rssi_dbm = static_cast<int>(*rssi);
  if (world::air().find(c.ssid) != nullptr) return error("an access point " + quoted(c.ssid) + " exists already");
  if (world::air().add(c) == nullptr) {
    return error("ap add refused the passphrase: 8..63 characters for WPA and WPA3, any for WEP");
  }
  return "ok";
}

}  // namespace

std::string ap_command(const std::vector<std::string>& args) {
  if (args.empty()) return error(kUsage);
  std::string what = lower(args[0]);
  if (what == "list") return args.size() == 1 ? list() : error("ap list takes nothing after it");
  if (what == "add") return add(args);
  bool passphrase = what == "passphrase";
  if (what != "remove" && what != "vanish" && what != "appear" && what != "drop" && !passphrase) return error(kUsage);
  if (args.size() != (passphrase ? 3u : 2u)) return error(kUsage);
  world::AccessPoint* ap = world::air().find(args[1]);
  if (ap == nullptr) return error("no access point " + quoted(args[1]) + " (ap list shows them)");
  if (what == "remove") {
    world::air().remove(args[1]);
  } else if (what == "vanish") {
    ap->vanish();
  } else if (what == "appear") {
    ap->appear();
  } else if (what == "drop") {
    ap->drop_station();
  } else {
    if (ap->config().security == 0) return error("ap passphrase: " + quoted(args[1]) + " is open, it has none");
    if (args[2].size() < 8 || args[2].size() > 63) {
      if (ap->config().security != 3 || args[2].empty()) {
        return error("ap passphrase takes 8..63 characters, not " + std::to_string(args[2].size()));
      }
    }
    ap->set_passphrase(args[2]);
  }
  return "ok";
}

}  // namespace sim_control
