// The NWP's bus-master access to packets in the core's RAM (chip/nwp.h).
#pragma once

#include <cstdint>
#include <vector>

#include "chip/nwp.h"

namespace nwp_sim {

// Non-null, 4-byte aligned, and a whole largest packet fits below 4 GiB.
bool packet_address_valid(uint32_t address);
NwpPacketHeader read_header(uint32_t address);
std::vector<uint8_t> read_payload(uint32_t address, uint16_t length);
// Writes the payload, then the header (the core sees a whole packet once it
// is queued).
void write_packet(uint32_t address, const NwpPacketHeader& header, const std::vector<uint8_t>& payload);
// Why a header with the right magic is not a command the NWP can take, or
// null when it is.
const char* command_header_fault(const NwpPacketHeader& header);

}  // namespace nwp_sim
