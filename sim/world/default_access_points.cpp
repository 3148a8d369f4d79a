/*
 * Adds two access points to the air, one WPA2 and one open, on different channels and signal
 * strengths.
 */
#include "world/default_access_points.h"

#include "world/air.h"

namespace world {

void add_default_access_points() {
  AccessPointConfig lab;
  lab.ssid = "VumoLab";
  lab.security = 2;  // WPA2
  lab.passphrase = "vumo-lab-pass";
  lab.channel = 6;
  lab.rssi_dbm = -45;
  air().add(lab);
  AccessPointConfig guest;
  guest.ssid = "VumoGuest";
  guest.security = 0;  // open
  guest.channel = 11;
  guest.rssi_dbm = -71;
  air().add(guest);
}

}  // namespace world
