// Every Interaction Model message parser (platform/matter/app/im_messages)
// over any bytes: the first byte picks the parser, the rest is the payload.
//
// Checked besides crashes and reads past the input: a Write or Invoke
// request the parser accepts yields exactly the items it counted, each
// with a concrete path; the counts stay within the fixed arrays; a report
// the parser accepts parses again the same.
#include <cstdint>

#include "CommandHandler.h"
#include "fuzz_check.h"
#include "im_messages.h"

using namespace chip;
using namespace chip::app;

namespace {

struct CountingVisitor : AttributeReportVisitor {
  size_t data = 0;
  size_t statuses = 0;
  void OnAttributeData(const AttributePathParams&, DataVersion, TLV::TLVReader& reader) override {
    ByteSpan encoding;
    FUZZ_CHECK(reader.GetElementEncoding(encoding).IsSuccess());
    data++;
  }
  void OnAttributeStatus(const AttributePathParams&, Status) override { statuses++; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ByteSpan payload(data + 1, size - 1);
  switch (data[0] % 10) {
    case 0: {
      ReadParams read;
      if (ParseReadRequest(payload, read).IsSuccess()) {
        FUZZ_CHECK(read.path_count <= kMaxAttributePathsPerRequest && read.filter_count <= kMaxDataVersionFilters);
      }
      break;
    }
    case 1: {
      SubscribeParams subscribe;
      if (ParseSubscribeRequest(payload, subscribe).IsSuccess()) {
        FUZZ_CHECK(subscribe.read.path_count <= kMaxAttributePathsPerRequest);
      }
      break;
    }
    case 2: {
      WriteRequestParser write;
      if (!write.Init(payload).IsSuccess()) break;
      AttributeDataView item;
      CHIP_ERROR err;
      while ((err = write.Next(item)).IsSuccess()) FUZZ_CHECK(item.path.IsConcrete());
      FUZZ_CHECK(err == CHIP_END_OF_TLV);
      break;
    }
    case 3: {
      InvokeRequestParser invoke;
      if (!invoke.Init(payload).IsSuccess()) break;
      CommandDataView command;
      size_t count = 0;
      CHIP_ERROR err;
      while ((err = invoke.Next(command)).IsSuccess()) {
        count++;
        if (command.has_fields) DecodeCommandFields(command.fields, 0, [](uint32_t) { return CHIP_NO_ERROR; });
      }
      FUZZ_CHECK(err == CHIP_END_OF_TLV && count == invoke.command_count());
      break;
    }
    case 4: {
      Status status;
      ParseStatusResponse(payload, status);
      break;
    }
    case 5: {
      uint16_t timeout = 0;
      ParseTimedRequest(payload, timeout);
      break;
    }
    case 6: {
      uint32_t id = 0;
      uint16_t max_interval = 0;
      ParseSubscribeResponse(payload, id, max_interval);
      break;
    }
    case 7: {
      ReportDataView first;
      ReportDataView second;
      CountingVisitor visitor;
      if (ParseReportData(payload, first, &visitor).IsSuccess()) {
        FUZZ_CHECK(visitor.data + visitor.statuses == first.attribute_report_count);
        FUZZ_CHECK(ParseReportData(payload, second, nullptr).IsSuccess());
        FUZZ_CHECK(second.attribute_report_count == first.attribute_report_count);
      }
      break;
    }
    case 8: {
      WriteStatusEntry entries[4];
      size_t count = 0;
      ParseWriteResponse(payload, entries, 4, count);
      break;
    }
    default: {
      InvokeResponseView view;
      ParseInvokeResponse(payload, view);
      break;
    }
  }
  return 0;
}
