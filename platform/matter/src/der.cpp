/*
 * Encodes and decodes DER elements over caller-owned buffers. Writer appends front to back. Begin
 * writes the tag and a one-byte length placeholder. End, given Begin's return value, fixes that
 * length and shifts the content right when a long form is needed, so nested elements must end
 * innermost first. Any write that does not fit sets a sticky overflow flag that Error reports.
 * Reader walks a span, checking each tag and refusing long or non-minimal lengths, and
 * ReadUnsignedInteger turns INTEGER content into a fixed-width big-endian value.
 */
#include "der.h"

#include <lib/support/CodeUtils.h>

#include <cstring>

namespace chip {
namespace Der {

// Writes only while room remains; a byte that does not fit sets overflow_ and is dropped.
void Writer::PutByte(uint8_t byte) {
  if (used_ >= size_) {
    overflow_ = true;
    return;
  }
  buf_[used_++] = byte;
}

size_t Writer::Begin(uint8_t tag) {
  PutByte(tag);
  PutByte(0);  // the length's place; End widens it when needed
  return used_;
}

void Writer::End(size_t content_start) {
  if (overflow_) return;
  const size_t length = used_ - content_start;
  // Example: 200 content bytes (0xC8) need the long form 81 C8, so extra is 1; 300 bytes (0x012C)
  // need 82 01 2C, so extra is 2.
  if (length < 0x80) {
    buf_[content_start - 1] = static_cast<uint8_t>(length);
    return;
  }
  const size_t extra = length > 0xFF ? 2 : 1;  // certificates stay below 64 KiB
  if (length > 0xFFFF || size_ - used_ < extra) {
    overflow_ = true;
    return;
  }
  // Moves the content right by extra bytes to open room for the length bytes after the
  // placeholder, which becomes 0x80 | extra.
  std::memmove(buf_ + content_start + extra, buf_ + content_start, length);
  buf_[content_start - 1] = static_cast<uint8_t>(0x80 | extra);
  if (extra == 2) {
    buf_[content_start] = static_cast<uint8_t>(length >> 8);
    buf_[content_start + 1] = static_cast<uint8_t>(length);
  } else {
    buf_[content_start] = static_cast<uint8_t>(length);
  }
  used_ += extra;
}

void Writer::Put(uint8_t tag, ByteSpan content) {
  const size_t start = Begin(tag);
  PutRaw(content);
  End(start);
}

void Writer::PutRaw(ByteSpan bytes) {
  // Checks overflow_ as well, so no raw bytes are added after an earlier failure.
  if (overflow_ || size_ - used_ < bytes.size()) {
    overflow_ = true;
    return;
  }
  if (!bytes.empty()) std::memcpy(buf_ + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void Writer::PutUnsignedInteger(ByteSpan magnitude) {
  // Leading zeros are dropped but one byte is kept, and a zero is put back when the top bit is set
  // so the value stays positive: 00 00 80 encodes as 02 02 00 80, and an empty magnitude as 02 01
  // 00.
  size_t skip = 0;
  while (skip + 1 < magnitude.size() && magnitude[skip] == 0) ++skip;
  const ByteSpan digits = magnitude.SubSpan(skip, magnitude.size() - skip);
  const size_t start = Begin(kInteger);
  if (digits.empty() || (digits[0] & 0x80) != 0) PutByte(0);
  PutRaw(digits);
  End(start);
}

CHIP_ERROR Reader::Read(uint8_t tag, ByteSpan& content, ByteSpan* element) {
  const uint8_t* start = p_;
  VerifyOrReturnError(end_ - p_ >= 2, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
  VerifyOrReturnError(p_[0] == tag, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
  const uint8_t first = p_[1];
  p_ += 2;
  size_t length = first;
  if (first & 0x80) {
    const size_t count = first & 0x7F;
    // One or two length bytes, minimal: certificates stay below 64 KiB.
    VerifyOrReturnError(count >= 1 && count <= 2 && static_cast<size_t>(end_ - p_) >= count,
                        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    length = 0;
    for (size_t i = 0; i < count; ++i) length = length << 8 | *p_++;
    // Refuses long forms that a shorter one could express, such as 81 7F or 82 00 FF.
    VerifyOrReturnError(length >= 0x80 && (count == 1 || length > 0xFF), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
  }
  VerifyOrReturnError(static_cast<size_t>(end_ - p_) >= length, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
  content = ByteSpan(p_, length);
  p_ += length;
  if (element != nullptr) *element = ByteSpan(start, static_cast<size_t>(p_ - start));
  return CHIP_NO_ERROR;
}

// Example with out_size 32: content 00 80 01 drops its zero and lands as 80 01 in out[30..31]; 00
// 7F, 80 and empty content are refused.
CHIP_ERROR ReadUnsignedInteger(ByteSpan content, uint8_t* out, size_t out_size) {
  VerifyOrReturnError(!content.empty() && (content[0] & 0x80) == 0, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
  // Minimal: a leading zero only before a byte with its top bit set.
  VerifyOrReturnError(!(content.size() > 1 && content[0] == 0 && (content[1] & 0x80) == 0),
                      CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
  ByteSpan digits = content;
  if (digits.size() > 1 && digits[0] == 0) digits = digits.SubSpan(1, digits.size() - 1);
  VerifyOrReturnError(digits.size() <= out_size, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
  std::memset(out, 0, out_size);
  std::memcpy(out + out_size - digits.size(), digits.data(), digits.size());
  return CHIP_NO_ERROR;
}

}  // namespace Der
}  // namespace chip
