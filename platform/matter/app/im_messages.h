// The Interaction Model's messages (protocol 1) in TLV: parsers of what a
// controller sends and builders of what the device answers, plus parsers of
// the device's own answers for tests and tools.
//
// Every message is an anonymous structure of context-tagged fields; paths
// are lists, the other information blocks structures; unknown fields are
// skipped; tag 0xFF carries the Interaction Model revision (11 and 12 are
// accepted, 12 is sent). A parser checks the whole message before anything
// is taken from it, never reads outside the buffer and refuses malformed
// input with an error (CHIP_ERROR_INVALID_TLV_ELEMENT and friends). Parsed
// views point into the message buffer, which must outlive them.
// Firmware code: fixed-size arrays, no heap.
#pragma once

#include <app/ConcreteAttributePath.h>
#include <lib/core/CHIPError.h>
#include <lib/core/TLV.h>
#include <lib/support/Span.h>
#include <protocols/interaction_model/StatusCode.h>

#include <cstddef>
#include <cstdint>

namespace chip {
namespace app {

using Protocols::InteractionModel::Status;

constexpr uint8_t kInteractionModelRevision = 12;
constexpr uint8_t kOldestInteractionModelRevision = 11;
constexpr uint8_t kRevisionTag = 0xFF;
// The largest payload of one message: the 1232-byte datagram less the
// message and protocol headers and the MIC.
constexpr size_t kMaxPayloadBytes = 1178;

enum class MsgType : uint8_t {
  StatusResponse = 0x01,
  ReadRequest = 0x02,
  SubscribeRequest = 0x03,
  SubscribeResponse = 0x04,
  ReportData = 0x05,
  WriteRequest = 0x06,
  WriteResponse = 0x07,
  InvokeRequest = 0x08,
  InvokeResponse = 0x09,
  TimedRequest = 0x0A,
};

// An attribute path as asked: an absent field is a wildcard.
struct AttributePathParams {
  EndpointId endpoint = 0;
  ClusterId cluster = 0;
  AttributeId attribute = 0;
  bool has_endpoint = false;
  bool has_cluster = false;
  bool has_attribute = false;
  // A list index: only "null" (append one item) is supported, in writes.
  bool has_list_index = false;
  bool list_index_null = false;

  bool IsConcrete() const { return has_endpoint && has_cluster && has_attribute; }
  bool Matches(const ConcreteAttributePath& path) const {
    return (!has_endpoint || endpoint == path.endpoint) && (!has_cluster || cluster == path.cluster) &&
           (!has_attribute || attribute == path.attribute);
  }
};

struct DataVersionFilter {
  EndpointId endpoint = 0;
  ClusterId cluster = 0;
  DataVersion version = 0;
};

constexpr size_t kMaxAttributePathsPerRequest = 16;
constexpr size_t kMaxDataVersionFilters = 16;

// What Read and Subscribe share.
struct ReadParams {
  AttributePathParams paths[kMaxAttributePathsPerRequest];
  size_t path_count = 0;
  DataVersionFilter filters[kMaxDataVersionFilters];
  size_t filter_count = 0;
  bool fabric_filtered = false;
  bool has_event_paths = false;  // events are asked for (this device reports none)
};

// Read: {0 [AttributePathIB], 1 [EventPathIB], 2 [EventFilterIB], 3 isFabricFiltered, 4 [DataVersionFilterIB]}.
// More paths or filters than the arrays hold: CHIP_ERROR_NO_MEMORY.
CHIP_ERROR ParseReadRequest(ByteSpan payload, ReadParams& out);

struct SubscribeParams {
  ReadParams read;
  bool keep_subscriptions = false;
  uint16_t min_interval_floor_s = 0;
  uint16_t max_interval_ceiling_s = 0;
};
// Subscribe: {0 keepSubscriptions, 1 minIntervalFloor, 2 maxIntervalCeiling, 3 [AttributePathIB],
// 4 [EventPathIB], 5 [EventFilterIB], 7 isFabricFiltered, 8 [DataVersionFilterIB]}; fields 1, 2 and
// 7 are required.
CHIP_ERROR ParseSubscribeRequest(ByteSpan payload, SubscribeParams& out);

// One AttributeDataIB {0 dataVersion?, 1 path, 2 data} of a Write.
struct AttributeDataView {
  AttributePathParams path;
  bool has_data_version = false;
  DataVersion data_version = 0;
  TLV::TLVReader data;  // positioned on the data element
};

// Write: {0 suppressResponse, 1 timedRequest, 2 [AttributeDataIB], 3 moreChunkedMessages}.
class WriteRequestParser {
 public:
  CHIP_ERROR Init(ByteSpan payload);
  bool timed() const { return timed_; }
  bool suppress_response() const { return suppress_response_; }
  bool more_chunked() const { return more_chunked_; }
  // CHIP_END_OF_TLV after the last one.
  CHIP_ERROR Next(AttributeDataView& out);

