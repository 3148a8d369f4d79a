/*
 * Writes and reads a StatusReport as fixed little-endian fields, with put16 and get16 doing every
 * byte access. The 32-bit protocol field travels as two 16-bit halves, low half first.
 */
#include "status_report.h"

namespace chip {
namespace SecureChannel {

namespace {

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

size_t StatusReport::encode(uint8_t* out, size_t capacity) const {
  const size_t size = kStatusReportBytes + (has_busy_wait ? 2 : 0);
  if (capacity < size) return 0;
  put16(out, static_cast<uint16_t>(general));
  put16(out + 2, static_cast<uint16_t>(protocol));
  put16(out + 4, static_cast<uint16_t>(protocol >> 16));
  put16(out + 6, static_cast<uint16_t>(code));
  if (has_busy_wait) put16(out + 8, busy_wait_ms);
  return size;
}

bool StatusReport::decode(const uint8_t* in, size_t size) {
  *this = StatusReport{};
  if (size < kStatusReportBytes) return false;
  general = static_cast<GeneralCode>(get16(in));
  // The bytes 01 00 f1 ff give 0x0001 | 0xFFF1 << 16 = 0xFFF10001.
  protocol = static_cast<uint32_t>(get16(in + 2)) | static_cast<uint32_t>(get16(in + 4)) << 16;
  code = static_cast<ProtocolCode>(get16(in + 6));
  if (general == GeneralCode::Busy && size >= kStatusReportBytes + 2) {
    has_busy_wait = true;
    busy_wait_ms = get16(in + 8);
  }
  return true;
}

}  // namespace SecureChannel
}  // namespace chip
