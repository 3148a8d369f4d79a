// The node's DNS-SD advertiser (platform/matter/dnssd) on any bytes a
// neighbour can multicast to port 5353.
//
// Input: byte 0 chooses the source port (bit 0: a one-shot asker's port
// instead of 5353) and the answer buffer's size (bits 1..7, 64..1232 bytes);
// the rest is the received message. The advertiser has a commissionable
// service and two fabrics' operational services.
//
// Checked:
// - an answer fits the buffer and decodes whole as one response (QR and
//   AA set, opcode 0), with at least one answer record;
// - every record it holds is one of ours: its name is our host, one of our
//   instances or service types, subtypes or the service list;
// - a multicast answer repeats no question and keeps cache lifetimes; a
//   one-shot answer echoes the asker's id and caps lifetimes at 10 s;
// - the same input gives the same answer (no state from one query leaks
//   into the next).
#include <cstdint>
#include <cstring>
#include <vector>

#include "dns_wire.h"
#include "dnssd_advertiser.h"
#include "fuzz_check.h"
#include "test_nodes.h"

using namespace chip::Dnssd;

namespace {

Advertiser& advertiser() {
  static Advertiser a = [] {
    Advertiser made;
    dnssd_test::set_test_host(made);
    made.advertise_commissionable(dnssd_test::test_light());
    made.advertise_operational({0x1E22A1117A567DD6ull, 1, kMatterPort});
    made.advertise_operational({0xABCull, 0x1122334455667788ull, kMatterPort});
    return made;
  }();
  return a;
}

bool ends_with(const char* name, const char* suffix) {
  const size_t n = std::strlen(name), s = std::strlen(suffix);
  return n >= s && names_equal(name + n - s, suffix);
}

bool ours(const char* name) {
  return names_equal(name, "02000001E59F0000.local") || names_equal(name, "_services._dns-sd._udp.local") ||
         ends_with(name, "_matterc._udp.local") || ends_with(name, "_matter._tcp.local");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool legacy = (data[0] & 1) != 0;
  const uint16_t port = legacy ? 49152 : kMdnsPort;
  const size_t capacity = 64 + (static_cast<size_t>(data[0] >> 1) * (kMaxMessageBytes - 64)) / 127;
  std::vector<uint8_t> out(capacity + 16, 0xA5);
  const size_t n = advertiser().respond(data + 1, size - 1, port, out.data(), capacity);
  FUZZ_CHECK(n <= capacity);
  for (size_t i = capacity; i < out.size(); i++) FUZZ_CHECK(out[i] == 0xA5);
  if (n == 0) return 0;

  std::vector<uint8_t> again(capacity);
  FUZZ_CHECK(advertiser().respond(data + 1, size - 1, port, again.data(), capacity) == n);
  FUZZ_CHECK(std::memcmp(again.data(), out.data(), n) == 0);

  DnsReader r(out.data(), n);
  DnsHeader h;
  FUZZ_CHECK(r.read_header(h));
  FUZZ_CHECK(h.flags == (kFlagResponse | kFlagAuthoritative));
  FUZZ_CHECK(h.answers >= 1 && h.authorities == 0);
  if (legacy) {
    FUZZ_CHECK(size >= 3 && h.id == static_cast<uint16_t>(data[1] << 8 | data[2]));
  } else {
    FUZZ_CHECK(h.id == 0 && h.questions == 0);
  }
  char name[kMaxNameText];
  for (uint16_t q = 0; q < h.questions; q++) {
    uint16_t type = 0, klass = 0;
    FUZZ_CHECK(r.read_question(name, type, klass));
    FUZZ_CHECK(ours(name));
  }
  for (uint16_t i = 0; i < h.answers + h.additionals; i++) {
    uint16_t type = 0, klass = 0, data_size = 0;
    uint32_t ttl = 0;
    size_t at = 0;
    FUZZ_CHECK(r.read_record(name, type, klass, ttl, at, data_size));
    FUZZ_CHECK(ours(name));
    FUZZ_CHECK(legacy ? ttl <= kLegacyTtl : ttl == kHostRecordTtl || ttl == kOtherRecordTtl);
  }
  FUZZ_CHECK(r.offset() == n);
  return 0;
}
