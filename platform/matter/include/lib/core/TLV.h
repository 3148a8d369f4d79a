// Matter TLV: a reader and a writer over caller buffers.
//
// An element is a control byte (tag form in bits 7..5, element type in bits
// 4..0), the tag's bytes, then the value or a string's length and bytes, all
// little-endian. Containers (structure, array, list) hold elements up to an
// end-of-container byte. Neither class allocates; the reader never reads
// past the buffer it is given and rejects truncated or malformed input.
#pragma once

#include <lib/core/CHIPError.h>
#include <lib/support/Span.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace chip {
namespace TLV {

// Element types as the reader reports them; containers also name the
// container a reader or writer is in (kTLVType_NotSpecified: the top level).
enum TLVType : int8_t {
  kTLVType_NotSpecified = -1,
  kTLVType_SignedInteger = 0x00,
  kTLVType_UnsignedInteger = 0x04,
  kTLVType_Boolean = 0x08,
  kTLVType_FloatingPointNumber = 0x0A,
  kTLVType_UTF8String = 0x0C,
  kTLVType_ByteString = 0x10,
  kTLVType_Null = 0x14,
  kTLVType_Structure = 0x15,
  kTLVType_Array = 0x16,
  kTLVType_List = 0x17,
};

inline bool TLVTypeIsContainer(TLVType type) {
  return type == kTLVType_Structure || type == kTLVType_Array || type == kTLVType_List;
}

// A tag: anonymous, context-specific (0..255) or a profile tag (a 32-bit
// profile id: vendor << 16 | profile number, and a 32-bit tag number). The
// common profile is profile id 0.
class Tag {
 public:
  enum class Kind : uint8_t { kAnonymous, kContext, kProfile };

  constexpr Tag() : kind_(Kind::kAnonymous), profile_(0), number_(0) {}

  constexpr Kind kind() const { return kind_; }
  constexpr uint32_t profile() const { return profile_; }
  constexpr uint32_t number() const { return number_; }

  friend constexpr bool operator==(Tag a, Tag b) {
    return a.kind_ == b.kind_ && a.profile_ == b.profile_ && a.number_ == b.number_;
  }
  friend constexpr bool operator!=(Tag a, Tag b) { return !(a == b); }

  friend constexpr Tag AnonymousTag();
  friend constexpr Tag ContextTag(uint8_t number);
  friend constexpr Tag ProfileTag(uint32_t profile_id, uint32_t number);

 private:
  constexpr Tag(Kind kind, uint32_t profile, uint32_t number) : kind_(kind), profile_(profile), number_(number) {}

  Kind kind_;
  uint32_t profile_;
  uint32_t number_;
};

constexpr Tag AnonymousTag() { return Tag(); }
constexpr Tag ContextTag(uint8_t number) { return Tag(Tag::Kind::kContext, 0, number); }
constexpr Tag ProfileTag(uint32_t profile_id, uint32_t number) { return Tag(Tag::Kind::kProfile, profile_id, number); }
constexpr Tag ProfileTag(uint16_t vendor_id, uint16_t profile_number, uint32_t number) {
  return ProfileTag(static_cast<uint32_t>(vendor_id) << 16 | profile_number, number);
}
constexpr Tag CommonTag(uint32_t number) { return ProfileTag(0u, number); }
constexpr bool IsContextTag(Tag tag) { return tag.kind() == Tag::Kind::kContext; }
constexpr uint32_t TagNumFromTag(Tag tag) { return tag.number(); }

// Marks "no implicit profile": tags of the implicit forms are then refused.
constexpr uint32_t kProfileIdNotSpecified = 0xFFFFFFFF;

class TLVWriter {
 public:
  // Writes into buf[0, len). Any earlier state is dropped.
  void Init(uint8_t* buf, size_t len);
  void Init(MutableByteSpan buf) { Init(buf.data(), buf.size()); }

  // Profile tags of this profile are written in the shorter implicit form.
  uint32_t ImplicitProfileId = kProfileIdNotSpecified;

  // Integers in the fewest bytes that hold the value, keeping signedness.
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  CHIP_ERROR Put(Tag tag, T value) {
    if constexpr (std::is_signed_v<T>) {
      return PutSigned(tag, static_cast<int64_t>(value));
    } else {
      return PutUnsigned(tag, static_cast<uint64_t>(value));
    }
  }
  CHIP_ERROR Put(Tag tag, bool value) { return PutBoolean(tag, value); }
  CHIP_ERROR Put(Tag tag, float value);
  CHIP_ERROR Put(Tag tag, double value);
  CHIP_ERROR Put(Tag tag, ByteSpan value) { return PutBytes(tag, value.data(), value.size()); }
  CHIP_ERROR Put(Tag tag, CharSpan value) { return PutString(tag, value.data(), value.size()); }
  CHIP_ERROR PutSigned(Tag tag, int64_t value);
  CHIP_ERROR PutUnsigned(Tag tag, uint64_t value);
  CHIP_ERROR PutBoolean(Tag tag, bool value);
  CHIP_ERROR PutBytes(Tag tag, const uint8_t* data, size_t len);
  CHIP_ERROR PutString(Tag tag, const char* text);
  CHIP_ERROR PutString(Tag tag, const char* text, size_t len);
  CHIP_ERROR PutNull(Tag tag);

  // Opens a container; `outer` receives the container written in so far and
  // goes back to EndContainer.
  CHIP_ERROR StartContainer(Tag tag, TLVType type, TLVType& outer);
  CHIP_ERROR EndContainer(TLVType outer);

