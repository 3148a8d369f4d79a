// What the network processor knows of the device it sits in: the addresses
// it answers with, its firmware's version and the device-unique secret it
// wraps keys with. Plain data; the simulated device (sim/device) makes it
// from the device's identity.
#pragma once

#include <array>
#include <cstdint>

#include "chip/nwp_commands.h"

namespace nwp_sim {

struct RadioIdentity {
  // The Wi-Fi station's MAC, first byte first on the air.
  std::array<uint8_t, 6> wifi_mac{};
  // The BLE public address as written (most significant byte first); the
  // NWP answers it least significant byte first.
  std::array<uint8_t, 6> ble_address{};
  NwpFirmwareVersion firmware{};
  // Never answered to the core: the NWP's crypto accelerator keeps it.
  std::array<uint8_t, 32> wrapping_secret{};
};

// The radio firmware this simulator plays: 1be.2.14.0.5.0.1.
constexpr NwpFirmwareVersion kFirmwareVersion{0x1B, 0x0E, 2, 14, 0, 5, 0, 1};

}  // namespace nwp_sim
