// The SDK's checks of the packets the NWP writes back into the core's
// buffers (sl_nwp_response_fault, sl_nwp_event_fault): a header, and the
// command the SDK waits for, from the input.
//
// Checked:
// - a response is taken exactly when it is the awaited command's (magic,
//   kind, queue, id and token) and, when it succeeded, its length fits what
//   the caller has room for; the payload the SDK then copies stays within
//   the caller's buffer (the sanitizers watch the copy);
// - an event is taken exactly when it is an event that fits its buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "chip/nwp_commands.h"
#include "fuzz_check.h"
#include "sl_nwp_host.h"

namespace {

struct Awaited {
  uint8_t queue;
  uint16_t command;
  uint16_t token;
  uint16_t room;
} __attribute__((packed));

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(NwpPacketHeader) + sizeof(Awaited)) return 0;
  NwpPacketHeader h;
  Awaited a;
  std::memcpy(&h, data, sizeof h);
  std::memcpy(&a, data + sizeof h, sizeof a);
  const uint8_t* payload = data + sizeof h + sizeof a;
  size_t payload_size = size - sizeof h - sizeof a;

  bool awaited = h.magic == NWP_PACKET_MAGIC && h.kind == NWP_PACKET_RESPONSE && h.queue == a.queue &&
                 h.id == a.command && h.token == a.token;
  bool fits = h.status != SL_STATUS_OK || h.length <= a.room;
  const char* fault = sl_nwp_response_fault(&h, a.queue, a.command, a.token, a.room);
  FUZZ_CHECK((fault == nullptr) == (awaited && fits));
  if (fault == nullptr && h.status == SL_STATUS_OK) {
    // As the SDK copies an accepted response into the caller's buffer.
    std::vector<uint8_t> room(a.room);
    size_t n = h.length < payload_size ? h.length : payload_size;
    if (n != 0) std::memcpy(room.data(), payload, n);
  }

  const char* event_fault = sl_nwp_event_fault(&h, a.room);
  bool good_event = h.magic == NWP_PACKET_MAGIC && h.kind == NWP_PACKET_EVENT && h.length <= a.room;
  FUZZ_CHECK((event_fault == nullptr) == good_event);
  FUZZ_CHECK(fault != nullptr || event_fault != nullptr);  // never both a response and an event
  return 0;
}
