// The node's DNS-SD advertising over multicast DNS: the commissionable
// service "_matterc._udp" while a commissioning window is open, and one
// operational service "_matter._tcp" per fabric the node belongs to, all on
// one host name with the interface's IPv6 addresses.
//
// The advertiser is pure: it turns a received query into the answer to
// send and the node's changes into announcements and goodbyes, each a
// whole mDNS message in the caller's buffer. The caller owns the socket
// (UDP port 5353, group ff02::fb) and sends every answer to the group,
// except the answer to a one-shot query (from a port other than 5353),
// which goes back to its source (RFC 6762 section 6.7).
//
// Context: one thread (the Matter thread); no heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dns_wire.h"

namespace chip {
namespace Dnssd {

constexpr uint16_t kMdnsPort = 5353;
constexpr uint16_t kMatterPort = 5540;
constexpr size_t kMaxOperationalNodes = 5;  // one per fabric
constexpr size_t kMaxAddresses = 4;
// Record lifetimes (RFC 6762 section 10): host-bound records short, the
// rest long.
constexpr uint32_t kHostRecordTtl = 120;
constexpr uint32_t kOtherRecordTtl = 4500;
// Answers to one-shot queries live at most this long in the asker's cache.
constexpr uint32_t kLegacyTtl = 10;

struct CommissionableNode {
  char instance[17] = {};  // 16 uppercase hexadecimal characters (64 random bits)
  uint16_t port = kMatterPort;
  uint16_t discriminator = 0;  // 0..4095
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint32_t device_type = 0;      // 0: not advertised
  char device_name[33] = {};     // empty: not advertised
  uint8_t commissioning_mode = 0;  // 0 none, 1 basic, 2 enhanced
  uint16_t pairing_hint = 0;     // 0: not advertised
};

struct OperationalNode {
  uint64_t compressed_fabric_id = 0;
  uint64_t node_id = 0;
  uint16_t port = kMatterPort;
  bool operator==(const OperationalNode&) const = default;
};

class Advertiser {
 public:
  // The host name from the interface's MAC: "<12 hex digits>0000.local".
  void set_host(const uint8_t (&mac)[6]);
  // The addresses the host name stands for (the first kMaxAddresses).
  void set_addresses(const uint8_t (*addresses)[16], size_t count);

  // Starts (or changes) the commissionable service; false for a bad
  // instance name or a discriminator above 4095.
  bool advertise_commissionable(const CommissionableNode& node);
  bool commissionable() const { return services_[0].active; }
  // Ends it; returns the size of the goodbye written into `out` (0 when it
  // was not advertised).
  size_t withdraw_commissionable(uint8_t* out, size_t capacity);

  // Adds a fabric's operational service; false when all kMaxOperationalNodes
  // are taken (an existing one is kept as it is: true).
  bool advertise_operational(const OperationalNode& node);
  // Ends one; the goodbye's size (0 when it was not advertised).
  size_t withdraw_operational(const OperationalNode& node, uint8_t* out, size_t capacity);

  // Everything advertised now, unsolicited (an announcement, sent on start,
  // on a change and when the link comes back): one message per service,
  // each with the host's addresses. Start with `next` = 0 and call until it
  // returns 0:
  //   for (size_t next = 0, n; (n = a.announce(buf, size, next)) != 0;) send(buf, n);
  size_t announce(uint8_t* out, size_t capacity, size_t& next) const;
  // A received query and the port it came from: the answer's size (0: we
  // have nothing to say, or the message was no query or malformed).
  size_t respond(const uint8_t* query, size_t size, uint16_t source_port, uint8_t* out, size_t capacity) const;

  // Names, for logs and tests.
  const char* host_name() const { return host_; }
  const char* commissionable_instance_name() const { return services_[0].instance; }

 private:
  static constexpr size_t kMaxSubtypes = 5;
  static constexpr size_t kMaxTxt = 7;
  static constexpr size_t kServices = 1 + kMaxOperationalNodes;
  struct Service {
    bool active = false;
    const char* type = "";  // "_matterc._udp.local" or "_matter._tcp.local"
    char instance[80] = {};
    char subtypes[kMaxSubtypes][64] = {};
    size_t subtype_count = 0;
    uint16_t port = 0;
    char txt[kMaxTxt][48] = {};
    size_t txt_count = 0;
    OperationalNode operational;
  };
  // One record of ours, by what it is.
  enum class Kind : uint8_t { ServicesPtr, ServicePtr, Srv, Txt, Aaaa };
  struct Record {
    Kind kind;
    uint8_t service;
    uint8_t index;  // subtype + 1 (0: the service type), or the address
    bool operator==(const Record&) const = default;
  };
  struct Answer;
  bool write(DnsWriter& w, const Record& r, uint32_t ttl_cap, bool legacy) const;
  size_t service_message(const Service* only, uint8_t* out, size_t capacity, bool goodbye) const;
  void answer_question(const char* name, uint16_t type, Answer& answer) const;

  char host_[32] = "000000000000" "0000.local";
  uint8_t addresses_[kMaxAddresses][16] = {};
  size_t address_count_ = 0;
  Service services_[kServices];  // [0]: commissionable
};

}  // namespace Dnssd
}  // namespace chip
