// Checks of the packets the NWP hands back: nothing it writes is trusted
// before these pass.
#include "sl_nwp_host.h"

const char* sl_nwp_response_fault(const NwpPacketHeader* header, uint8_t queue, uint16_t command, uint16_t token,
                                  uint16_t expected_max) {
  if (header->magic != NWP_PACKET_MAGIC) return "bad magic";
  if (header->kind != NWP_PACKET_RESPONSE) return "not a response";
  if (header->queue != queue || header->id != command) return "for another command";
  if (header->token != token) return "for an earlier command (token)";
  if (header->status == SL_STATUS_OK && header->length > expected_max) return "longer than the command's response";
  return nullptr;
}

const char* sl_nwp_event_fault(const NwpPacketHeader* header, uint16_t buffer_capacity) {
  if (header->magic != NWP_PACKET_MAGIC) return "bad magic";
  if (header->kind != NWP_PACKET_EVENT) return "not an event";
  if (header->length > buffer_capacity) return "longer than its buffer";
  return nullptr;
}
