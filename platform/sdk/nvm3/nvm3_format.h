// The store's bytes on flash.
//
// The area is a ring of 4 KiB pages. A page in use starts with a page header
// (magic, the page's sequence number, how often it was erased, CRC); pages
// are opened in ring order with sequence numbers that only grow, so the log
// reads page by page in sequence order, and records within a page in
// address order. Everything is little-endian; records start on 4-byte
// boundaries and bytes never written stay 0xFF.
//
// A record is a 24-byte header and its data:
//   tag         kRecordMark << 24 | type << 20 | key (20 bits)
//   seq         the record's sequence number: every record written gets the
//               next one, so later in the log means newer
//   total_len   the object's size; frag_off its first byte in this record
//   frag_len    data bytes in this record; then 2 bytes 0
//   data_crc    CRC-32 of the data bytes
//   header_crc  CRC-32 of the 20 bytes before it
// A data object that does not fit the rest of a page is written as two
// fragments, the second the first record of the next page opened; it
// counts only when both are valid. A counter is a 4-byte record; a delete
// is a record without data. The header is programmed before the data, so a
// power cut leaves either a blank header, an invalid header with erased
// bytes after it (made a filler, below), or a valid header whose data CRC
// fails (the record is skipped): an object's new value exists only once its
// last byte is written, and until then the previous record of its key
// stands. Any other unreadable header closes its page there.
//
// A header of 24 zero bytes is a filler: what opening makes of a header a
// power cut interrupted (programming can always clear bits), so the rest of
// its page stays usable. The last 28 bytes of every page are kept for a
// tail record (below).
//
// Repacking copies the oldest page's live objects to the head, then writes
// a tail record (data: the lowest page sequence number still in the log)
// and only then erases the page. Pages whose sequence number is below the
// highest tail record are dead whatever they still hold, so an erase cut
// in the middle cannot bring back deleted or replaced values.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace nvm3_format {

constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kPageMagic = 0x4C4F4733u;  // "3GOL"
constexpr uint32_t kPageHeaderBytes = 16;
constexpr uint32_t kRecordHeaderBytes = 24;
constexpr uint32_t kRecordMark = 0xA5u;
// Data bytes a page holds in one record.
constexpr uint32_t kPagePayload = kPageBytes - kPageHeaderBytes - kRecordHeaderBytes;
// The format's largest object: two fragments always suffice for it.
constexpr uint32_t kMaxObjectBytes = 4092;
// Sequence numbers stay below this: a page (or record) a millisecond for
// the flash's whole life does not reach it, so a header above it is damage,
// and the numbers never wrap.
constexpr uint32_t kSeqLimit = 0x80000000u;

enum class RecordType : uint8_t { Data = 1, Counter = 2, Deleted = 3, Tail = 4 };

struct PageHeader {
  uint32_t seq;
  uint32_t erase_count;
};

struct RecordHeader {
  RecordType type;
  uint32_t key;
  uint32_t seq;
  uint16_t total_len;
  uint16_t frag_off;
  uint16_t frag_len;
  uint32_t data_crc;
};

// Little-endian words, as every field on flash.
void put32(uint8_t* out, uint32_t value);
uint32_t get32(const uint8_t* in);
uint32_t crc32(const uint8_t* data, size_t length, uint32_t crc = 0);
inline uint32_t align4(uint32_t n) { return (n + 3u) & ~3u; }
bool is_blank(const uint8_t* bytes, size_t length);

void encode_page_header(const PageHeader& header, uint8_t out[kPageHeaderBytes]);
// False for anything but a whole, valid page header.
bool decode_page_header(const uint8_t* bytes, PageHeader* header);

void encode_record_header(const RecordHeader& header, uint8_t out[kRecordHeaderBytes]);
// False unless the header's CRC holds and its fields make sense (a known
// type, the fragment within the object, the object within the format).
bool decode_record_header(const uint8_t* bytes, RecordHeader* header);

}  // namespace nvm3_format
