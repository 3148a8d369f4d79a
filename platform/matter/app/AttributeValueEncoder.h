// What a cluster server writes an attribute's value with when the engine
// reads it: the encoder wraps the value in its AttributeReportIB
// ({1 {0 dataVersion, 1 path, 2 data}}) inside the ReportData being built.
//
// A list goes whole when it fits; when it does not fit even an empty chunk,
// the engine asks again in "split" mode: an empty list first, then one
// AttributeReportIB per item with list index null, as many as fit; the
// encoder remembers the next item for the next chunk. A server therefore
// encodes its list items in the same order every time.
//
// Context: the Matter thread, during the engine's read; the encoder lives
// for one call of AttributeAccessInterface::Read.
#pragma once

#include <access/AccessControl.h>
#include <app/ConcreteAttributePath.h>
#include <lib/core/CHIPError.h>
#include <lib/core/TLV.h>
#include <lib/support/CodeUtils.h>
#include <lib/support/Span.h>

#include <cstdint>
#include <type_traits>

namespace chip {
namespace app {

// Writes one value under `tag`: integers, bool, CharSpan, ByteSpan.
template <typename T>
CHIP_ERROR EncodeValue(TLV::TLVWriter& writer, TLV::Tag tag, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return writer.PutBoolean(tag, value);
  } else if constexpr (std::is_enum_v<T>) {
    return writer.Put(tag, static_cast<std::underlying_type_t<T>>(value));
  } else {
    return writer.Put(tag, value);
  }
}

class AttributeValueEncoder {
 public:
  // Where a list stands between chunks.
  struct ListProgress {
    bool split = false;        // items go one report each
    bool header_sent = false;  // the empty list has gone
    uint16_t next_item = 0;    // the first item not yet sent
  };

  AttributeValueEncoder(TLV::TLVWriter& writer, const ConcreteAttributePath& path, DataVersion version,
                        const Access::SubjectDescriptor& subject, bool fabric_filtered, ListProgress& progress)
      : writer_(writer), path_(path), version_(version), subject_(subject), fabric_filtered_(fabric_filtered),
        progress_(progress) {}

  // The accessing fabric (0 on a PASE session before AddNOC), and whether
  // fabric-scoped lists are limited to its entries.
  FabricIndex AccessingFabricIndex() const { return subject_.fabric_index; }
  bool IsFabricFiltered() const { return fabric_filtered_; }
  const Access::SubjectDescriptor& GetSubjectDescriptor() const { return subject_; }

  template <typename T>
  CHIP_ERROR Encode(const T& value) {
    return EncodeWith([&](TLV::TLVWriter& writer, TLV::Tag tag) { return EncodeValue(writer, tag, value); });
  }
  CHIP_ERROR EncodeNull() {
    return EncodeWith([](TLV::TLVWriter& writer, TLV::Tag tag) { return writer.PutNull(tag); });
  }
  // `write(writer, tag)` writes the one value (a structure, for instance).
  template <typename F>
  CHIP_ERROR EncodeWith(F write) {
    tried_ = true;
    TLV::TLVType report;
    ReturnErrorOnFailure(BeginReport(report, false));
    ReturnErrorOnFailure(write(writer_, TLV::ContextTag(2)));
    return EndReport(report);
  }

  class ListEncoder {
   public:
    template <typename T>
    CHIP_ERROR Encode(const T& item) {
      return EncodeWith([&](TLV::TLVWriter& writer, TLV::Tag tag) { return EncodeValue(writer, tag, item); });
    }
    // `write(writer, tag)` writes one item.
    template <typename F>
    CHIP_ERROR EncodeWith(F write) {
      const uint16_t index = index_++;
      if (!owner_.progress_.split) return write(owner_.writer_, TLV::AnonymousTag());
      if (index < owner_.progress_.next_item) return CHIP_NO_ERROR;  // sent in an earlier chunk
      TLV::TLVWriter checkpoint = owner_.writer_;
      TLV::TLVType report;
      CHIP_ERROR err = owner_.BeginReport(report, true);
      if (err.IsSuccess()) err = write(owner_.writer_, TLV::ContextTag(2));
      if (err.IsSuccess()) err = owner_.EndReport(report);
      if (!err.IsSuccess()) {
        owner_.writer_ = checkpoint;
        return err;
      }
      owner_.progress_.next_item = static_cast<uint16_t>(index + 1);
      return CHIP_NO_ERROR;
    }

   private:
    friend class AttributeValueEncoder;
    explicit ListEncoder(AttributeValueEncoder& owner) : owner_(owner) {}
    AttributeValueEncoder& owner_;
    uint16_t index_ = 0;
  };

  // Calls `items(ListEncoder&)`, which encodes every item and returns the
  // first error of them.
  template <typename F>
  CHIP_ERROR EncodeList(F items) {
    tried_ = true;
    ListEncoder list(*this);
    if (progress_.split) {
      if (!progress_.header_sent) {
        ReturnErrorOnFailure(EncodeEmptyListReport());
        progress_.header_sent = true;
      }
      return items(list);
    }
    TLV::TLVType report;
    TLV::TLVType array;
    ReturnErrorOnFailure(BeginReport(report, false));
    ReturnErrorOnFailure(writer_.StartContainer(TLV::ContextTag(2), TLV::kTLVType_Array, array));
    ReturnErrorOnFailure(items(list));
    ReturnErrorOnFailure(writer_.EndContainer(array));
    return EndReport(report);
  }
  CHIP_ERROR EncodeEmptyList() {
    return EncodeList([](ListEncoder&) { return CHIP_NO_ERROR; });
  }

  // Whether the server encoded anything (false: the engine falls back to
  // the attribute store).
  bool TriedEncode() const { return tried_; }

 private:
  CHIP_ERROR BeginReport(TLV::TLVType& report, bool list_item);
  CHIP_ERROR EndReport(TLV::TLVType report);
  CHIP_ERROR EncodeEmptyListReport();

  TLV::TLVWriter& writer_;
  ConcreteAttributePath path_;
  DataVersion version_;
  const Access::SubjectDescriptor& subject_;
  bool fabric_filtered_;
  ListProgress& progress_;
  bool tried_ = false;
  TLV::TLVType data_ib_ = TLV::kTLVType_NotSpecified;
};

}  // namespace app
}  // namespace chip
