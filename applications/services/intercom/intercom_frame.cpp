#include "intercom_frame.h"

#include <string.h>

#include "quor/core/check.h"
#include "quor/core/log.h"
#include "quor/core/string.h"

namespace {
constexpr size_t kHeaderSize = 3;  // channel_id and data_size
constexpr size_t kDumpBytesPerLine = 32;
}  // namespace

uint16_t intercom_checksum_calc(const uint8_t* data, size_t size) {
  quor_check(data != nullptr || size == 0);
  // Bytewise form of the bitwise CRC: with a polynomial of only the low
  // three bits, the reduction of the high byte is t ^ t<<1 ^ t<<2.
  uint16_t crc = 0;
  for (size_t i = 0; i < size; i++) {
    uint16_t t = static_cast<uint16_t>(data[i] ^ (crc >> 8));
    crc = static_cast<uint16_t>((crc << 8) ^ t ^ (t << 1) ^ (t << 2));
  }
  return crc;
}

uint16_t intercom_frame_get_checksum(const IntercomFrame* frame) {
  quor_check(frame != nullptr);
  // A corrupt size must not make us read behind the frame.
  size_t used = frame->data_size <= IntercomFrameDataSizeMax ? frame->data_size : IntercomFrameDataSizeMax;
  return intercom_checksum_calc(reinterpret_cast<const uint8_t*>(frame), kHeaderSize + used);
}

bool intercom_frame_is_valid(const IntercomFrame* frame) {
  quor_check(frame != nullptr);
  if (frame->data_size > IntercomFrameDataSizeMax) return false;
  return intercom_frame_get_checksum(frame) == frame->check;
}

size_t intercom_build_frame(IntercomFrame* frame, uint8_t channel_id, const uint8_t* data, size_t data_size) {
  quor_check(frame != nullptr);
  quor_check(data != nullptr || data_size == 0);
  size_t taken = data_size < IntercomFrameDataSizeMax ? data_size : IntercomFrameDataSizeMax;
  frame->channel_id = channel_id;
  frame->data_size = static_cast<uint16_t>(taken);
  if (taken != 0) memcpy(frame->data, data, taken);
  frame->check = intercom_frame_get_checksum(frame);
  return taken;
}

void intercom_dump_frame(const IntercomFrame* frame) {
  quor_check(frame != nullptr);
  // One string, one write: the block stays together in the log.
  QuorString* text = quor_string_alloc();
  quor_string_printf(text, "chan : %hhu\nsize : %hu\ndata : \n", frame->channel_id,
                     static_cast<unsigned short>(frame->data_size));
  // A line at a time: one append per 32 bytes rather than a formatted
  // append per byte, so a corrupt frame costs 32 heap operations, not 1019.
  static const char kDigits[] = "0123456789ABCDEF";
  char line[kDumpBytesPerLine * 3 + 2];
  for (size_t start = 0; start < IntercomFrameDataSizeMax; start += kDumpBytesPerLine) {
    size_t at = 0;
    if (start != 0) line[at++] = '\n';
    for (size_t i = start; i < start + kDumpBytesPerLine && i < IntercomFrameDataSizeMax; i++) {
      line[at++] = kDigits[frame->data[i] >> 4];
      line[at++] = kDigits[frame->data[i] & 0x0F];
      line[at++] = ' ';
    }
    line[at] = '\0';
    quor_string_cat_str(text, line);
  }
  quor_string_cat_printf(text, "\ncheck: 0x%04X\n", static_cast<unsigned>(frame->check));
  quor_log_puts(quor_string_get_cstr(text));
  quor_string_free(text);
}
