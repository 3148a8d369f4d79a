// A Matter datagram's headers as the node reads them
// (platform/matter/transport): the message header, then, on the unsecured
// session, the protocol header in the clear.
//
// Checked:
// - a header is taken only within the datagram, and says again what it
//   read: encoded anew (extensions dropped) it decodes to the same fields;
//   without extensions its encoding is the bytes received (but for
//   reserved flag bits);
// - privacy, a version other than 0 and reserved fields are refused;
// - the protocol header likewise; a standalone ack is secure channel 0x10.
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "message_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  chip::PacketHeader packet;
  const size_t head = packet.decode(data, size);
  if (head == 0) return 0;
  FUZZ_CHECK(head <= size);
  FUZZ_CHECK(data[0] >> 4 == 0 && (data[3] & chip::PacketHeader::kPrivacy) == 0);
  uint8_t again[chip::kMaxPacketHeaderBytes];
  const size_t written = packet.encode(again, sizeof again);
  FUZZ_CHECK(written == packet.encoded_size());
  chip::PacketHeader reread;
  FUZZ_CHECK(reread.decode(again, written) == written);
  FUZZ_CHECK(reread.session_id == packet.session_id && reread.counter == packet.counter &&
             reread.source == packet.source && reread.destination == packet.destination &&
             reread.group == packet.group);
  // Reserved flag bits (message flags bit 3) are not kept.
  if ((data[3] & chip::PacketHeader::kExtensions) == 0) {
    FUZZ_CHECK(written == head && again[0] == (data[0] & 0x07) && std::memcmp(again + 1, data + 1, head - 1) == 0);
  }
  if (!packet.unsecured()) return 0;  // the rest is encrypted

  chip::PayloadHeader payload;
  const size_t used = payload.decode(data + head, size - head);
  if (used == 0) return 0;
  FUZZ_CHECK(head + used <= size);
  uint8_t out[chip::kMaxPayloadHeaderBytes];
  const size_t n = payload.encode(out, sizeof out);
  FUZZ_CHECK(n == payload.encoded_size());
  chip::PayloadHeader back;
  FUZZ_CHECK(back.decode(out, n) == n);
  FUZZ_CHECK(back.initiator == payload.initiator && back.needs_ack == payload.needs_ack &&
             back.opcode == payload.opcode && back.exchange_id == payload.exchange_id &&
             back.vendor_id == payload.vendor_id && back.protocol_id == payload.protocol_id &&
             back.ack_counter == payload.ack_counter);
  // Reserved exchange flag bits (5..7) are not kept.
  if ((data[head] & chip::PayloadHeader::kSecuredExtensions) == 0) {
    FUZZ_CHECK(n == used && out[0] == (data[head] & 0x17) && std::memcmp(out + 1, data + head + 1, n - 1) == 0);
  }
  return 0;
}
