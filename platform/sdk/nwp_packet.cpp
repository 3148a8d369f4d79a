// Checks of the packets the NWP hands back: nothing it writes is trusted
// before these pass.
#include <string.h>

#include "chip/nwp_commands.h"
#include "sl_nwp_host.h"

// Returns null when the header answers exactly this command, otherwise a short reason for the log.
// The checks run in order, so the first failure is the one reported. The token check catches a
// late answer to an earlier command that has the same queue and id.
const char* sl_nwp_response_fault(const NwpPacketHeader* header, uint8_t queue, uint16_t command, uint16_t token,
                                  uint16_t expected_max) {
  if (header->magic != NWP_PACKET_MAGIC) return "bad magic";
  if (header->kind != NWP_PACKET_RESPONSE) return "not a response";
  if (header->queue != queue || header->id != command) return "for another command";
  if (header->token != token) return "for an earlier command (token)";
  // The length is bounded only on success: a refusal's payload is not held to the size of the
  // command's response.
  if (header->status == SL_STATUS_OK && header->length > expected_max) return "longer than the command's response";
  return nullptr;
}

const char* sl_nwp_event_fault(const NwpPacketHeader* header, uint16_t buffer_capacity) {
  if (header->magic != NWP_PACKET_MAGIC) return "bad magic";
  if (header->kind != NWP_PACKET_EVENT) return "not an event";
  if (header->length > buffer_capacity) return "longer than its buffer";
  return nullptr;
}

const char* sl_nwp_data_fault(const NwpPacketHeader* header, const uint8_t* payload, uint16_t buffer_capacity) {
  if (header->magic != NWP_PACKET_MAGIC) return "bad magic";
  if (header->kind != NWP_PACKET_DATA) return "not a data packet";
  if (header->length > buffer_capacity) return "longer than its buffer";
  // This check comes before the frame length is read from the payload, so at least the
  // descriptor's bytes are present to read.
  if (header->length < sizeof(NwpDataDescriptor)) return "shorter than its descriptor";
  uint16_t frame = 0;
  // The payload is copied rather than cast because it need not be aligned for a uint16_t.
  memcpy(&frame, payload, sizeof frame);
  if (frame < NWP_ETHERNET_MIN_FRAME || frame > NWP_ETHERNET_MAX_FRAME) return "frame length out of 14..1514";
  // For example, with a 4-byte descriptor, a 60-byte frame needs a packet length of at least 64.
  if (sizeof(NwpDataDescriptor) + frame > header->length) return "frame longer than the packet";
  return nullptr;
}

const char* sl_wifi_scan_results_fault(const uint8_t* payload, uint16_t length, uint16_t first, uint16_t max) {
  NwpWifiScanResultsHeader header;
  if (length < sizeof header) return "shorter than its header";
  memcpy(&header, payload, sizeof header);
  if (header.returned > max) return "more entries than asked for";
  // Widened to 32 bits so the sum cannot wrap: first 65530 plus 10 returned is 65540, not 4.
  if (uint32_t{first} + header.returned > header.stored) return "more entries than stored";
  // The length must be exactly the header plus the returned entries, with no bytes short and none
  // to spare.
  if (length != sizeof header + uint32_t{header.returned} * sizeof(NwpWifiScanEntry)) {
    return "its length is not its entries'";
  }
  return nullptr;
}
