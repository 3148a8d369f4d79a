// The station's data path: the switch between the radio (NWP), the host's
// packet channel (WifiData) and this chip's IPv6 stack, and the stack's
// interface "WL" on the station.
//
//   NWP -> IP stack   frames whose EtherType is 0x86DD (IPv6)
//   NWP -> host       every other frame (IPv4, ARP, ...)
//   host -> NWP       every frame, unchanged
//   IP stack -> NWP   every frame the stack sends
//
// IPv6 never reaches the host and the host's frames never reach the stack.
// Frames from the NWP arrive on the SDK's event thread, the host's on the
// host link's receive thread, the stack's on its own thread; none of them
// takes a lock here. Interface changes run only inside the stack's thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct Wifi;

// Ethernet frames without their check sequence.
constexpr uint16_t WifiNetMinFrame = 60;
constexpr uint16_t WifiNetMtu = 1500;
// lwIP's broadcast, ARP, IGMP and MLD6 flags.
constexpr uint8_t WifiNetNetifFlags = 0x6A;

// Once, from the driver start: remembers `wifi` (a second call is a failed
// check) and adds the interface with the station's MAC, in the stack's
// thread, before returning.
void wifi_net_tcpip_init(Wifi* wifi, const uint8_t mac[6]);
// Brings the interface up and waits up to 5000 ms for its link-local IPv6
// address (a time-out is logged and the link used anyway). The station-up
// hook and the service's rejoin handling call it, on the service thread.
void wifi_net_tcpip_netif_up(Wifi* wifi);
// Link down, then interface down, in the stack's thread, before returning.
void wifi_net_tcpip_netif_down(Wifi* wifi);

// Where a frame from the NWP goes.
enum WifiNetRoute : uint8_t {
  WifiNetRouteDrop = 0,   // the buffer does not hold the frame its descriptor claims (logged)
  WifiNetRouteHost = 1,   // not IPv6: to the host on channel WifiData
  WifiNetRouteStack = 2,  // IPv6: to this chip's stack
};
// Reads a receive buffer's `available` bytes (the 16-byte descriptor, then
// the frame): the frame's start and length in `frame` and `length`, a
// frame shorter than 60 bytes copied into `padded` with zeros after it.
WifiNetRoute wifi_net_route(const uint8_t* data, uint16_t available, uint8_t (&padded)[WifiNetMinFrame],
                            const uint8_t** frame, uint16_t* length);

// Receive callback of channel WifiData (`context` the Wifi object): one
// Ethernet frame from the host, sent to the NWP; a refusal is counted in
// tx_drop_count and logged.
void wifi_net_intercom_rx_callback(const uint8_t* data, size_t data_size, void* context);
