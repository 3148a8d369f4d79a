/*
 * Moves NWP packets between this side and the core's RAM through the simulated bus master, and
 * checks where a packet may sit and whether its header describes a usable command. Transfers are
 * split into 4-byte bus accesses for as long as four bytes remain, then single-byte accesses for
 * the tail. The payload sits right after the fixed-size header.
 */
#include "packet_io.h"

#include <cstring>

#include "model/bus.h"

namespace nwp_sim {
namespace {

// Worked case: length 10 gives word reads at +0 and +4, then byte reads at +8 and +9. Each word is
// copied in host byte order.
void bus_read(uint32_t address, void* destination, size_t length) {
  auto* out = static_cast<uint8_t*>(destination);
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    uint32_t word = chip_sim::master_read(address + static_cast<uint32_t>(i), 4);
    std::memcpy(out + i, &word, 4);
  }
  for (; i < length; i++) out[i] = static_cast<uint8_t>(chip_sim::master_read(address + static_cast<uint32_t>(i), 1));
}

// Mirrors bus_read: whole words first, then the bytes left over, each written at its own offset.
void bus_write(uint32_t address, const void* source, size_t length) {
  const auto* in = static_cast<const uint8_t*>(source);
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    uint32_t word;
    std::memcpy(&word, in + i, 4);
    chip_sim::master_write(address + static_cast<uint32_t>(i), word, 4);
  }
  for (; i < length; i++) chip_sim::master_write(address + static_cast<uint32_t>(i), in[i], 1);
}

}  // namespace

bool packet_address_valid(uint32_t address) {
  // The sum is done in 64 bits so the end check cannot wrap. An address whose largest packet would
  // end past 4 GiB is refused even if the packet in use is short.
  return address != 0 && (address & 3u) == 0 &&
         uint64_t{address} + sizeof(NwpPacketHeader) + NWP_MAX_PAYLOAD <= (uint64_t{1} << 32);
}

NwpPacketHeader read_header(uint32_t address) {
  NwpPacketHeader header;
  bus_read(address, &header, sizeof header);
  return header;
}

std::vector<uint8_t> read_payload(uint32_t address, uint16_t length) {
  std::vector<uint8_t> payload(length);
  bus_read(address + sizeof(NwpPacketHeader), payload.data(), length);
  return payload;
}

void write_packet(uint32_t address, const NwpPacketHeader& header, const std::vector<uint8_t>& payload) {
  bus_write(address + sizeof(NwpPacketHeader), payload.data(), payload.size());
  bus_write(address, &header, sizeof header);
}

const char* command_header_fault(const NwpPacketHeader& header) {
  // The checks run in this order and the first failure is the one returned. Length is compared
  // only after capacity is known to be in range, so an oversized capacity is reported as such.
  if (header.kind != NWP_PACKET_COMMAND) return "its kind is not a command's";
  if (header.queue >= NwpQueueCount) return "no such queue";
  if (header.capacity > NWP_MAX_PAYLOAD) return "its capacity is larger than a packet may be";
  if (header.length > header.capacity) return "its length exceeds its capacity";
  return nullptr;
}

}  // namespace nwp_sim