 private:
  TLV::TLVReader list_;
  bool timed_ = false;
  bool suppress_response_ = false;
  bool more_chunked_ = false;
};

// One CommandDataIB {0 CommandPathIB, 1 fields?, 2 commandRef?} of an Invoke.
struct CommandDataView {
  ConcreteCommandPath path;
  bool has_fields = false;
  TLV::TLVReader fields;  // positioned on the fields structure
  bool has_ref = false;
  uint16_t ref = 0;
};

// Invoke: {0 suppressResponse, 1 timedRequest, 2 [CommandDataIB]}. Every command path is concrete.
class InvokeRequestParser {
 public:
  CHIP_ERROR Init(ByteSpan payload);
  bool timed() const { return timed_; }
  bool suppress_response() const { return suppress_response_; }
  size_t command_count() const { return command_count_; }
  CHIP_ERROR Next(CommandDataView& out);

 private:
  TLV::TLVReader list_;
  bool timed_ = false;
  bool suppress_response_ = false;
  size_t command_count_ = 0;
};

// StatusResponse {0 status} and TimedRequest {0 timeout ms}.
CHIP_ERROR ParseStatusResponse(ByteSpan payload, Status& status);
CHIP_ERROR ParseTimedRequest(ByteSpan payload, uint16_t& timeout_ms);
// SubscribeResponse {0 subscriptionId, 2 maxInterval s}.
CHIP_ERROR ParseSubscribeResponse(ByteSpan payload, uint32_t& subscription_id, uint16_t& max_interval_s);

// Builders: each writes one whole message into `out` and shrinks it to the
// bytes written; CHIP_ERROR_BUFFER_TOO_SMALL when it does not fit.
CHIP_ERROR BuildStatusResponse(Status status, MutableByteSpan& out);
CHIP_ERROR BuildTimedRequest(uint16_t timeout_ms, MutableByteSpan& out);
CHIP_ERROR BuildSubscribeResponse(uint32_t subscription_id, uint16_t max_interval_s, MutableByteSpan& out);

// Paths and statuses as the builders of the engine write them.
CHIP_ERROR EncodeAttributePath(TLV::TLVWriter& writer, TLV::Tag tag, const ConcreteAttributePath& path,
                               bool list_index_null = false);
CHIP_ERROR EncodeCommandPath(TLV::TLVWriter& writer, TLV::Tag tag, const ConcreteCommandPath& path);
CHIP_ERROR EncodeStatusIB(TLV::TLVWriter& writer, TLV::Tag tag, Status status);
CHIP_ERROR ParseAttributePath(TLV::TLVReader& reader, AttributePathParams& out);
CHIP_ERROR ParseCommandPath(TLV::TLVReader& reader, ConcreteCommandPath& out);
CHIP_ERROR ParseStatusIB(TLV::TLVReader& reader, Status& status);

// ReportData {0 subscriptionId?, 1 [AttributeReportIB], 2 [EventReportIB], 3 moreChunked,
// 4 suppressResponse}, built in three steps: Begin writes the head,
// reports() takes AttributeReportIBs (anonymous structures) within the
// room left for the tail, Finish writes the tail. A report that does not
// fit leaves reports() failing with CHIP_ERROR_BUFFER_TOO_SMALL or
// CHIP_ERROR_NO_MEMORY; the caller rolls it back (a copy of the writer taken
// before it) and ends the chunk. Without any report the message has no
// AttributeReports field at all.
class ReportDataBuilder {
 public:
  CHIP_ERROR Begin(MutableByteSpan buffer, const uint32_t* subscription_id);
  TLV::TLVWriter& reports() { return reports_; }
  CHIP_ERROR Finish(bool more_chunked, bool suppress_response, size_t& length);

