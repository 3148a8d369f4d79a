// The air a simulator run starts with, so that a person can scan and join
// at once: "VumoLab" (WPA2, passphrase "vumo-lab-pass", channel 6, -45 dBm)
// and "VumoGuest" (open, channel 11, -71 dBm). Tests start with an empty
// air and add their own.
#pragma once

namespace world {

// Adds them to air(); on the core, before the firmware runs.
void add_default_access_points();

}  // namespace world
