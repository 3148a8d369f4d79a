// Minimal DER: a writer that fills a buffer front to back (a constructed
// element's length is fixed when it ends) and a strict reader that refuses
// what is not DER (indefinite or non-minimal lengths), so that what it
// accepts encodes back to the same bytes.
#pragma once

#include <lib/core/CHIPError.h>
#include <lib/support/Span.h>

#include <cstddef>
#include <cstdint>

namespace chip {
namespace Der {

enum Tag : uint8_t {
  kBoolean = 0x01,
  kInteger = 0x02,
  kBitString = 0x03,
  kOctetString = 0x04,
  kNull = 0x05,
  kObjectId = 0x06,
  kUtf8String = 0x0C,
  kPrintableString = 0x13,
  kIa5String = 0x16,
  kUtcTime = 0x17,
  kGeneralizedTime = 0x18,
  kSequence = 0x30,
  kSet = 0x31,
  kContext0 = 0xA0,     // [0] constructed
  kContext3 = 0xA3,     // [3] constructed
  kContext0Raw = 0x80,  // [0] primitive
};

class Writer {
 public:
  Writer(uint8_t* buf, size_t size) : buf_(buf), size_(size) {}

  // Opens a constructed element; returns where its content starts, for End.
  size_t Begin(uint8_t tag);
  void End(size_t content_start);
  void Put(uint8_t tag, ByteSpan content);
  void PutRaw(ByteSpan bytes);
  // An INTEGER of big-endian magnitude bytes, minimally encoded.
  void PutUnsignedInteger(ByteSpan magnitude);

  // The first failure sticks: CHIP_ERROR_BUFFER_TOO_SMALL.
  CHIP_ERROR Error() const { return overflow_ ? CHIP_ERROR_BUFFER_TOO_SMALL : CHIP_NO_ERROR; }
  size_t Length() const { return used_; }
  const uint8_t* Data() const { return buf_; }

 private:
  void PutByte(uint8_t byte);

  uint8_t* buf_;
  size_t size_;
  size_t used_ = 0;
  bool overflow_ = false;
};

class Reader {
 public:
  explicit Reader(ByteSpan data) : p_(data.data()), end_(data.data() + data.size()) {}

  // The next element must have `tag`; `content` receives its content and
  // `element` (if given) the whole encoding.
  CHIP_ERROR Read(uint8_t tag, ByteSpan& content, ByteSpan* element = nullptr);
  bool AtEnd() const { return p_ == end_; }
  // The next element's tag, or 0 at the end.
  uint8_t PeekTag() const { return p_ < end_ ? *p_ : 0; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// The magnitude of a DER INTEGER that must be positive and minimal; it is
// copied right-aligned into out[0, out_size) (zero-filled before).
CHIP_ERROR ReadUnsignedInteger(ByteSpan content, uint8_t* out, size_t out_size);

}  // namespace Der
}  // namespace chip
