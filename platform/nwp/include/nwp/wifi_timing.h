// How long the NWP's Wi-Fi station takes, on simulated time. Every latency
// runs from the moment the command's work starts (its doorbell plus
// kCommandOverheadCycles) unless it says otherwise.
#pragma once

#include <cstdint>

#include "nwp/nwp.h"

namespace nwp_sim {

// The station's start (calibration of the radio).
constexpr uint64_t kWifiInitCycles = kCommandOverheadCycles + cycles_from_us(1000);
// A scan's time per channel: active probes, passive listens a beacon interval.
constexpr uint64_t kScanActiveChannelCycles = cycles_from_us(40000);
constexpr uint64_t kScanPassiveChannelCycles = cycles_from_us(110000);
// Channels 1..11: what a scan covers by default and what a join searches.
constexpr uint16_t kDefaultScanChannels = 0x07FF;
constexpr uint16_t kAllScanChannels = 0x1FFF;
// A join: its search (an active scan of channels 1..11), authentication and
// association, then with a passphrase the key handshake (WPA3's SAE
// exchange on top); a wrong passphrase fails the handshake three times.
constexpr uint64_t kJoinSearchCycles = 11 * kScanActiveChannelCycles;
constexpr uint64_t kAssociateCycles = cycles_from_us(10000);
constexpr uint64_t kKeyHandshakeCycles = cycles_from_us(30000);
constexpr uint64_t kSaeCycles = cycles_from_us(50000);
constexpr uint64_t kHandshakeFailCycles = cycles_from_us(300000);
// Beacons come every 102.4 ms; the link is lost after the configured count
// of them is missed.
constexpr uint64_t kBeaconIntervalCycles = cycles_from_us(102400);
// Leaving: the de-authentication frame and the radio's stop.
constexpr uint64_t kDisconnectCycles = kCommandOverheadCycles + cycles_from_us(2000);
// A frame on the air: 8 bytes a microsecond (about 65 Mbit/s).
constexpr uint64_t kFrameCyclesPer8Bytes = cycles_from_us(1);

}  // namespace nwp_sim
