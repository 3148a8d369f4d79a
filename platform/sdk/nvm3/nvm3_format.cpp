/*
 * Encodes and decodes the little-endian page and record headers, and supplies the CRC-32 and blank
 * check they use. Each header ends in a CRC over the bytes before it. The encoder writes that CRC,
 * and the decoder checks it first, so a torn header returns false rather than wrong fields.
 * Decoders also reject sequence numbers at or above kSeqLimit and lengths the format cannot hold.
 */
#include "nvm3_format.h"

#include <string.h>

namespace nvm3_format {

void put32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v >> 16);
  out[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t get32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

namespace {

void put16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t get16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | in[1] << 8); }

}  // namespace

uint32_t crc32(const uint8_t* data, size_t length, uint32_t crc) {
  // The reflected IEEE polynomial, a nibble at a time: 64 bytes of table.
  static const uint32_t kTable[16] = {
      0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu, 0x76DC4190u, 0x6B6B51F4u, 0x4DB26158u, 0x5005713Cu,
      0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu, 0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu};
  // Inverting on entry and exit lets the default crc of 0 start a fresh CRC, and lets a returned
  // CRC be passed back in to continue over more bytes.
  crc = ~crc;
  for (size_t i = 0; i < length; i++) {
    crc ^= data[i];
    // Two 4-bit table steps handle one byte.
    crc = (crc >> 4) ^ kTable[crc & 0xFu];
    crc = (crc >> 4) ^ kTable[crc & 0xFu];
  }
  return ~crc;
}

bool is_blank(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; i++) {
    if (bytes[i] != 0xFF) return false;
  }
  return true;
}

void encode_page_header(const PageHeader& header, uint8_t out[kPageHeaderBytes]) {
  put32(out, kPageMagic);
  put32(out + 4, header.seq);
  put32(out + 8, header.erase_count);
  put32(out + 12, crc32(out, 12));
}

bool decode_page_header(const uint8_t* bytes, PageHeader* header) {
  if (get32(bytes) != kPageMagic || get32(bytes + 12) != crc32(bytes, 12)) return false;
  header->seq = get32(bytes + 4);
  header->erase_count = get32(bytes + 8);
  // The fields are written before the sequence test, so a false return may still have changed
  // them.
  return header->seq < kSeqLimit;
}

void encode_record_header(const RecordHeader& header, uint8_t out[kRecordHeaderBytes]) {
  // The mark, type and key share one word: 8, 4 and 20 bits.
  put32(out, kRecordMark << 24 | static_cast<uint32_t>(header.type) << 20 | (header.key & 0xFFFFFu));
  put32(out + 4, header.seq);
  put16(out + 8, header.total_len);
  put16(out + 10, header.frag_off);
  put16(out + 12, header.frag_len);
  put16(out + 14, 0);
  put32(out + 16, header.data_crc);
  put32(out + 20, crc32(out, 20));
}

bool decode_record_header(const uint8_t* bytes, RecordHeader* header) {
  if (get32(bytes + 20) != crc32(bytes, 20)) return false;
  uint32_t tag = get32(bytes);
  if (tag >> 24 != kRecordMark) return false;
  uint32_t type = (tag >> 20) & 0xFu;
  // Only Data through Tail decode; types 0 and 5 to 15 are rejected.
  if (type < static_cast<uint32_t>(RecordType::Data) || type > static_cast<uint32_t>(RecordType::Tail)) return false;
  header->type = static_cast<RecordType>(type);
  header->key = tag & 0xFFFFFu;
  header->seq = get32(bytes + 4);
  header->total_len = get16(bytes + 8);
  header->frag_off = get16(bytes + 10);
  header->frag_len = get16(bytes + 12);
  header->data_crc = get32(bytes + 16);
  // The uint16_t fields add as int, so frag_off + frag_len cannot wrap. E.g. a second fragment
  // with frag_off 4056 and frag_len 36 ends exactly at total_len 4092.
  return header->seq < kSeqLimit && header->total_len <= kMaxObjectBytes && header->frag_len <= kPagePayload &&
         header->frag_off + header->frag_len <= header->total_len;
}

}  // namespace nvm3_format
