/*
 * Test helpers around the wire codec. decode walks a message with DnsReader into questions and
 * records, unpacking PTR, SRV, TXT and AAAA data, and fails unless the message decodes exactly to
 * its last byte. query builds a query with DnsWriter, and find filters decoded records by name and
 * type.
 */
#include "dns_test_reader.h"

namespace dnssd_test {

using namespace chip::Dnssd;

std::vector<Record> Message::find(const std::string& name, uint16_t type) const {
  std::vector<Record> out;
  for (const Record& r : records) {
    if (names_equal(r.name.c_str(), name.c_str()) && (type == 0 || r.type == type)) out.push_back(r);
  }
  return out;
}

std::optional<Message> decode(const std::vector<uint8_t>& bytes) {
  Message m;
  DnsReader r(bytes.data(), bytes.size());
  if (!r.read_header(m.header)) return std::nullopt;
  char name[kMaxNameText];
  for (uint16_t i = 0; i < m.header.questions; i++) {
    uint16_t type = 0, klass = 0;
    if (!r.read_question(name, type, klass)) return std::nullopt;
    m.questions.emplace_back(name, type);
  }
  // Answer, authority and additional records are read as one run, and their section is told by
  // position.
  const uint16_t total = m.header.answers + m.header.authorities + m.header.additionals;
  for (uint16_t i = 0; i < total; i++) {
    Record rec;
    size_t data = 0;
    uint16_t size = 0;
    if (!r.read_record(name, rec.type, rec.klass, rec.ttl, data, size)) return std::nullopt;
    rec.name = name;
    rec.section = i < m.header.answers ? "answer" : i < m.header.answers + m.header.authorities ? "authority" : "additional";
    const uint8_t* p = bytes.data() + data;
    char target[kMaxNameText];
    switch (static_cast<RecordType>(rec.type)) {
      case RecordType::PTR:
        if (!r.read_name_at(data, target)) return std::nullopt;
        rec.target = target;
        break;
      case RecordType::SRV:
        // SRV data holds priority, weight and port (6 bytes) before the target name; fewer than 7
        // bytes cannot hold a name.
        if (size < 7 || !r.read_name_at(data + 6, target)) return std::nullopt;
        rec.port = static_cast<uint16_t>(p[4] << 8 | p[5]);
        rec.target = target;
        break;
      case RecordType::TXT:
        // TXT data is a run of length-prefixed strings; a length running past the data fails the
        // whole decode.
        for (size_t at = 0; at < size;) {
          const size_t length = p[at];
          if (at + 1 + length > size) return std::nullopt;
          rec.strings.emplace_back(reinterpret_cast<const char*>(p + at + 1), length);
          at += 1 + length;
        }
        break;
      case RecordType::AAAA:
        if (size != 16) return std::nullopt;
        rec.address.assign(p, p + 16);
        break;
      default:
        break;
    }
    m.records.push_back(rec);
  }
  // Bytes left over after the last counted record make the message undecodable.
  if (r.offset() != bytes.size()) return std::nullopt;
  return m;
}

std::vector<uint8_t> query(const std::vector<std::pair<std::string, uint16_t>>& questions,
                           const std::vector<KnownPtr>& known, uint16_t id, bool unicast) {
  std::vector<uint8_t> bytes(kMaxMessageBytes);
  DnsWriter w(bytes.data(), bytes.size());
  w.begin(id, 0);
  for (const auto& [name, type] : questions) w.question(name.c_str(), type, unicast ? kClassIn | kClassTopBit : kClassIn);
  for (const KnownPtr& k : known) w.ptr_record(k.name.c_str(), k.ttl, k.target.c_str());
  bytes.resize(w.finish());
  return bytes;
}

}  // namespace dnssd_test
