// The mDNS message codec: names as they come off the wire (compressed or
// not, and every way they can be malformed), and the writer's records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dns_test_reader.h"
#include "dns_wire.h"

namespace {

using namespace chip::Dnssd;
using Bytes = std::vector<uint8_t>;

// A query header with one question, then `tail` (the question's bytes).
Bytes one_question(const Bytes& tail) {
  // Id 0, flags 0, one question (byte 5), no records; the question starts at offset 12, where the
  // cases' 0xC0 12 pointers aim.
  Bytes b = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  for (uint8_t x : tail) b.push_back(x);  // (gcc 12 misjudges a one-byte range insert at -O2)
  return b;
}

// One length byte then the characters, as a label appears on the wire; a name ends with a 0 byte
// added by the caller.
Bytes label(const std::string& text) {
  Bytes b = {static_cast<uint8_t>(text.size())};
  for (char c : text) b.push_back(static_cast<uint8_t>(c));
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    for (uint8_t x : p) out.push_back(x);
  }
  return out;
}

TEST(DnsReader, NamesWithAndWithoutPointersAndEveryMalformedKind) {
  const Bytes tail = {0, 12, 0, 1};  // PTR, IN
  struct Case {
    const char* what;
    Bytes message;
    const char* name;  // nullptr: refused
  };
  // A second question whose name points back into the first one.
  Bytes two = cat({one_question(cat({label("_matterc"), label("_udp"), label("local"), {0}, tail})),
                   label("_L3840"), label("_sub"), {0xC0, 12}, tail});
  // Raises the header's question count (low byte at offset 5) to 2.
  two[5] = 2;
  // "A pointer forward" aims at 14, past the name using it; "to itself" aims at its own offset 12;
  // 0x40 has the reserved top bits 01; four 63-byte labels take 4 × 64 + 1 = 257 wire bytes, over
  // 255; the root reads as the empty string.
  const Case cases[] = {
      {"plain", one_question(cat({label("_matterc"), label("_udp"), label("local"), {0}, tail})), "_matterc._udp.local"},
      {"the root", one_question(cat({{0}, tail})), ""},
      {"a pointer forward", one_question(cat({{0xC0, 14}, tail, label("local"), {0}})), nullptr},
      {"a pointer to itself", one_question(cat({{0xC0, 12}, tail})), nullptr},
      {"a pointer outside", one_question(cat({{0xC0, 0xFF}, tail})), nullptr},
      {"a pointer cut short", one_question({0xC0}), nullptr},
      {"a reserved label kind", one_question(cat({{0x40, 'a'}, {0}, tail})), nullptr},
      {"a label past the end", one_question({5, 'a', 'b'}), nullptr},
      {"no end of name", one_question(label("local")), nullptr},
      {"a dot inside a label", one_question(cat({label("_matterc._udp"), label("local"), {0}, tail})), nullptr},
      {"a NUL inside a label", one_question(cat({label(std::string("a\0b", 3)), {0}, tail})), nullptr},
      {"a name over 255 bytes", one_question(cat({label(std::string(63, 'a')), label(std::string(63, 'b')),
                                                  label(std::string(63, 'c')), label(std::string(63, 'd')), {0}, tail})),
       nullptr},
      {"no type and class", one_question(cat({label("local"), {0}})), nullptr},
  };
  for (const Case& c : cases) {
    DnsReader r(c.message.data(), c.message.size());
    DnsHeader h;
    ASSERT_TRUE(r.read_header(h)) << c.what;
    char name[kMaxNameText];
    uint16_t type = 0, klass = 0;
    const bool read = r.read_question(name, type, klass);
    EXPECT_EQ(read, c.name != nullptr) << c.what;
    if (read && c.name != nullptr) {
      EXPECT_STREQ(name, c.name) << c.what;
      EXPECT_EQ(type, 12);
    }
  }
  // The pointer back, in the second question.
  DnsReader r(two.data(), two.size());
  DnsHeader h;
  char name[kMaxNameText];
  uint16_t type = 0, klass = 0;
  // The first question's name starts at offset 12, so the second's pointer 0xC0 12 supplies
  // "_matterc._udp.local".
  ASSERT_TRUE(r.read_header(h) && r.read_question(name, type, klass));
  ASSERT_TRUE(r.read_question(name, type, klass));
  EXPECT_STREQ(name, "_L3840._sub._matterc._udp.local");
  // After a pointer the reader resumes behind it, which here is the end of the message.
  EXPECT_EQ(r.offset(), two.size());
}

