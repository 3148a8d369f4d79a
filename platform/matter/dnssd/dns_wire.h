// DNS messages as multicast DNS (RFC 6762) carries them: a reader that
// takes a received message apart without ever reading outside it, and a
// writer that builds one into a caller's buffer.
//
// Names are kept as dotted text without the final dot ("_matterc._udp.local")
// and compared without regard to ASCII case. Received names may use
// compression pointers; a pointer must point before the name that uses it
// (so no loop is possible) and a name is at most 255 bytes on the wire.
// The writer compresses: a name whose ending was written before ends in a
// pointer to it (RFC 1035 section 4.1.4), which keeps a service's records
// to a third of their plain size.
//
// Firmware code: no heap, no exceptions. Context: whoever owns the buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chip {
namespace Dnssd {

constexpr size_t kDnsHeaderBytes = 12;
// The largest message we send or take (a controller's limit, and what fits
// the IPv6 minimum MTU after the headers).
constexpr size_t kMaxMessageBytes = 1232;
// A name as dotted text, with its terminating NUL.
constexpr size_t kMaxNameText = 256;

enum class RecordType : uint16_t { A = 1, PTR = 12, TXT = 16, AAAA = 28, SRV = 33, NSEC = 47, ANY = 255 };
constexpr uint16_t kClassIn = 1;
// In a question: the asker takes a unicast answer. In a record: the
// record replaces what caches hold for its name and type.
constexpr uint16_t kClassTopBit = 0x8000;

struct DnsHeader {
  uint16_t id = 0;
  uint16_t flags = 0;
  uint16_t questions = 0;
  uint16_t answers = 0;
  uint16_t authorities = 0;
  uint16_t additionals = 0;
};
constexpr uint16_t kFlagResponse = 0x8000;
constexpr uint16_t kFlagAuthoritative = 0x0400;
constexpr uint16_t kFlagTruncated = 0x0200;
constexpr uint16_t kOpcodeMask = 0x7800;

bool names_equal(const char* a, const char* b);

// Reads one message. Each call moves on; a false return means the message
// is malformed from there on (the caller drops the rest).
class DnsReader {
 public:
  DnsReader(const uint8_t* message, size_t size) : message_(message), size_(size) {}

  bool read_header(DnsHeader& header);
  // A question: its name, type and class (class with its top bit).
  bool read_question(char (&name)[kMaxNameText], uint16_t& type, uint16_t& klass);
  // A record's name, type, class, TTL and where its data lies in the
  // message; PTR data names can be read with read_name_at.
  bool read_record(char (&name)[kMaxNameText], uint16_t& type, uint16_t& klass, uint32_t& ttl, size_t& data_offset,
                   uint16_t& data_size);
  // The name at `offset` of the message (a PTR record's data).
  bool read_name_at(size_t offset, char (&name)[kMaxNameText]) const;

  size_t offset() const { return offset_; }

 private:
  // Reads the name at `offset`; `end` is where the name ends in the message
  // (after its first pointer, if any).
  bool name_at(size_t offset, char (&name)[kMaxNameText], size_t& end) const;
  bool u16(uint16_t& value);
  bool u32(uint32_t& value);

  const uint8_t* message_;
  size_t size_;
  size_t offset_ = 0;
};

// Builds one message into `buffer`. Once something did not fit, every
// further call fails and ok() is false; the caller then sends what it
// wrote up to the last checkpoint (records are whole or absent).
class DnsWriter {
 public:
  DnsWriter(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  // Writes the header's id and flags and leaves the counts to finish().
  bool begin(uint16_t id, uint16_t flags);
  bool question(const char* name, uint16_t type, uint16_t klass);
  // Record with raw data.
  bool record(const char* name, RecordType type, uint16_t klass, uint32_t ttl, const uint8_t* data, uint16_t size);
  bool ptr_record(const char* name, uint32_t ttl, const char* target);
  // `unique`: the record is the name's only one of its type (the class's
  // cache-flush bit), as SRV, TXT and AAAA records of ours are, except in
  // answers to one-shot queries.
  bool srv_record(const char* name, uint32_t ttl, uint16_t port, const char* target, bool unique = true);
  // TXT from strings "KEY=value" (each at most 255 bytes); none gives the
  // one empty string a TXT record must hold at least.
  bool txt_record(const char* name, uint32_t ttl, const char* const* strings, size_t count, bool unique = true);
  bool aaaa_record(const char* name, uint32_t ttl, const uint8_t (&address)[16], bool unique = true);

  // Which section the records written from now on count in.
  enum class Section { Answer, Authority, Additional };
  void section(Section s) { section_ = s; }

  // Fills in the counts; returns the message's size (0 before begin()).
  size_t finish();
  bool ok() const { return ok_; }
  size_t size() const { return size_; }
  uint16_t answers() const { return answers_; }
  uint16_t additionals() const { return additionals_; }

  // Takes back everything written after `size` (a record that did not fit
  // whole).
  struct Mark {
    size_t size;
    uint16_t questions, answers, authorities, additionals;
    size_t suffixes;
  };
  Mark mark() const { return {size_, questions_, answers_, authorities_, additionals_, suffix_count_}; }
  void rewind(const Mark& m);

 private:
  bool bytes(const void* data, size_t size);
  bool u16(uint16_t value);
  bool u32(uint32_t value);
  bool name(const char* dotted);
  bool record_head(const char* name, RecordType type, uint16_t klass, uint32_t ttl);
  void count_record();

  // Where each name ending written in full starts, for later names to
  // point to (the first kMaxSuffixes; a name past them is written longer).
  static constexpr size_t kMaxSuffixes = 48;
  uint16_t suffixes_[kMaxSuffixes] = {};
  size_t suffix_count_ = 0;

  uint8_t* buffer_;
  size_t capacity_;
  size_t size_ = 0;
  bool ok_ = true;
  Section section_ = Section::Answer;
  uint16_t questions_ = 0, answers_ = 0, authorities_ = 0, additionals_ = 0;
};

}  // namespace Dnssd
}  // namespace chip
