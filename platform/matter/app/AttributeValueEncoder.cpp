// The AttributeReportIB around an encoded value.
#include "AttributeValueEncoder.h"

#include "im_messages.h"

namespace chip {
namespace app {

// Opens the anonymous report structure, then its context-1 data structure, and leaves that one
// open in data_ib_ so the caller can write the value under context tag 2. The version goes under
// tag 0 and the path under tag 1, marked as a list item when `list_item` is set.
CHIP_ERROR AttributeValueEncoder::BeginReport(TLV::TLVType& report, bool list_item) {
  ReturnErrorOnFailure(writer_.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, report));
  ReturnErrorOnFailure(writer_.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Structure, data_ib_));
  ReturnErrorOnFailure(writer_.Put(TLV::ContextTag(0), version_));
  return EncodeAttributePath(writer_, TLV::ContextTag(1), path_, list_item);
}

// Closes the containers in the reverse order of BeginReport: first the data structure held in
// data_ib_, then the report.
CHIP_ERROR AttributeValueEncoder::EndReport(TLV::TLVType report) {
  ReturnErrorOnFailure(writer_.EndContainer(data_ib_));
  return writer_.EndContainer(report);
}

// The first report of a split list: the whole attribute as an empty array, with a path that is not
// a list item.
CHIP_ERROR AttributeValueEncoder::EncodeEmptyListReport() {
  TLV::TLVType report;
  TLV::TLVType array;
  ReturnErrorOnFailure(BeginReport(report, false));
  ReturnErrorOnFailure(writer_.StartContainer(TLV::ContextTag(2), TLV::kTLVType_Array, array));
  ReturnErrorOnFailure(writer_.EndContainer(array));
  return EndReport(report);
}

}  // namespace app
}  // namespace chip