TEST(DnsWriter, RecordsDecodeAsWrittenAndNothingHalfWrittenRemains) {
  Bytes buffer(kMaxMessageBytes);
  DnsWriter w(buffer.data(), buffer.size());
  ASSERT_TRUE(w.begin(0, kFlagResponse | kFlagAuthoritative));
  const uint8_t address[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const char* strings[] = {"D=3840", "CM=1"};
  EXPECT_TRUE(w.ptr_record("_matterc._udp.local", 4500, "0123456789ABCDEF._matterc._udp.local"));
  EXPECT_TRUE(w.srv_record("0123456789ABCDEF._matterc._udp.local", 120, 5540, "020000000001" "0000.local"));
  w.section(DnsWriter::Section::Additional);
  EXPECT_TRUE(w.txt_record("0123456789ABCDEF._matterc._udp.local", 4500, strings, 2));
  EXPECT_TRUE(w.txt_record("x.local", 4500, nullptr, 0));
  EXPECT_TRUE(w.aaaa_record("020000000001" "0000.local", 120, address, false));
  buffer.resize(w.finish());
  const auto m = dnssd_test::decode(buffer);
  ASSERT_TRUE(m.has_value());
  // 0x8400 is the response bit plus the authoritative bit.
  EXPECT_EQ(m->header.flags, 0x8400);
  EXPECT_EQ(m->header.answers, 2);
  // After the switch to Additional the two TXT records and the AAAA count there: 3.
  EXPECT_EQ(m->header.additionals, 3);
  ASSERT_EQ(m->records.size(), 5u);
  EXPECT_EQ(m->records[0].target, "0123456789ABCDEF._matterc._udp.local");
  EXPECT_EQ(m->records[0].klass, kClassIn) << "a shared record";
  EXPECT_EQ(m->records[1].port, 5540);
  // srv_record defaults to unique, so its class carries the cache-flush bit.
  EXPECT_EQ(m->records[1].klass, kClassIn | kClassTopBit) << "a unique record";
  EXPECT_EQ(m->records[2].strings, (std::vector<std::string>{"D=3840", "CM=1"}));
  EXPECT_EQ(m->records[3].strings, (std::vector<std::string>{""})) << "a TXT holds one string at least";
  EXPECT_EQ(m->records[4].address, Bytes(address, address + 16));
  // aaaa_record was called with unique false, so its class is plain IN.
  EXPECT_EQ(m->records[4].klass, kClassIn);

  // A record that does not fit leaves nothing behind once rewound.
  Bytes small(60);
  DnsWriter s(small.data(), small.size());
  ASSERT_TRUE(s.begin(0, kFlagResponse));
  const DnsWriter::Mark mark = s.mark();
  // 60 bytes leave 48 after the header; this PTR needs 21 for its name, 10 for type, class, TTL
  // and length, and 19 for its target, even with "._matterc._udp.local" as a pointer.
  EXPECT_FALSE(s.ptr_record("_matterc._udp.local", 4500, "0123456789ABCDEF._matterc._udp.local"));
  EXPECT_FALSE(s.ok());
  // After a failure even a small record fails until rewind.
  EXPECT_FALSE(s.ptr_record("a.local", 1, "b.local")) << "nothing after a failure";
  s.rewind(mark);
  // Rewinding to a mark taken before the failure lets writing resume; even uncompressed this
  // record is 12 + 9 + 10 + 9 = 40 bytes.
  EXPECT_TRUE(s.ptr_record("a.local", 1, "b.local"));
  small.resize(s.finish());
  const auto sm = dnssd_test::decode(small);
  ASSERT_TRUE(sm.has_value());
  EXPECT_EQ(sm->records.size(), 1u);

  // Names the wire cannot carry are refused.
  DnsWriter bad(buffer.data(), kMaxMessageBytes);
  bad.begin(0, 0);
  EXPECT_FALSE(bad.question("a..local", 12, kClassIn)) << "an empty label";
  // Back to just after the header with zero counts and no remembered name endings.
  bad.rewind({kDnsHeaderBytes, 0, 0, 0, 0, 0});
  EXPECT_FALSE(bad.question((std::string(64, 'a') + ".local").c_str(), 12, kClassIn)) << "a label over 63 bytes";
}

TEST(DnsNames, CompareWithoutAsciiCase) {
  EXPECT_TRUE(names_equal("_MatterC._UDP.local", "_matterc._udp.LOCAL"));
  // "loca" differs only in length, so a prefix does not match.
  EXPECT_FALSE(names_equal("_matterc._udp.local", "_matterc._udp.loca"));
  EXPECT_FALSE(names_equal("_matterc._udp.local", "_matter._tcp.local"));
}

}  // namespace