 private:
  MutableByteSpan buffer_;
  size_t head_without_list_ = 0;
  size_t head_ = 0;
  TLV::TLVWriter reports_;
};

// An AttributeReportIB as the device writes it: data {0 {0 dataVersion, 1 path, 2 data}} or a
// status {1 {0 path, 1 StatusIB}}.
CHIP_ERROR EncodeAttributeStatusReport(TLV::TLVWriter& writer, const ConcreteAttributePath& path, Status status);

// ReportData as a controller reads it. For each AttributeReportIB the
// visitor gets the path, and either the status or the data version and
// a reader on the data.
struct ReportDataView {
  bool has_subscription_id = false;
  uint32_t subscription_id = 0;
  bool more_chunked = false;
  bool suppress_response = false;
  size_t attribute_report_count = 0;
};
class AttributeReportVisitor {
 public:
  virtual ~AttributeReportVisitor() = default;
  virtual void OnAttributeData(const AttributePathParams& path, DataVersion version, TLV::TLVReader& data) = 0;
  virtual void OnAttributeStatus(const AttributePathParams& path, Status status) = 0;
};
CHIP_ERROR ParseReportData(ByteSpan payload, ReportDataView& out, AttributeReportVisitor* visitor);

// WriteResponse {0 [AttributeStatusIB {0 path, 1 StatusIB}]}: begun, one
// status per written path, finished.
class WriteResponseBuilder {
 public:
  CHIP_ERROR Begin(MutableByteSpan buffer);
  CHIP_ERROR AddStatus(const ConcreteAttributePath& path, Status status);
  CHIP_ERROR Finish(size_t& length);

 private:
  TLV::TLVWriter writer_;
  TLV::TLVType message_ = TLV::kTLVType_NotSpecified;
  TLV::TLVType list_ = TLV::kTLVType_NotSpecified;
};
// The statuses of a WriteResponse in order, up to `capacity`.
struct WriteStatusEntry {
  AttributePathParams path;
  Status status = Status::Success;
};
CHIP_ERROR ParseWriteResponse(ByteSpan payload, WriteStatusEntry* entries, size_t capacity, size_t& count);

// InvokeResponse {0 suppressResponse, 1 [InvokeResponseIB], 2 moreChunked?}; each InvokeResponseIB
// is {0 CommandDataIB {0 path, 1 fields}} or {1 CommandStatusIB {0 path, 1 StatusIB}}.
class InvokeResponseBuilder {
 public:
  CHIP_ERROR Begin(MutableByteSpan buffer);
  CHIP_ERROR AddStatus(const ConcreteCommandPath& path, Status status);
  // Opens a response command's fields structure; the caller writes its
  // context-tagged fields into writer() and calls EndCommandData.
  CHIP_ERROR BeginCommandData(const ConcreteCommandPath& response_path);
  CHIP_ERROR EndCommandData();
  TLV::TLVWriter& writer() { return writer_; }
  CHIP_ERROR Finish(size_t& length);

 private:
  TLV::TLVWriter writer_;
  TLV::TLVType message_ = TLV::kTLVType_NotSpecified;
  TLV::TLVType list_ = TLV::kTLVType_NotSpecified;
  TLV::TLVType ib_ = TLV::kTLVType_NotSpecified;
  TLV::TLVType data_ = TLV::kTLVType_NotSpecified;
  TLV::TLVType fields_ = TLV::kTLVType_NotSpecified;
};
// An InvokeResponse's first InvokeResponseIB: its path, and either its
// status or a reader on the response's fields.
struct InvokeResponseView {
  ConcreteCommandPath path;
  bool is_status = false;
  Status status = Status::Success;
  TLV::TLVReader fields;
  size_t response_count = 0;
};
CHIP_ERROR ParseInvokeResponse(ByteSpan payload, InvokeResponseView& out);

}  // namespace app
}  // namespace chip
