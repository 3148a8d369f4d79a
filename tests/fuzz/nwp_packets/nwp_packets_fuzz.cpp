// The SDK's checks of the packets the NWP writes back into the core's
// buffers (sl_nwp_response_fault, sl_nwp_event_fault): a header, and the
// command the SDK waits for, from the input.
//
// Checked:
// - a response is taken exactly when it is the awaited command's (magic,
//   kind, queue, id and token) and, when it succeeded, its length fits what
//   the caller has room for; the payload the SDK then copies stays within
//   the caller's buffer (the sanitizers watch the copy);
// - an event is taken exactly when it is an event that fits its buffer;
// - a data packet is taken exactly when it is one, fits its buffer, holds
//   its descriptor and a frame of 14..1514 bytes within its length; only
//   the buffer's bytes are read;
// - an answer with stored scan results (the payload, with the awaited
//   token as the first entry asked for and the command as the most asked
//   for) is taken exactly when its header's counts agree with what was
//   asked, what is stored and its length.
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

  // The data buffer as the SDK has it: `room` bytes, the payload in front.
  std::vector<uint8_t> buffer(a.room);
  size_t copied = payload_size < buffer.size() ? payload_size : buffer.size();
  if (copied != 0) std::memcpy(buffer.data(), payload, copied);
  uint16_t frame = buffer.size() >= 2 ? uint16_t(buffer[0] | buffer[1] << 8) : 0;
  bool good_data = h.magic == NWP_PACKET_MAGIC && h.kind == NWP_PACKET_DATA && h.length <= a.room &&
                   h.length >= sizeof(NwpDataDescriptor) && frame >= NWP_ETHERNET_MIN_FRAME &&
                   frame <= NWP_ETHERNET_MAX_FRAME && sizeof(NwpDataDescriptor) + frame <= h.length;
  FUZZ_CHECK((sl_nwp_data_fault(&h, buffer.data(), a.room) == nullptr) == good_data);

  // Stored scan results, exactly the payload's bytes.
  std::vector<uint8_t> answer(payload, payload + payload_size);
  uint16_t length = payload_size > 0xFFFF ? 0xFFFF : uint16_t(payload_size);
  uint16_t first = a.token, max = a.command;
  bool good_results = false;
  if (length >= sizeof(NwpWifiScanResultsHeader)) {
    NwpWifiScanResultsHeader r;
    std::memcpy(&r, answer.data(), sizeof r);
    good_results = r.returned <= max && uint32_t{first} + r.returned <= r.stored &&
                   length == sizeof r + uint32_t{r.returned} * sizeof(NwpWifiScanEntry);
  }
  FUZZ_CHECK((sl_wifi_scan_results_fault(answer.data(), length, first, max) == nullptr) == good_results);
  return 0;
}