  // Copies the reader's current element (a whole container with its
  // contents) under `tag`.
  CHIP_ERROR CopyElement(Tag tag, class TLVReader& reader);

  // Succeeds when every container is closed.
  CHIP_ERROR Finalize();

  size_t GetLengthWritten() const { return written_; }
  TLVType GetContainerType() const { return container_; }

 private:
  CHIP_ERROR Reserve(Tag tag, size_t extra) const;
  // An element whose value (if any) is the element type's fixed width.
  CHIP_ERROR PutFixed(Tag tag, uint8_t element_type, uint64_t value);
  CHIP_ERROR WriteHeader(Tag tag, uint8_t element_type);
  CHIP_ERROR WriteBytes(const uint8_t* data, size_t len);
  CHIP_ERROR WriteLittleEndian(uint64_t value, size_t len);
  CHIP_ERROR PutStringLike(Tag tag, uint8_t base_type, const uint8_t* data, size_t len);

  uint8_t* buf_ = nullptr;
  size_t len_ = 0;
  size_t written_ = 0;
  TLVType container_ = kTLVType_NotSpecified;
  bool container_open_ = false;  // a container is open under the one being written (CopyElement only)
};

class TLVReader {
 public:
  // Reads buf[0, len), which must outlive the reader and the spans it gives.
  void Init(const uint8_t* buf, size_t len);
  void Init(ByteSpan buf) { Init(buf.data(), buf.size()); }

  // Profile given to tags of the implicit forms.
  uint32_t ImplicitProfileId = kProfileIdNotSpecified;

  // Moves to the next element of the current container (skipping the rest
  // of the current one). CHIP_END_OF_TLV at the container's end or, at the
  // top level, at the buffer's end.
  CHIP_ERROR Next();
  // Next(), then requires the element's tag to be `tag`.
  CHIP_ERROR Next(Tag tag);
  // Next(), then requires type and tag.
  CHIP_ERROR Next(TLVType type, Tag tag);

  TLVType GetType() const;
  Tag GetTag() const { return tag_; }
  // The byte count of a string element, 0 for others.
  uint32_t GetLength() const;

  CHIP_ERROR Get(bool& value) const;
  CHIP_ERROR Get(float& value) const;
  CHIP_ERROR Get(double& value) const;
  CHIP_ERROR Get(ByteSpan& value) const;
  CHIP_ERROR Get(CharSpan& value) const;
  // Integers: the element's signedness must match T's and its value fit T.
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  CHIP_ERROR Get(T& value) const {
    if constexpr (std::is_signed_v<T>) {
      int64_t wide = 0;
      CHIP_ERROR err = GetSigned(wide);
      if (!err.IsSuccess()) return err;
      if (wide < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          wide > static_cast<int64_t>(std::numeric_limits<T>::max())) {
        return CHIP_ERROR_INVALID_INTEGER_VALUE;
      }
      value = static_cast<T>(wide);
    } else {
      uint64_t wide = 0;
      CHIP_ERROR err = GetUnsigned(wide);
      if (!err.IsSuccess()) return err;
      if (wide > static_cast<uint64_t>(std::numeric_limits<T>::max())) return CHIP_ERROR_INVALID_INTEGER_VALUE;
      value = static_cast<T>(wide);
    }
    return CHIP_NO_ERROR;
  }
  CHIP_ERROR GetSigned(int64_t& value) const;
  CHIP_ERROR GetUnsigned(uint64_t& value) const;
  // Copies a string's bytes; GetString adds a terminator (len + 1 needed).
  CHIP_ERROR GetBytes(uint8_t* buf, size_t size) const;
  CHIP_ERROR GetString(char* buf, size_t size) const;

  // Enters the current container element; `outer` keeps the container the
  // reader was in, for ExitContainer, which skips what is left of it.
  CHIP_ERROR EnterContainer(TLVType& outer);
  CHIP_ERROR ExitContainer(TLVType outer);
  // Succeeds when the current container has no element left.
  CHIP_ERROR VerifyEndOfContainer();

  TLVType GetContainerType() const { return container_; }
  // Bytes consumed so far (through the current element's header and value).
  size_t GetLengthRead() const { return static_cast<size_t>(pos_ - start_); }
  size_t GetRemainingLength() const { return static_cast<size_t>(end_ - pos_); }
  // The current element's encoding, header included (whole container).
  CHIP_ERROR GetElementEncoding(ByteSpan& encoding);

 private:
  friend class TLVWriter;

  // Reads the header at `p`: control byte, tag and value or length field.
  CHIP_ERROR ReadHeader(const uint8_t*& p, uint8_t& element_type, Tag& tag, uint64_t& value) const;
  CHIP_ERROR SkipElement();
  CHIP_ERROR SkipContainerBody(const uint8_t*& p) const;

  const uint8_t* start_ = nullptr;
  const uint8_t* pos_ = nullptr;  // just after the current element's header (before a string's bytes)
  const uint8_t* end_ = nullptr;
  const uint8_t* element_start_ = nullptr;
  uint8_t element_type_ = 0xFF;  // 0xFF: none; 0x18: at the end of the container
  Tag tag_;
  uint64_t value_ = 0;  // integer bits, float bits or string length
  TLVType container_ = kTLVType_NotSpecified;
  bool element_consumed_ = true;  // the current element's value and contents are behind pos_
};

}  // namespace TLV
}  // namespace chip
