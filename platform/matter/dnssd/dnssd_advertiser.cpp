/*
 * Turns the node's services into mDNS messages. advertise_commissionable and advertise_operational
 * fill slots of services_ with an instance name, subtype names and TXT strings; slot 0 is the
 * commissionable service and the others are operational. respond, announce and the two withdraw
 * calls list records as Record triples (kind, service slot, index) in an Answer, then render each
 * one with write through one DnsWriter. Every record is written after a mark, so a record that
 * does not fit is rewound and the message keeps only the whole records before it. SRV and AAAA
 * records read host_ and addresses_ when they are written, so they carry whatever set_host and
 * set_addresses last stored.
 */
#include "dnssd_advertiser.h"

#include <cstdio>
#include <cstring>

namespace chip {
namespace Dnssd {

namespace {

constexpr const char* kServicesName = "_services._dns-sd._udp.local";
constexpr const char* kCommissionableType = "_matterc._udp.local";
constexpr const char* kOperationalType = "_matter._tcp.local";
// What one query can make us say: every record of every service.
constexpr size_t kMaxRecords = 64;
// Only this many known-answer records of a query are read; pointers listed after them are not
// suppressed.
constexpr size_t kMaxKnownAnswers = 16;
// Answered questions repeated in a one-shot answer; past four, answers are still sent but their
// questions are not echoed.
constexpr size_t kMaxEchoedQuestions = 4;

uint32_t min_ttl(uint32_t a, uint32_t b) { return a < b ? a : b; }

// True only when text is exactly `length` characters, each 0-9 or A-F; lowercase hex such as
// "0123456789abcdef" fails.
bool upper_hex(const char* text, size_t length) {
  if (std::strlen(text) != length) return false;
  for (size_t i = 0; i < length; i++) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

// What a query asks of us: the records to answer with, and the known
// answers it listed (which we then leave out).
struct Advertiser::Answer {
  Record answers[kMaxRecords];
  size_t answer_count = 0;
  // True when r is added or already listed, so duplicates collapse; false only when the list is
  // full, and r is then dropped. Records keep the order in which they were first added.
  bool add(const Record& r) {
    for (size_t i = 0; i < answer_count; i++) {
      if (answers[i] == r) return true;
    }
    if (answer_count == kMaxRecords) return false;
    answers[answer_count++] = r;
    return true;
  }
};

// Six MAC bytes become twelve uppercase hex digits plus "0000.local"; 02:00:00:00:00:01 gives
// "0200000000010000.local", 22 characters plus the NUL.
void Advertiser::set_host(const uint8_t (&mac)[6]) {
  std::snprintf(host_, sizeof host_, "%02X%02X%02X%02X%02X%02X0000.local", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
}

void Advertiser::set_addresses(const uint8_t (*addresses)[16], size_t count) {
  // Count 0 leaves the host with no AAAA records at all.
  address_count_ = count < kMaxAddresses ? count : kMaxAddresses;
  for (size_t i = 0; i < address_count_; i++) std::memcpy(addresses_[i], addresses[i], 16);
}

bool Advertiser::advertise_commissionable(const CommissionableNode& node) {
  // Slot 0 is rebuilt from scratch, so a second call replaces every subtype and TXT string of the
  // first.
  if (!upper_hex(node.instance, 16) || node.discriminator > 4095 || node.commissioning_mode > 2) return false;
  Service& s = services_[0];
  s = Service{};
  s.active = true;
  s.type = kCommissionableType;
  s.port = node.port;
  std::snprintf(s.instance, sizeof s.instance, "%s.%s", node.instance, kCommissionableType);
  const auto subtype = [&](const char* format, unsigned value) {
    std::snprintf(s.subtypes[s.subtype_count++], sizeof s.subtypes[0], format, value, kCommissionableType);
  };
  subtype("_L%u._sub.%s", node.discriminator);
  // _L carries the whole 12-bit discriminator and _S only its top four bits; discriminator 3840
  // (0xF00) gives _L3840 and _S15.
  subtype("_S%u._sub.%s", (node.discriminator >> 8) & 0xF);
  subtype("_V%u._sub.%s", node.vendor_id);
  if (node.device_type != 0) subtype("_T%u._sub.%s", static_cast<unsigned>(node.device_type));
  // Any non-zero mode adds the one _CM subtype; the mode's value itself appears only in the CM=
  // TXT string.
  if (node.commissioning_mode != 0) {
    std::snprintf(s.subtypes[s.subtype_count++], sizeof s.subtypes[0], "_CM._sub.%s", kCommissionableType);
  }
  const auto txt = [&](const char* format, auto... values) {
    std::snprintf(s.txt[s.txt_count++], sizeof s.txt[0], format, values...);
  };
  txt("D=%u", static_cast<unsigned>(node.discriminator));
  txt("CM=%u", static_cast<unsigned>(node.commissioning_mode));
  txt("VP=%u+%u", static_cast<unsigned>(node.vendor_id), static_cast<unsigned>(node.product_id));
  if (node.device_type != 0) txt("DT=%u", static_cast<unsigned>(node.device_type));
  // %.32s stops after 32 characters even when device_name holds no NUL.
  if (node.device_name[0] != '\0') txt("DN=%.32s", node.device_name);
  if (node.pairing_hint != 0) txt("PH=%u", static_cast<unsigned>(node.pairing_hint));
  return true;
}

size_t Advertiser::withdraw_commissionable(uint8_t* out, size_t capacity) {
  if (!services_[0].active) return 0;
  // The goodbye is built while the slot is still active, because service_message skips inactive
  // services; only then is the slot freed.
  const size_t size = service_message(&services_[0], out, capacity, true);
  services_[0].active = false;
  return size;
}

bool Advertiser::advertise_operational(const OperationalNode& node) {
  Service* free_slot = nullptr;
  // Operational slots run from 1; the whole node is compared, port included. A node already
  // advertised returns true unchanged, otherwise the first inactive slot is taken.
  for (size_t i = 1; i < kServices; i++) {
    if (services_[i].active && services_[i].operational == node) return true;
    if (!services_[i].active && free_slot == nullptr) free_slot = &services_[i];
  }
  if (free_slot == nullptr) return false;
  Service& s = *free_slot;
  s = Service{};
  s.active = true;
  s.type = kOperationalType;
  s.port = node.port;
  s.operational = node;
  const auto high = [](uint64_t v) { return static_cast<unsigned long>(v >> 32); };
  const auto low = [](uint64_t v) { return static_cast<unsigned long>(v & 0xFFFFFFFFu); };
  // Each 64-bit id is printed as two 32-bit halves with %08lX; fabric 0x2906C908D115D362 and node
  // 0x8FC7772401CD96F4 give "2906C908D115D362-8FC7772401CD96F4._matter._tcp.local".
  std::snprintf(s.instance, sizeof s.instance, "%08lX%08lX-%08lX%08lX.%s", high(node.compressed_fabric_id),
                low(node.compressed_fabric_id), high(node.node_id), low(node.node_id), kOperationalType);
  std::snprintf(s.subtypes[0], sizeof s.subtypes[0], "_I%08lX%08lX._sub.%s", high(node.compressed_fabric_id),
                low(node.compressed_fabric_id), kOperationalType);
  s.subtype_count = 1;
  return true;
}

size_t Advertiser::withdraw_operational(const OperationalNode& node, uint8_t* out, size_t capacity) {
  for (size_t i = 1; i < kServices; i++) {
    if (services_[i].active && services_[i].operational == node) {
      const size_t size = service_message(&services_[i], out, capacity, true);
      services_[i].active = false;
      return size;
    }
  }
  return 0;
}

// Renders one Record. Index 0 means the bare type and n means subtype n-1. Each TTL is the smaller
// of its usual lifetime and ttl_cap, so cap 0 makes a goodbye and kLegacyTtl shortens one-shot
// answers. legacy clears the cache-flush bit on SRV, TXT and AAAA.
bool Advertiser::write(DnsWriter& w, const Record& r, uint32_t ttl_cap, bool legacy) const {
  const Service& s = services_[r.service];
  const char* subtype_or_type = r.index == 0 ? s.type : s.subtypes[r.index - 1];
  switch (r.kind) {
    case Kind::ServicesPtr:
      return w.ptr_record(kServicesName, min_ttl(kOtherRecordTtl, ttl_cap), subtype_or_type);
    case Kind::ServicePtr:
      return w.ptr_record(subtype_or_type, min_ttl(kOtherRecordTtl, ttl_cap), s.instance);
    case Kind::Srv:
      return w.srv_record(s.instance, min_ttl(kHostRecordTtl, ttl_cap), s.port, host_, !legacy);
    case Kind::Txt: {
      const char* strings[kMaxTxt];
      for (size_t i = 0; i < s.txt_count; i++) strings[i] = s.txt[i];
      return w.txt_record(s.instance, min_ttl(kOtherRecordTtl, ttl_cap), strings, s.txt_count, !legacy);
    }
    case Kind::Aaaa:
      // For AAAA the index picks the address slot; the service field is not used.
      return w.aaaa_record(host_, min_ttl(kHostRecordTtl, ttl_cap), addresses_[r.index], !legacy);
  }
  return false;
}

// Lists all records of each active service, or only of `only`, as answers: type and subtype
// pointers under _services, the pointers from type and subtypes to the instance, SRV and TXT, then
// every host address unless goodbye. A goodbye caps every TTL at 0. Returns 0 when no service
// qualifies or not one record fits.
size_t Advertiser::service_message(const Service* only, uint8_t* out, size_t capacity, bool goodbye) const {
  Answer all;
  bool any = false;
  for (size_t i = 0; i < kServices; i++) {
    const Service& s = services_[i];
    if (!s.active || (only != nullptr && &s != only)) continue;
    any = true;
    const uint8_t n = static_cast<uint8_t>(i);
    // The shared pointer to the service type stays while another service
    // of that type is still advertised.
    bool type_shared = false;
    // The loop runs only for goodbyes; an announcement always carries the type pointer.
    for (size_t j = 0; goodbye && j < kServices; j++) {
      type_shared |= j != i && services_[j].active && std::strcmp(services_[j].type, s.type) == 0;
    }
    if (!type_shared) all.add({Kind::ServicesPtr, n, 0});
    for (size_t k = 0; k < s.subtype_count; k++) all.add({Kind::ServicesPtr, n, static_cast<uint8_t>(k + 1)});
    all.add({Kind::ServicePtr, n, 0});
    for (size_t k = 0; k < s.subtype_count; k++) all.add({Kind::ServicePtr, n, static_cast<uint8_t>(k + 1)});
    all.add({Kind::Srv, n, 0});
    all.add({Kind::Txt, n, 0});
  }
  if (!any) return 0;
  // A goodbye for one service leaves the host's addresses to the others.
  if (!goodbye) {
    for (size_t a = 0; a < address_count_; a++) all.add({Kind::Aaaa, 0, static_cast<uint8_t>(a)});
  }
  DnsWriter w(out, capacity);
  if (!w.begin(0, kFlagResponse | kFlagAuthoritative)) return 0;
  for (size_t i = 0; i < all.answer_count; i++) {
    const DnsWriter::Mark mark = w.mark();
    if (!write(w, all.answers[i], goodbye ? 0 : 0xFFFFFFFFu, false)) {
      w.rewind(mark);
      break;
    }
  }
  // A message with no answers gives 0, so the caller sends nothing.
  return w.answers() == 0 ? 0 : w.finish();
}

// `next` is in and out: it moves past the service just written, so each call starts at the
// following slot. Inactive slots are skipped, and 0 comes back once the slots run out.
size_t Advertiser::announce(uint8_t* out, size_t capacity, size_t& next) const {
  for (; next < kServices; next++) {
    if (services_[next].active) return service_message(&services_[next++], out, capacity, false);
  }
  return 0;
}

// Adds the records that answer one question. ANY matches every type. A PTR question can match the
// _services name, a service type or a subtype. An instance name gives its SRV and TXT, and the
// host name gives every address, but only while some service is active.
void Advertiser::answer_question(const char* name, uint16_t type, Answer& answer) const {
  const bool any = type == static_cast<uint16_t>(RecordType::ANY);
  const bool ptr = any || type == static_cast<uint16_t>(RecordType::PTR);
  bool advertising = false;
  for (size_t i = 0; i < kServices; i++) {
    const Service& s = services_[i];
    if (!s.active) continue;
    advertising = true;
    const uint8_t n = static_cast<uint8_t>(i);
    if (ptr && names_equal(name, kServicesName)) {
      // One pointer per service type, whatever the number of instances.
      bool seen_type = false;
      // Only the first active slot of a type lists the bare type, so two operational fabrics yield
      // one "_matter._tcp.local" pointer.
      for (size_t j = 0; j < i; j++) seen_type |= services_[j].active && std::strcmp(services_[j].type, s.type) == 0;
      if (!seen_type) answer.add({Kind::ServicesPtr, n, 0});
      for (size_t k = 0; k < s.subtype_count; k++) answer.add({Kind::ServicesPtr, n, static_cast<uint8_t>(k + 1)});
    }
    if (ptr && names_equal(name, s.type)) answer.add({Kind::ServicePtr, n, 0});
    for (size_t k = 0; ptr && k < s.subtype_count; k++) {
      if (names_equal(name, s.subtypes[k])) answer.add({Kind::ServicePtr, n, static_cast<uint8_t>(k + 1)});
    }
    if (names_equal(name, s.instance)) {
      if (any || type == static_cast<uint16_t>(RecordType::SRV)) answer.add({Kind::Srv, n, 0});
      if (any || type == static_cast<uint16_t>(RecordType::TXT)) answer.add({Kind::Txt, n, 0});
    }
  }
  if (advertising && (any || type == static_cast<uint16_t>(RecordType::AAAA)) && names_equal(name, host_)) {
    for (size_t a = 0; a < address_count_; a++) answer.add({Kind::Aaaa, 0, static_cast<uint8_t>(a)});
  }
}

// Reads the questions and gathers their answers, drops pointers the asker already holds, then
// writes the answers followed by additional records. A response, a non-zero opcode or a malformed
// question gives 0; a malformed known answer only ends the known-answer scan.
size_t Advertiser::respond(const uint8_t* query, size_t size, uint16_t source_port, uint8_t* out,
                           size_t capacity) const {
  DnsReader r(query, size);
  DnsHeader h;
  if (!r.read_header(h) || (h.flags & (kFlagResponse | kOpcodeMask)) != 0) return 0;
  // A one-shot query gets its id echoed and its answered questions repeated, TTLs capped at
  // kLegacyTtl and cache-flush bits left clear.
  const bool legacy = source_port != kMdnsPort;
  Answer asked;
  struct Question {
    char name[kMaxNameText];
    uint16_t type, klass;
  };
  static_assert(sizeof(Question) * kMaxEchoedQuestions < 2048, "the echoed questions live on the caller's stack");
  Question echoed[kMaxEchoedQuestions];
  size_t echoed_count = 0;
  for (uint16_t q = 0; q < h.questions; q++) {
    Question question;
    if (!r.read_question(question.name, question.type, question.klass)) return 0;
    // The unicast-response bit is masked off; classes other than IN or ANY (255) are skipped
    // without failing.
    const uint16_t klass = question.klass & static_cast<uint16_t>(~kClassTopBit);
    if (klass != kClassIn && klass != static_cast<uint16_t>(RecordType::ANY)) continue;
    const size_t before = asked.answer_count;
    answer_question(question.name, question.type, asked);
    // add merges duplicates, so a question whose records were all listed already adds nothing and
    // is not echoed.
    if (legacy && asked.answer_count != before && echoed_count < kMaxEchoedQuestions) echoed[echoed_count++] = question;
  }
  if (asked.answer_count == 0) return 0;

  // Known answers (RFC 6762 section 7.1): a pointer the asker holds for at
  // least half its lifetime is left out.
  for (uint16_t k = 0; k < h.answers && k < kMaxKnownAnswers; k++) {
    char name[kMaxNameText], target[kMaxNameText];
    uint16_t type = 0, klass = 0, data_size = 0;
    uint32_t ttl = 0;
    size_t data = 0;
    if (!r.read_record(name, type, klass, ttl, data, data_size)) break;
    // Only PTR known answers are compared; other types and unreadable targets are passed over.
    if (type != static_cast<uint16_t>(RecordType::PTR) || !r.read_name_at(data, target)) continue;
    // With 4500 the threshold is 2250: a known pointer with TTL 2250 suppresses ours, and one with
    // 2249 does not.
    if (ttl < kOtherRecordTtl / 2) continue;
    for (size_t i = 0; i < asked.answer_count; i++) {
      const Record& a = asked.answers[i];
      if (a.kind != Kind::ServicesPtr && a.kind != Kind::ServicePtr) continue;
      const Service& s = services_[a.service];
      const char* sub_or_type = a.index == 0 ? s.type : s.subtypes[a.index - 1];
      const bool known = a.kind == Kind::ServicesPtr
                             ? names_equal(name, kServicesName) && names_equal(target, sub_or_type)
                             : names_equal(name, sub_or_type) && names_equal(target, s.instance);
      if (known) {
        // Swap-remove: the last entry moves into slot i and i steps back so that entry is checked
        // too; at i 0 the unsigned wrap and the loop's increment return to 0.
        asked.answers[i] = asked.answers[--asked.answer_count];
        i--;
      }
    }
  }
  if (asked.answer_count == 0) return 0;

  // What an asker needs next comes along: a pointer's service records and
  // the host's addresses.
  Answer extra;
  for (size_t i = 0; i < asked.answer_count; i++) {
    const Record& a = asked.answers[i];
    if (a.kind == Kind::ServicePtr) {
      extra.add({Kind::Srv, a.service, 0});
      extra.add({Kind::Txt, a.service, 0});
    }
    // An SRV answer brings the addresses too; a TXT answer alone brings nothing extra.
    if (a.kind == Kind::ServicePtr || a.kind == Kind::Srv) {
      for (size_t ad = 0; ad < address_count_; ad++) extra.add({Kind::Aaaa, 0, static_cast<uint8_t>(ad)});
    }
  }

  DnsWriter w(out, capacity);
  if (!w.begin(legacy ? h.id : 0, kFlagResponse | kFlagAuthoritative)) return 0;
  for (size_t q = 0; q < echoed_count; q++) {
    // Echoed questions carry plain class IN whatever class was asked.
    if (!w.question(echoed[q].name, echoed[q].type, kClassIn)) return 0;
  }
  const uint32_t cap = legacy ? kLegacyTtl : 0xFFFFFFFFu;
  for (size_t i = 0; i < asked.answer_count; i++) {
    const DnsWriter::Mark mark = w.mark();
    if (!write(w, asked.answers[i], cap, legacy)) {
      w.rewind(mark);
      break;
    }
  }
  // If not even the first answer fits, nothing is sent; additional records never go out without an
  // answer.
  if (w.answers() == 0) return 0;
  w.section(DnsWriter::Section::Additional);
  for (size_t i = 0; i < extra.answer_count; i++) {
    bool answered = false;
    // Records already in the answer section are not repeated as additional ones.
    for (size_t j = 0; j < asked.answer_count; j++) answered |= asked.answers[j] == extra.answers[i];
    if (answered) continue;
    const DnsWriter::Mark mark = w.mark();
    if (!write(w, extra.answers[i], cap, legacy)) {
      w.rewind(mark);
      break;
    }
  }
  return w.finish();
}

}  // namespace Dnssd
}  // namespace chip
