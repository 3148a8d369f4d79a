// Matter TLV reader and writer (see lib/core/TLV.h for the encoding).
#include <lib/core/TLV.h>
#include <lib/support/CodeUtils.h>

#include <cstring>

namespace chip {
namespace TLV {
namespace {

// Control byte of an end-of-container element: anonymous tag form (top three bits zero) with type
// 0x18; ReadHeader rejects type 0x18 with any other tag form.
constexpr uint8_t kEndOfContainer = 0x18;
// The reader's element_type_ when no element is current: after Init, after EnterContainer or
// ExitContainer, or after a failed Next. GetType maps it to NotSpecified, and GetElementEncoding
// refuses it.
constexpr uint8_t kNoElement = 0xFF;

// Tag forms, the control byte's top three bits, and the bytes each takes.
enum TagForm : uint8_t {
  kFormAnonymous = 0,
  kFormContext = 1,
  kFormCommon2 = 2,
  kFormCommon4 = 3,
  kFormImplicit2 = 4,
  kFormImplicit4 = 5,
  kFormFullyQualified6 = 6,
  kFormFullyQualified8 = 7,
};
// Indexed by tag form. For example, form 6 (fully qualified, short number) takes 2 vendor bytes, 2
// profile bytes and 2 number bytes, which is 6.
constexpr uint8_t kTagFormBytes[8] = {0, 1, 2, 4, 2, 4, 6, 8};

bool IsStringType(uint8_t type) { return type >= 0x0C && type <= 0x13; }
bool IsContainerType(uint8_t type) { return type >= 0x15 && type <= 0x17; }

// The bytes of the value field (a string's length field) of an element type.
size_t ValueFieldBytes(uint8_t type) {
  // Types 0x00 to 0x07 are integers, and their low two bits select 1, 2, 4 or 8 bytes. For
  // example, 0x05 gives 1 << 1 = 2.
  if (type <= 0x07) return size_t{1} << (type & 3);
  if (type == 0x0A) return 4;
  if (type == 0x0B) return 8;
  // For strings the low two bits select the width of the length field. For example, 0x11 gives a
  // 2-byte length. Booleans, null, containers and the end byte get 0.
  if (IsStringType(type)) return size_t{1} << (type & 3);
  return 0;
}

uint64_t ReadLittleEndian(const uint8_t* p, size_t len) {
  uint64_t value = 0;
  // Walks from the last byte down, so p[0] ends up as the lowest byte. For example, {0x34, 0x12}
  // gives 0x1234, and len 0 gives 0.
  for (size_t i = len; i > 0; --i) value = value << 8 | p[i - 1];
  return value;
}

}  // namespace

// ---- Writer ----------------------------------------------------------------

void TLVWriter::Init(uint8_t* buf, size_t len) {
  buf_ = buf;
  // A null buffer gets zero capacity, and WriteHeader and Reserve report incorrect state for it.
  len_ = buf == nullptr ? 0 : len;
  written_ = 0;
  container_ = kTLVType_NotSpecified;
  container_open_ = false;
}

CHIP_ERROR TLVWriter::WriteBytes(const uint8_t* data, size_t len) {
  // Compares against the remaining room instead of computing written_ + len, so a huge len cannot
  // wrap past the check.
  VerifyOrReturnError(len <= len_ - written_, CHIP_ERROR_BUFFER_TOO_SMALL);
  if (len > 0) std::memcpy(buf_ + written_, data, len);
  written_ += len;
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::WriteLittleEndian(uint64_t value, size_t len) {
  uint8_t bytes[8];
  // Lowest byte first. Callers pass len from ValueFieldBytes, which is at most 8, the size of
  // bytes.
  for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return WriteBytes(bytes, len);
}

// The tag form and bytes of `tag`.
static CHIP_ERROR EncodeTag(Tag tag, uint32_t implicit_profile, uint8_t& form, uint8_t* tag_bytes) {
  // Anonymous tags write no tag bytes. Context tags write one byte, the low byte of the number.
  switch (tag.kind()) {
    case Tag::Kind::kAnonymous:
      form = kFormAnonymous;
      return CHIP_NO_ERROR;
    case Tag::Kind::kContext:
      form = kFormContext;
      tag_bytes[0] = static_cast<uint8_t>(tag.number());
      return CHIP_NO_ERROR;
    case Tag::Kind::kProfile:
      break;
  }
  const uint32_t number = tag.number();
  const bool short_number = number <= 0xFFFF;
  size_t at = 0;
  // Profile 0 gives a common tag, and a profile equal to ImplicitProfileId omits the profile
  // bytes. Any other profile is fully qualified. For example, profile 0x00010002 with number 7
  // gives form 6 and bytes 01 00 02 00 07 00.
  if (tag.profile() == 0) {
    form = short_number ? kFormCommon2 : kFormCommon4;
  } else if (implicit_profile != kProfileIdNotSpecified && tag.profile() == implicit_profile) {
    form = short_number ? kFormImplicit2 : kFormImplicit4;
  } else {
    form = short_number ? kFormFullyQualified6 : kFormFullyQualified8;
    const uint32_t profile = tag.profile();
    tag_bytes[at++] = static_cast<uint8_t>(profile >> 16);  // vendor id, low byte first
    tag_bytes[at++] = static_cast<uint8_t>(profile >> 24);
    tag_bytes[at++] = static_cast<uint8_t>(profile);        // profile number
    tag_bytes[at++] = static_cast<uint8_t>(profile >> 8);
  }
  // The number follows any profile bytes: 2 bytes up to 0xFFFF, otherwise 4.
  for (size_t i = 0; i < (short_number ? 2u : 4u); ++i) tag_bytes[at++] = static_cast<uint8_t>(number >> (8 * i));
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::WriteHeader(Tag tag, uint8_t element_type) {
  VerifyOrReturnError(buf_ != nullptr, CHIP_ERROR_INCORRECT_STATE);
  const bool anonymous = tag.kind() == Tag::Kind::kAnonymous;
  // Structure members carry tags; array members carry none.
  VerifyOrReturnError(!(container_ == kTLVType_Structure && anonymous), CHIP_ERROR_INVALID_TLV_TAG);
  VerifyOrReturnError(!(container_ == kTLVType_Array && !anonymous), CHIP_ERROR_INVALID_TLV_TAG);
  uint8_t form = 0;
  uint8_t tag_bytes[8];
  ReturnErrorOnFailure(EncodeTag(tag, ImplicitProfileId, form, tag_bytes));
  // The whole header is checked before the control byte goes out, so a failure here leaves no
  // partial header.
  VerifyOrReturnError(1u + kTagFormBytes[form] <= len_ - written_, CHIP_ERROR_BUFFER_TOO_SMALL);
  // Tag form in the top three bits, element type in the low five.
  const uint8_t control = static_cast<uint8_t>(form << 5 | element_type);
  ReturnErrorOnFailure(WriteBytes(&control, 1));
  return WriteBytes(tag_bytes, kTagFormBytes[form]);
}

// Checks that the header and `extra` more bytes fit, so that a failed Put
// writes nothing.
CHIP_ERROR TLVWriter::Reserve(Tag tag, size_t extra) const {
  VerifyOrReturnError(buf_ != nullptr, CHIP_ERROR_INCORRECT_STATE);
  uint8_t form = 0;
  uint8_t bytes[8];
  ReturnErrorOnFailure(EncodeTag(tag, ImplicitProfileId, form, bytes));
  const size_t header = 1u + kTagFormBytes[form];
  const size_t room = len_ - written_;
  // Testing room >= header first keeps room - header from wrapping. Comparing the remainder with
  // extra avoids overflowing header + extra when extra is near SIZE_MAX.
  VerifyOrReturnError(room >= header && room - header >= extra, CHIP_ERROR_BUFFER_TOO_SMALL);
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::PutSigned(Tag tag, int64_t value) {
  uint8_t type;
  // Picks the narrowest width that holds the value. For example, -200 is outside int8, so it gets
  // type 0x01 and two value bytes.
  if (value >= INT8_MIN && value <= INT8_MAX) {
    type = 0x00;
  } else if (value >= INT16_MIN && value <= INT16_MAX) {
    type = 0x01;
  } else if (value >= INT32_MIN && value <= INT32_MAX) {
    type = 0x02;
  } else {
    type = 0x03;
  }
  // The cast keeps the two's complement bits. WriteLittleEndian writes only the low bytes, so -200
  // goes out as 38 FF.
  return PutFixed(tag, type, static_cast<uint64_t>(value));
}

CHIP_ERROR TLVWriter::PutUnsigned(Tag tag, uint64_t value) {
  uint8_t type;
  // For example, 300 gets type 0x05 and is written as 2C 01.
  if (value <= UINT8_MAX) {
    type = 0x04;
  } else if (value <= UINT16_MAX) {
    type = 0x05;
  } else if (value <= UINT32_MAX) {
    type = 0x06;
  } else {
    type = 0x07;
  }
  return PutFixed(tag, type, value);
}

CHIP_ERROR TLVWriter::PutBoolean(Tag tag, bool value) {
  // The boolean lives in the type byte (0x09 true, 0x08 false), and ValueFieldBytes gives 0 value
  // bytes.
  return PutFixed(tag, value ? 0x09 : 0x08, 0);
}

CHIP_ERROR TLVWriter::PutNull(Tag tag) {
  return PutFixed(tag, 0x14, 0);
}

CHIP_ERROR TLVWriter::Put(Tag tag, float value) {
  uint32_t bits;
  static_assert(sizeof(bits) == sizeof(value), "IEEE 754 single precision");
  // Copies the float's bit pattern into an integer so that it can be written little-endian as 4
  // bytes.
  std::memcpy(&bits, &value, sizeof(bits));
  return PutFixed(tag, 0x0A, bits);
}

CHIP_ERROR TLVWriter::Put(Tag tag, double value) {
  uint64_t bits;
  static_assert(sizeof(bits) == sizeof(value), "IEEE 754 double precision");
  std::memcpy(&bits, &value, sizeof(bits));
  return PutFixed(tag, 0x0B, bits);
}

CHIP_ERROR TLVWriter::PutFixed(Tag tag, uint8_t element_type, uint64_t value) {
  const size_t len = ValueFieldBytes(element_type);
  // Reserve runs before anything is written, so a buffer-too-small failure leaves written_
  // unchanged.
  ReturnErrorOnFailure(Reserve(tag, len));
  ReturnErrorOnFailure(WriteHeader(tag, element_type));
  return WriteLittleEndian(value, len);
}

CHIP_ERROR TLVWriter::PutStringLike(Tag tag, uint8_t base_type, const uint8_t* data, size_t len) {
  // Null data is accepted only with zero length.
  VerifyOrReturnError(data != nullptr || len == 0, CHIP_ERROR_INVALID_ARGUMENT);
  uint8_t type = base_type;
  const uint64_t wide_len = len;  // an 8-byte length only where size_t is wider than 32 bits
  // Widens the length field to fit len. For example, 300 bytes gives base_type + 1 with a 2-byte
  // length, so UTF-8 goes from 0x0C to 0x0D and bytes from 0x10 to 0x11.
  if (wide_len > UINT32_MAX) {
    type = static_cast<uint8_t>(base_type + 3);
  } else if (len > UINT16_MAX) {
    type = static_cast<uint8_t>(base_type + 2);
  } else if (len > UINT8_MAX) {
    type = static_cast<uint8_t>(base_type + 1);
  }
  const size_t field = ValueFieldBytes(type);
  // Keeps field + len from wrapping before it reaches Reserve.
  VerifyOrReturnError(len <= SIZE_MAX - field, CHIP_ERROR_BUFFER_TOO_SMALL);
  ReturnErrorOnFailure(Reserve(tag, field + len));
  ReturnErrorOnFailure(WriteHeader(tag, type));
  // The length field precedes the content.
  ReturnErrorOnFailure(WriteLittleEndian(static_cast<uint64_t>(len), field));
  return WriteBytes(data, len);
}

CHIP_ERROR TLVWriter::PutBytes(Tag tag, const uint8_t* data, size_t len) { return PutStringLike(tag, 0x10, data, len); }

CHIP_ERROR TLVWriter::PutString(Tag tag, const char* text) {
  VerifyOrReturnError(text != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
  // strlen does not count the terminator, so the terminator is not encoded.
  return PutString(tag, text, std::strlen(text));
}

CHIP_ERROR TLVWriter::PutString(Tag tag, const char* text, size_t len) {
  return PutStringLike(tag, 0x0C, reinterpret_cast<const uint8_t*>(text), len);
}

CHIP_ERROR TLVWriter::StartContainer(Tag tag, TLVType type, TLVType& outer) {
  VerifyOrReturnError(TLVTypeIsContainer(type), CHIP_ERROR_WRONG_TLV_TYPE);
  // Room for the end of the container too, so that EndContainer cannot fail.
  ReturnErrorOnFailure(Reserve(tag, 1u));
  ReturnErrorOnFailure(WriteHeader(tag, static_cast<uint8_t>(type)));
  --len_;  // the end-of-container byte's place, given back by EndContainer
  // The caller must hold outer and pass it back to EndContainer. Nesting is kept by the caller's
  // saved values, not by the writer.
  outer = container_;
  container_ = type;
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::EndContainer(TLVType outer) {
  VerifyOrReturnError(container_ != kTLVType_NotSpecified, CHIP_ERROR_INCORRECT_STATE);
  // Restores the byte held back by StartContainer before writing, so WriteBytes finds room for the
  // end byte.
  ++len_;
  const uint8_t end = kEndOfContainer;
  ReturnErrorOnFailure(WriteBytes(&end, 1));
  // Only checks that some container is open. The container type becomes whatever outer the caller
  // passes.
  container_ = outer;
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::CopyElement(Tag tag, TLVReader& reader) {
  ByteSpan encoding;
  // The encoding covers the whole element, including a string's content or a container's members
  // through its end byte.
  ReturnErrorOnFailure(reader.GetElementEncoding(encoding));
  const uint8_t control = encoding[0];
  const uint8_t type = control & 0x1F;
  // Drops the old header and keeps the rest. For example, a context-tagged uint8 is 3 bytes: a
  // 2-byte header and a 1-byte body, which is rewritten under the new tag with the same type.
  const size_t old_header = 1u + kTagFormBytes[control >> 5];
  const size_t body = encoding.size() - old_header;
  ReturnErrorOnFailure(Reserve(tag, body));
  ReturnErrorOnFailure(WriteHeader(tag, type));
  return WriteBytes(encoding.data() + old_header, body);
}

CHIP_ERROR TLVWriter::Finalize() {
  // Only reports whether a container is still open and writes nothing.
  return container_ == kTLVType_NotSpecified ? CHIP_NO_ERROR : CHIP_ERROR_TLV_CONTAINER_OPEN;
}

// ---- Reader ----------------------------------------------------------------

void TLVReader::Init(const uint8_t* buf, size_t len) {
  start_ = buf;
  pos_ = buf;
  // A null buffer leaves end_ null as well. Next refuses to run because start_ is null.
  end_ = buf == nullptr ? buf : buf + len;
  element_start_ = buf;
  element_type_ = kNoElement;
  tag_ = AnonymousTag();
  value_ = 0;
  container_ = kTLVType_NotSpecified;
  // True means pos_ is already past the element's body, so SkipElement has nothing to do.
  element_consumed_ = true;
}

// Decodes the element at p and advances p past its header and value field. It is const and writes
// only its outputs, so Next can discard a failed read without changing reader state.
CHIP_ERROR TLVReader::ReadHeader(const uint8_t*& p, uint8_t& element_type, Tag& tag, uint64_t& value) const {
  VerifyOrReturnError(p < end_, CHIP_ERROR_TLV_UNDERRUN);
  const uint8_t control = *p;
  const uint8_t type = control & 0x1F;
  const uint8_t form = control >> 5;
  VerifyOrReturnError(type <= kEndOfContainer, CHIP_ERROR_INVALID_TLV_ELEMENT);
  VerifyOrReturnError(type != kEndOfContainer || form == kFormAnonymous, CHIP_ERROR_INVALID_TLV_ELEMENT);
  const size_t tag_len = kTagFormBytes[form];
  const size_t field_len = ValueFieldBytes(type);
  // One check covers the control byte, the tag bytes and the value field before any of them is
  // read.
  VerifyOrReturnError(static_cast<size_t>(end_ - p) >= 1 + tag_len + field_len, CHIP_ERROR_TLV_UNDERRUN);
  const uint8_t* t = p + 1;
  switch (form) {
    case kFormAnonymous:
      tag = AnonymousTag();
      break;
    case kFormContext:
      tag = ContextTag(t[0]);
      break;
    case kFormCommon2:
    case kFormCommon4:
      tag = CommonTag(static_cast<uint32_t>(ReadLittleEndian(t, tag_len)));
      break;
    case kFormImplicit2:
    case kFormImplicit4:
      // An implicit tag can be decoded only if ImplicitProfileId is set.
      VerifyOrReturnError(ImplicitProfileId != kProfileIdNotSpecified, CHIP_ERROR_UNKNOWN_IMPLICIT_TLV_TAG);
      tag = ProfileTag(ImplicitProfileId, static_cast<uint32_t>(ReadLittleEndian(t, tag_len)));
      break;
    default: {
      // Mirrors EncodeTag: vendor then profile, two bytes each, lowest first, combined as vendor
      // << 16 | profile. The number takes the remaining 2 or 4 bytes.
      const uint32_t vendor = static_cast<uint32_t>(ReadLittleEndian(t, 2));
      const uint32_t profile = static_cast<uint32_t>(ReadLittleEndian(t + 2, 2));
      tag = ProfileTag(vendor << 16 | profile, static_cast<uint32_t>(ReadLittleEndian(t + 4, tag_len - 4)));
      break;
    }
  }
  const uint8_t* f = t + tag_len;
  value = ReadLittleEndian(f, field_len);
  // Type 0x03 already has 8 bytes. For example, type 0x00 with byte 0xFE gives shift 56, and the
  // arithmetic shift back yields -2.
  if (type <= 0x03 && field_len < 8) {
    // Sign-extend a narrow signed integer.
    const unsigned shift = static_cast<unsigned>(64 - 8 * field_len);
    value = static_cast<uint64_t>(static_cast<int64_t>(value << shift) >> shift);
  }
  p = f + field_len;
  // For strings the value is the length. Checking that the content fits keeps the later spans and
  // skips inside end_.
  if (IsStringType(type)) {
    VerifyOrReturnError(value <= static_cast<uint64_t>(end_ - p), CHIP_ERROR_TLV_UNDERRUN);
  }
  element_type = type;
  return CHIP_NO_ERROR;
}

// Expects p just past a container header and leaves it just past the matching end byte. If the
// buffer runs out first, ReadHeader returns an underrun.
CHIP_ERROR TLVReader::SkipContainerBody(const uint8_t*& p) const {
  // Iterative, so that deep nesting cannot exhaust the stack.
  uint32_t depth = 1;
  while (depth > 0) {
    uint8_t type;
    Tag tag;
    uint64_t value;
    ReturnErrorOnFailure(ReadHeader(p, type, tag, value));
    if (type == kEndOfContainer) {
      --depth;
    } else if (IsContainerType(type)) {
      ++depth;
    } else if (IsStringType(type)) {
      p += value;  // ReadHeader checked that the bytes are there
    }
  }
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::SkipElement() {
  // True for scalars, whose value was read with the header, and for bodies already skipped or
  // entered.
  if (element_consumed_) return CHIP_NO_ERROR;
  if (IsStringType(element_type_)) {
    pos_ += value_;
  } else if (IsContainerType(element_type_)) {
    ReturnErrorOnFailure(SkipContainerBody(pos_));
  }
  element_consumed_ = true;
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Next() {
  VerifyOrReturnError(start_ != nullptr, CHIP_ERROR_INCORRECT_STATE);
  // Once an end-of-container is current, Next keeps returning end until ExitContainer steps past
  // it.
  if (element_type_ == kEndOfContainer) return CHIP_END_OF_TLV;
  ReturnErrorOnFailure(SkipElement());
  // Running out of bytes is a normal end only at top level. Inside a container it means the end
  // byte is missing.
  if (pos_ == end_) {
    element_type_ = kNoElement;
    return container_ == kTLVType_NotSpecified ? CHIP_END_OF_TLV : CHIP_ERROR_TLV_UNDERRUN;
  }
  const uint8_t* p = pos_;
  uint8_t type;
  Tag tag;
  uint64_t value;
  // Reads into locals so that a failed header leaves pos_, tag_ and value_ as they were.
  CHIP_ERROR err = ReadHeader(p, type, tag, value);
  if (!err.IsSuccess()) {
    element_type_ = kNoElement;
    return err;
  }
  if (type == kEndOfContainer) {
    element_type_ = kNoElement;
    // An end byte at top level has no container to close.
    VerifyOrReturnError(container_ != kTLVType_NotSpecified, CHIP_ERROR_INVALID_TLV_ELEMENT);
    element_type_ = kEndOfContainer;  // pos_ stays on it for ExitContainer
    return CHIP_END_OF_TLV;
  }
  const bool anonymous = tag.kind() == Tag::Kind::kAnonymous;
  // The same tag rules the writer enforces for structure and array members.
  if ((container_ == kTLVType_Structure && anonymous) || (container_ == kTLVType_Array && !anonymous)) {
    element_type_ = kNoElement;
    return CHIP_ERROR_INVALID_TLV_TAG;
  }
  element_start_ = pos_;
  pos_ = p;
  element_type_ = type;
  tag_ = tag;
  value_ = value;
  // Strings and containers have a body starting at pos_. The body stays unconsumed until Next
  // skips it or EnterContainer takes it.
  element_consumed_ = !(IsStringType(type) || IsContainerType(type));
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Next(Tag tag) {
  ReturnErrorOnFailure(Next());
  // On a mismatch the reader still sits on the element, so the caller can inspect it.
  return tag_ == tag ? CHIP_NO_ERROR : CHIP_ERROR_UNEXPECTED_TLV_ELEMENT;
}

CHIP_ERROR TLVReader::Next(TLVType type, Tag tag) {
  ReturnErrorOnFailure(Next(tag));
  return GetType() == type ? CHIP_NO_ERROR : CHIP_ERROR_WRONG_TLV_TYPE;
}

TLVType TLVReader::GetType() const {
  const uint8_t t = element_type_;
  // Ranges follow the type bytes. For example, 0x0E (UTF-8 with a 4-byte length) gives UTF8String.
  // Bytes 0x14 to 0x17 are cast directly, and the end byte or kNoElement give NotSpecified.
  if (t <= 0x03) return kTLVType_SignedInteger;
  if (t <= 0x07) return kTLVType_UnsignedInteger;
  if (t <= 0x09) return kTLVType_Boolean;
  if (t <= 0x0B) return kTLVType_FloatingPointNumber;
  if (t <= 0x0F) return kTLVType_UTF8String;
  if (t <= 0x13) return kTLVType_ByteString;
  if (t <= 0x17) return static_cast<TLVType>(t);
  return kTLVType_NotSpecified;
}

uint32_t TLVReader::GetLength() const {
  // A string longer than 4 GiB cannot be in a buffer of this target.
  return IsStringType(element_type_) ? static_cast<uint32_t>(value_) : 0;
}

CHIP_ERROR TLVReader::Get(bool& value) const {
  VerifyOrReturnError(GetType() == kTLVType_Boolean, CHIP_ERROR_WRONG_TLV_TYPE);
  // Type 0x09 is true and 0x08 is false.
  value = element_type_ == 0x09;
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(double& value) const {
  VerifyOrReturnError(GetType() == kTLVType_FloatingPointNumber, CHIP_ERROR_WRONG_TLV_TYPE);
  // A single-precision value widens to double exactly.
  if (element_type_ == 0x0A) {
    float narrow;
    const uint32_t bits = static_cast<uint32_t>(value_);
    std::memcpy(&narrow, &bits, sizeof(narrow));
    value = narrow;
  } else {
    std::memcpy(&value, &value_, sizeof(value));
  }
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(float& value) const {
  // Only a single-precision element: a double would lose precision.
  VerifyOrReturnError(element_type_ == 0x0A, CHIP_ERROR_WRONG_TLV_TYPE);
  const uint32_t bits = static_cast<uint32_t>(value_);
  std::memcpy(&value, &bits, sizeof(value));
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetSigned(int64_t& value) const {
  VerifyOrReturnError(GetType() == kTLVType_SignedInteger, CHIP_ERROR_WRONG_TLV_TYPE);
  // ReadHeader has already sign-extended narrow encodings, so the cast gives the right value.
  value = static_cast<int64_t>(value_);
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetUnsigned(uint64_t& value) const {
  VerifyOrReturnError(GetType() == kTLVType_UnsignedInteger, CHIP_ERROR_WRONG_TLV_TYPE);
  value = value_;
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(ByteSpan& value) const {
  VerifyOrReturnError(GetType() == kTLVType_ByteString, CHIP_ERROR_WRONG_TLV_TYPE);
  // The span points into the reader's buffer at the content, which pos_ marks until Next skips the
  // element.
  value = ByteSpan(pos_, static_cast<size_t>(value_));
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(CharSpan& value) const {
  VerifyOrReturnError(GetType() == kTLVType_UTF8String, CHIP_ERROR_WRONG_TLV_TYPE);
  value = CharSpan(reinterpret_cast<const char*>(pos_), static_cast<size_t>(value_));
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetBytes(uint8_t* buf, size_t size) const {
  VerifyOrReturnError(IsStringType(element_type_), CHIP_ERROR_WRONG_TLV_TYPE);
  VerifyOrReturnError(value_ <= size, CHIP_ERROR_BUFFER_TOO_SMALL);
  if (value_ > 0) std::memcpy(buf, pos_, static_cast<size_t>(value_));
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetString(char* buf, size_t size) const {
  VerifyOrReturnError(IsStringType(element_type_), CHIP_ERROR_WRONG_TLV_TYPE);
  // One byte is kept for the terminator. For example, a 5-byte string needs size of at least 6,
  // and size 0 is refused.
  VerifyOrReturnError(size > 0 && value_ <= size - 1, CHIP_ERROR_BUFFER_TOO_SMALL);
  ReturnErrorOnFailure(GetBytes(reinterpret_cast<uint8_t*>(buf), size - 1));
  buf[value_] = '\0';
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::EnterContainer(TLVType& outer) {
  // Needs a current container element that has not been skipped or entered already.
  VerifyOrReturnError(IsContainerType(element_type_), CHIP_ERROR_INCORRECT_STATE);
  VerifyOrReturnError(!element_consumed_, CHIP_ERROR_INCORRECT_STATE);
  outer = container_;
  container_ = static_cast<TLVType>(element_type_);
  // No element is current inside the container. The next Next reads the first member and does not
  // skip the body.
  element_type_ = kNoElement;
  element_consumed_ = true;
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::ExitContainer(TLVType outer) {
  VerifyOrReturnError(container_ != kTLVType_NotSpecified, CHIP_ERROR_INCORRECT_STATE);
  // Drains the remaining members, with Next skipping each body, until Next stops on the end byte
  // and returns end.
  for (;;) {
    CHIP_ERROR err = Next();
    if (err == CHIP_END_OF_TLV) break;
    ReturnErrorOnFailure(err);
  }
  ++pos_;  // the end-of-container byte Next stopped on
  container_ = outer;
  element_type_ = kNoElement;
  element_consumed_ = true;
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::VerifyEndOfContainer() {
  CHIP_ERROR err = Next();
  // A success means another element is present, which is reported as unexpected. Other errors pass
  // through.
  if (err == CHIP_END_OF_TLV) return CHIP_NO_ERROR;
  return err.IsSuccess() ? CHIP_ERROR_UNEXPECTED_TLV_ELEMENT : err;
}

CHIP_ERROR TLVReader::GetElementEncoding(ByteSpan& encoding) {
  VerifyOrReturnError(element_type_ != kNoElement && element_type_ != kEndOfContainer, CHIP_ERROR_INCORRECT_STATE);
  const uint8_t* p = pos_;
  // Finds the element's end on a local pointer, so the reader's position does not move. For a
  // consumed scalar, pos_ is already the end.
  if (!element_consumed_) {
    if (IsStringType(element_type_)) {
      p += value_;
    } else {
      ReturnErrorOnFailure(SkipContainerBody(p));
    }
  }
  // Starts at the element's control byte, which CopyElement reads as encoding[0].
  encoding = ByteSpan(element_start_, static_cast<size_t>(p - element_start_));
  return CHIP_NO_ERROR;
}

}  // namespace TLV
}  // namespace chip
