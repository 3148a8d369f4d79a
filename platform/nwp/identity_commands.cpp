// Queries of the NWP's identity: firmware version, station MAC, BLE address.
#include <algorithm>

#include "features.h"
#include "sl_status.h"

namespace nwp_sim {

void register_identity_commands(Nwp& nwp) {
  // The version reply is the raw bytes of the identity's firmware record, as laid out in memory.
  nwp.register_command(NwpCommandGetFirmwareVersion,
                       {NwpQueueManagement, fixed_latency(kQueryCycles),
                        [&nwp](const Request&) { return Reply{SL_STATUS_OK, bytes_of(nwp.identity().firmware)}; }});
  nwp.register_command(NwpCommandGetMacAddress,
                       {NwpQueueManagement, fixed_latency(kQueryCycles), [&nwp](const Request& request) {
                          NwpMacRequest fields;
                          if (!request_fields(request, fields)) return Reply{SL_STATUS_SI91X_MALFORMED_PACKET, {}};
                          // Only the station MAC is served; a well-formed request for any other
                          // interface gets NOT_SUPPORTED, a payload too short for the fields
                          // MALFORMED_PACKET.
                          if (fields.which != NWP_MAC_STATION) return Reply{SL_STATUS_NOT_SUPPORTED, {}};
                          const auto& mac = nwp.identity().wifi_mac;
                          return Reply{SL_STATUS_OK, {mac.begin(), mac.end()}};
                        }});
  nwp.register_command(NwpCommandGetBtAddress,
                       {NwpQueueBt, fixed_latency(kQueryCycles), [&nwp](const Request&) {
                          const auto& address = nwp.identity().ble_address;
                          // The BLE address goes out in the reverse of its stored byte order; this
                          // query runs on the Bluetooth queue, the other two on the management
                          // queue.
                          return Reply{SL_STATUS_OK, {address.rbegin(), address.rend()}};
                        }});
}

}  // namespace nwp_sim
