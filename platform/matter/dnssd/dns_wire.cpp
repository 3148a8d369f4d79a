/*
 * Reads and writes DNS messages in wire form. DnsReader moves an offset through a message, reading
 * big-endian fields, the header, questions and records, and decoding names that may use
 * compression pointers. DnsWriter appends to a fixed buffer, shortens each name by pointing at an
 * earlier copy of its tail, patches each record's data length once it is written, and fills in the
 * header counts in finish(). A failed append clears ok_, and every later append then fails until
 * begin() or rewind(); the order of calls is begin(), then questions and records, then finish().
 */
#include "dns_wire.h"

#include <cstring>

namespace chip {
namespace Dnssd {

namespace {

// A name's wire length counts every length byte and the closing root byte.
constexpr size_t kMaxWireName = 255;
constexpr size_t kMaxLabel = 63;
// A length byte whose top two bits are both set starts a two-byte compression pointer.
constexpr uint8_t kPointerBits = 0xC0;

// Lowercases ASCII letters only, so names compare without regard to case.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Equal only when both strings end together: "A.Local" matches "a.local", but "a" does not match
// "ab".
bool names_equal(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; a++, b++) {
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

// ---- reader ------------------------------------------------------------------

bool DnsReader::u16(uint16_t& value) {
  // Written as a subtraction so the check cannot overflow while offset_ is no more than size_.
  if (size_ - offset_ < 2) return false;
  // Big-endian: the bytes 0x12 0x34 read as 0x1234.
  value = static_cast<uint16_t>(message_[offset_] << 8 | message_[offset_ + 1]);
  offset_ += 2;
  return true;
}

bool DnsReader::u32(uint32_t& value) {
  uint16_t high = 0, low = 0;
  if (!u16(high) || !u16(low)) return false;
  value = static_cast<uint32_t>(high) << 16 | low;
  return true;
}

// The header is six u16 fields, 12 bytes, always read from the start of the message.
bool DnsReader::read_header(DnsHeader& h) {
  offset_ = 0;
  return u16(h.id) && u16(h.flags) && u16(h.questions) && u16(h.answers) && u16(h.authorities) && u16(h.additionals);
}

// Decodes the name at offset as dotted text; end is the offset just after the name where it sits,
// meaning after its first pointer or after its root byte.
bool DnsReader::name_at(size_t offset, char (&name)[kMaxNameText], size_t& end) const {
  size_t at = offset, text = 0, wire = 0;
  // Where the name that a pointer points into must begin before: pointers
  // only go back, so every jump makes progress towards the start.
  size_t limit = offset;
  bool jumped = false;
  while (true) {
    if (at >= size_) return false;
    const uint8_t length = message_[at];
    if ((length & kPointerBits) == kPointerBits) {
      if (at + 1 >= size_) return false;
      // The low 14 bits give the target: 0xC1 0x05 points to (0x01 << 8) | 0x05 = 261.
      const size_t target = static_cast<size_t>(length & ~kPointerBits) << 8 | message_[at + 1];
      // Each target must lie below the previous one, so a chain of pointers cannot loop.
      if (target >= limit) return false;
      if (!jumped) end = at + 2;
      jumped = true;
      limit = target;
      at = target;
      continue;
    }
    // Lengths with only one of the top two bits set (0x40, 0x80) are rejected.
    if ((length & kPointerBits) != 0) return false;  // the reserved label kinds
    wire += 1u + length;
    if (wire > kMaxWireName) return false;
    if (length == 0) break;
    if (at + 1 + length > size_) return false;
    if (text != 0) name[text++] = '.';
    for (size_t i = 0; i < length; i++) {
      const char c = static_cast<char>(message_[at + 1 + i]);
      if (c == '.' || c == '\0') return false;  // would make the dotted text mean another name
      name[text++] = c;
    }
    at += 1u + length;
  }
  name[text] = '\0';
  // With no pointer, the name ends just after its root byte.
  if (!jumped) end = at + 1;
  return true;
}

bool DnsReader::read_name_at(size_t offset, char (&name)[kMaxNameText]) const {
  size_t end = 0;
  return name_at(offset, name, end);
}

bool DnsReader::read_question(char (&name)[kMaxNameText], uint16_t& type, uint16_t& klass) {
  size_t end = 0;
  if (!name_at(offset_, name, end)) return false;
  offset_ = end;
  return u16(type) && u16(klass);
}

bool DnsReader::read_record(char (&name)[kMaxNameText], uint16_t& type, uint16_t& klass, uint32_t& ttl,
                            size_t& data_offset, uint16_t& data_size) {
  size_t end = 0;
  if (!name_at(offset_, name, end)) return false;
  offset_ = end;
  if (!u16(type) || !u16(klass) || !u32(ttl) || !u16(data_size)) return false;
  // The record data must fit in what is left; the caller parses it at data_offset while the reader
  // skips past it.
  if (size_ - offset_ < data_size) return false;
  data_offset = offset_;
  offset_ += data_size;
  return true;
}

// ---- writer ------------------------------------------------------------------

bool DnsWriter::bytes(const void* data, size_t size) {
  // Once ok_ is false, every append fails, so a chain of writes needs only one check at the end.
  if (!ok_ || capacity_ - size_ < size) return ok_ = false;
  std::memcpy(buffer_ + size_, data, size);
  size_ += size;
  return true;
}

bool DnsWriter::u16(uint16_t value) {
  const uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return bytes(b, 2);
}

bool DnsWriter::u32(uint32_t value) { return u16(static_cast<uint16_t>(value >> 16)) && u16(static_cast<uint16_t>(value)); }

// Writes labels until the rest of the name matches a tail already in the buffer. For example, if
// "_matter._tcp.local" sits at offset 12, its labels start at 12, 20 and 25, so "x._tcp.local"
// becomes the label x followed by the pointer 0xC014.
bool DnsWriter::name(const char* dotted) {
  size_t wire = 0;
  const char* label = dotted;
  while (*label != '\0') {
    // The rest of the name, if an earlier name holds it: point there.
    const DnsReader written(buffer_, size_);
    for (size_t i = 0; i < suffix_count_; i++) {
      char text[kMaxNameText];
      if (written.read_name_at(suffixes_[i], text) && names_equal(text, label)) {
        // A pointer ends the name, so no root byte follows it.
        return u16(static_cast<uint16_t>(0xC000u | suffixes_[i]));
      }
    }
    const char* dot = std::strchr(label, '.');
    const size_t length = dot == nullptr ? std::strlen(label) : static_cast<size_t>(dot - label);
    wire += 1 + length;
    // The + 1 counts the root byte; an empty label, as in "a..b", is rejected.
    if (length == 0 || length > kMaxLabel || wire + 1 > kMaxWireName) return ok_ = false;
    // Only offsets below 0x3FFF are kept, so each fits in a pointer's 14 bits.
    if (suffix_count_ < kMaxSuffixes && size_ < 0x3FFF) suffixes_[suffix_count_++] = static_cast<uint16_t>(size_);
    const uint8_t l = static_cast<uint8_t>(length);
    if (!bytes(&l, 1) || !bytes(label, length)) return false;
    label += length + (dot == nullptr ? 0 : 1);
  }
  const uint8_t root = 0;
  return bytes(&root, 1);
}

bool DnsWriter::begin(uint16_t id, uint16_t flags) {
  size_ = 0;
  ok_ = true;
  questions_ = answers_ = authorities_ = additionals_ = 0;
  suffix_count_ = 0;
  section_ = Section::Answer;
  // Zero bytes reserve the four count fields that follow the id and the flags.
  const uint8_t counts[kDnsHeaderBytes - 4] = {};  // filled in by finish()
  return u16(id) && u16(flags) && bytes(counts, sizeof counts);
}

bool DnsWriter::question(const char* n, uint16_t type, uint16_t klass) {
  if (!(name(n) && u16(type) && u16(klass))) return false;
  questions_++;
  return true;
}

void DnsWriter::count_record() {
  switch (section_) {
    case Section::Answer:
      answers_++;
      break;
    case Section::Authority:
      authorities_++;
      break;
    case Section::Additional:
      additionals_++;
      break;
  }
}

bool DnsWriter::record_head(const char* n, RecordType type, uint16_t klass, uint32_t ttl) {
  return name(n) && u16(static_cast<uint16_t>(type)) && u16(klass) && u32(ttl);
}

bool DnsWriter::record(const char* n, RecordType type, uint16_t klass, uint32_t ttl, const uint8_t* data,
                       uint16_t size) {
  if (!(record_head(n, type, klass, ttl) && u16(size) && bytes(data, size))) return false;
  count_record();
  return true;
}

bool DnsWriter::ptr_record(const char* n, uint32_t ttl, const char* target) {
  if (!record_head(n, RecordType::PTR, kClassIn, ttl)) return false;
  // The name may be compressed, so a zero length is written first and patched with the number of
  // bytes actually written.
  const size_t length_at = size_;
  if (!u16(0) || !name(target)) return false;
  const uint16_t length = static_cast<uint16_t>(size_ - length_at - 2);
  buffer_[length_at] = static_cast<uint8_t>(length >> 8);
  buffer_[length_at + 1] = static_cast<uint8_t>(length);
  count_record();
  return true;
}

bool DnsWriter::srv_record(const char* n, uint32_t ttl, uint16_t port, const char* target, bool unique) {
  // A unique record sets the top bit of its class.
  if (!record_head(n, RecordType::SRV, unique ? kClassIn | kClassTopBit : kClassIn, ttl)) return false;
  const size_t length_at = size_;
  // Priority and weight are always zero.
  if (!u16(0) || !u16(0) || !u16(0) || !u16(port) || !name(target)) return false;  // priority, weight, port
  const uint16_t length = static_cast<uint16_t>(size_ - length_at - 2);
  buffer_[length_at] = static_cast<uint8_t>(length >> 8);
  buffer_[length_at + 1] = static_cast<uint8_t>(length);
  count_record();
  return true;
}

bool DnsWriter::txt_record(const char* n, uint32_t ttl, const char* const* strings, size_t count, bool unique) {
  if (!record_head(n, RecordType::TXT, unique ? kClassIn | kClassTopBit : kClassIn, ttl)) return false;
  const size_t length_at = size_;
  if (!u16(0)) return false;
  const uint8_t empty = 0;
  // With no strings, the data is one empty string, so it is never zero bytes long.
  if (count == 0 && !bytes(&empty, 1)) return false;
  for (size_t i = 0; i < count; i++) {
    const size_t length = std::strlen(strings[i]);
    // Each string's length must fit in its single length byte.
    if (length > 255) return ok_ = false;
    const uint8_t l = static_cast<uint8_t>(length);
    if (!bytes(&l, 1) || !bytes(strings[i], length)) return false;
  }
  const uint16_t length = static_cast<uint16_t>(size_ - length_at - 2);
  buffer_[length_at] = static_cast<uint8_t>(length >> 8);
  buffer_[length_at + 1] = static_cast<uint8_t>(length);
  count_record();
  return true;
}

bool DnsWriter::aaaa_record(const char* n, uint32_t ttl, const uint8_t (&address)[16], bool unique) {
  return record(n, RecordType::AAAA, unique ? kClassIn | kClassTopBit : kClassIn, ttl, address, 16);
}

// Dropping the suffixes recorded after the mark keeps later names from pointing into removed
// bytes. Clearing the error lets a caller drop a record that did not fit and carry on.
void DnsWriter::rewind(const Mark& m) {
  size_ = m.size;
  questions_ = m.questions;
  answers_ = m.answers;
  authorities_ = m.authorities;
  additionals_ = m.additionals;
  suffix_count_ = m.suffixes;
  ok_ = true;
}

// Returns 0 if begin() never wrote a header; otherwise it writes each count big-endian at offsets
// 4 to 11, with the answer count at 6 and 7.
size_t DnsWriter::finish() {
  if (size_ < kDnsHeaderBytes) return 0;
  const uint16_t counts[4] = {questions_, answers_, authorities_, additionals_};
  for (size_t i = 0; i < 4; i++) {
    buffer_[4 + 2 * i] = static_cast<uint8_t>(counts[i] >> 8);
    buffer_[5 + 2 * i] = static_cast<uint8_t>(counts[i]);
  }
  return size_;
}

}  // namespace Dnssd
}  // namespace chip
