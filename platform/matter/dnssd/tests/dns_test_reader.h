// A whole mDNS message decoded for assertions: every question and record,
// each record's data in readable form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dns_wire.h"

namespace dnssd_test {

struct Record {
  std::string name;
  uint16_t type = 0;
  uint16_t klass = 0;
  uint32_t ttl = 0;
  std::string target;                 // PTR, SRV
  uint16_t port = 0;                  // SRV
  std::vector<std::string> strings;   // TXT
  std::vector<uint8_t> address;       // AAAA
  std::string section;                // "answer", "authority", "additional"
};

struct Message {
  chip::Dnssd::DnsHeader header;
  std::vector<std::pair<std::string, uint16_t>> questions;
  std::vector<Record> records;
  // The records named `name` of `type` (0: any type).
  std::vector<Record> find(const std::string& name, uint16_t type = 0) const;
};

// nullopt for a message that does not decode whole.
std::optional<Message> decode(const std::vector<uint8_t>& bytes);

// A query: questions (name, type), known answers as PTR records (name,
// target, ttl).
struct KnownPtr {
  std::string name, target;
  uint32_t ttl;
};
std::vector<uint8_t> query(const std::vector<std::pair<std::string, uint16_t>>& questions,
                           const std::vector<KnownPtr>& known = {}, uint16_t id = 0, bool unicast = false);

}  // namespace dnssd_test
