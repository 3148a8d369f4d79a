// Parsers and builders of the Interaction Model's messages.
#include "im_messages.h"

#include <lib/support/CodeUtils.h>

namespace chip {
namespace app {
namespace {

using TLV::AnonymousTag;
using TLV::ContextTag;
using TLV::TLVReader;
using TLV::TLVType;
using TLV::TLVWriter;

// Calls on_field(tag number) for each element of the container the reader
// is on, which must all carry context tags; then leaves the container.
template <typename F>
CHIP_ERROR ForEachField(TLVReader& reader, F on_field) {
  // Entering moves the reader inside the container; each Next() steps to the following field,
  // skipping whatever the callback left unread, and returns CHIP_END_OF_TLV at the container's
  // end.
  TLVType outer;
  ReturnErrorOnFailure(reader.EnterContainer(outer));
  CHIP_ERROR err;
  while ((err = reader.Next()) == CHIP_NO_ERROR) {
    // One field with a non-context tag fails the whole container, not just that field.
    VerifyOrReturnError(TLV::IsContextTag(reader.GetTag()), CHIP_ERROR_INVALID_TLV_TAG);
    ReturnErrorOnFailure(on_field(static_cast<uint8_t>(TLV::TagNumFromTag(reader.GetTag()))));
  }
  // Any error from Next() other than the end marker is passed up; only a clean end reaches
  // ExitContainer, which leaves the reader on the container for the caller's next step.
  VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
  return reader.ExitContainer(outer);
}

// Calls on_item() for each anonymous element of type `type` in the array
// the reader is on.
template <typename F>
CHIP_ERROR ForEachItem(TLVReader& reader, TLVType type, F on_item) {
  // Unlike ForEachField, the container type is checked: a structure or list where an array belongs
  // gives CHIP_ERROR_WRONG_TLV_TYPE. An empty array calls on_item zero times.
  VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
  TLVType outer;
  ReturnErrorOnFailure(reader.EnterContainer(outer));
  CHIP_ERROR err;
  while ((err = reader.Next()) == CHIP_NO_ERROR) {
    VerifyOrReturnError(reader.GetTag() == AnonymousTag(), CHIP_ERROR_INVALID_TLV_TAG);
    VerifyOrReturnError(reader.GetType() == type, CHIP_ERROR_WRONG_TLV_TYPE);
    ReturnErrorOnFailure(on_item());
  }
  VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
  return reader.ExitContainer(outer);
}

// The revision must fit one unsigned byte and lie between the oldest and current supported
// revisions, inclusive.
CHIP_ERROR CheckRevision(TLVReader& reader) {
  uint8_t revision = 0;
  ReturnErrorOnFailure(reader.Get(revision));
  VerifyOrReturnError(revision >= kOldestInteractionModelRevision && revision <= kInteractionModelRevision,
                      CHIP_ERROR_INVALID_ARGUMENT);
  return CHIP_NO_ERROR;
}

// The message's top-level structure, field by field (the revision tag
// checked here), and nothing after it. `reader` stays usable by on_field.
template <typename F>
CHIP_ERROR ForEachMessageField(TLVReader& reader, ByteSpan payload, F on_field) {
  reader.Init(payload);
  // The payload must begin with an anonymous structure; anything else fails here.
  ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, AnonymousTag()));
  ReturnErrorOnFailure(ForEachField(reader, [&](uint8_t tag) -> CHIP_ERROR {
    // The revision field is optional: a message without it passes, but one present and out of
    // range fails the whole parse.
    if (tag == kRevisionTag) return CheckRevision(reader);
    return on_field(tag);
  }));
  // After the structure the payload must end: a second top-level element gives
  // CHIP_ERROR_UNEXPECTED_TLV_ELEMENT.
  CHIP_ERROR err = reader.Next();
  return err == CHIP_END_OF_TLV ? CHIP_NO_ERROR : CHIP_ERROR_UNEXPECTED_TLV_ELEMENT;
}

CHIP_ERROR ParseClusterPath(TLVReader& reader, DataVersionFilter& out) {
  VerifyOrReturnError(reader.GetType() == TLV::kTLVType_List, CHIP_ERROR_WRONG_TLV_TYPE);
  bool has_endpoint = false;
  bool has_cluster = false;
  ReturnErrorOnFailure(ForEachField(reader, [&](uint8_t tag) -> CHIP_ERROR {
    switch (tag) {
      // The node field is read only to check its type; the filter keeps no node.
      case 0: {
        NodeId node;
        return reader.Get(node);
      }
      case 1: has_endpoint = true; return reader.Get(out.endpoint);
      case 2: has_cluster = true; return reader.Get(out.cluster);
      default: return CHIP_NO_ERROR;
    }
  }));
  // Endpoint and cluster are both required; a path with only one of them is rejected.
  return has_endpoint && has_cluster ? CHIP_NO_ERROR : CHIP_ERROR_UNEXPECTED_TLV_ELEMENT;
}

CHIP_ERROR ParseDataVersionFilters(TLVReader& reader, ReadParams& out) {
  return ForEachItem(reader, TLV::kTLVType_Structure, [&]() -> CHIP_ERROR {
    // The capacity check runs before each filter is parsed, so a request holding one filter more
    // than kMaxDataVersionFilters fails as a whole with CHIP_ERROR_NO_MEMORY.
    VerifyOrReturnError(out.filter_count < kMaxDataVersionFilters, CHIP_ERROR_NO_MEMORY);
    DataVersionFilter filter;
    bool has_path = false;
    bool has_version = false;
    ReturnErrorOnFailure(ForEachField(reader, [&](uint8_t tag) -> CHIP_ERROR {
      if (tag == 0) {
        has_path = true;
        return ParseClusterPath(reader, filter);
      }
      if (tag == 1) {
        has_version = true;
        return reader.Get(filter.version);
      }
      return CHIP_NO_ERROR;
    }));
    // A filter is stored only when both its path and its version were present.
    VerifyOrReturnError(has_path && has_version, CHIP_ERROR_UNEXPECTED_TLV_ELEMENT);
    out.filters[out.filter_count++] = filter;
    return CHIP_NO_ERROR;
  });
}

CHIP_ERROR ParseAttributePaths(TLVReader& reader, ReadParams& out) {
  return ForEachItem(reader, TLV::kTLVType_List, [&]() -> CHIP_ERROR {
    // As with filters, one path past kMaxAttributePathsPerRequest fails the whole request rather
    // than being dropped.
    VerifyOrReturnError(out.path_count < kMaxAttributePathsPerRequest, CHIP_ERROR_NO_MEMORY);
    AttributePathParams path;
    ReturnErrorOnFailure(ParseAttributePath(reader, path));
    // A read names whole attributes: a list index has no place here.
    VerifyOrReturnError(!path.has_list_index, CHIP_ERROR_INVALID_ARGUMENT);
    out.paths[out.path_count++] = path;
    return CHIP_NO_ERROR;
  });
}

// The event paths and filters are checked for form only: this device has no
// events to report.
CHIP_ERROR SkipItems(TLVReader& reader, TLVType type) {
  // Each item must itself be a container whose fields all carry context tags; the field values are
  // skipped unread.
  return ForEachItem(reader, type, [&]() { return ForEachField(reader, [](uint8_t) { return CHIP_NO_ERROR; }); });
}

// Fields shared by Read (tags 0..4) and Subscribe (3, 4, 5, 7, 8).
struct ReadTags {
  // Each member holds the context tag number of that field in the message being parsed.
  uint8_t attributes, events, event_filters, fabric_filtered, version_filters;
};

// A tag matching no member is accepted and ignored, so the Subscribe parser can handle its own
// tags first and pass the rest here.
CHIP_ERROR ParseReadField(TLVReader& reader, uint8_t tag, const ReadTags& tags, ReadParams& out,
                          bool& has_fabric_filtered) {
  if (tag == tags.attributes) return ParseAttributePaths(reader, out);
  if (tag == tags.events) {
    ReturnErrorOnFailure(SkipItems(reader, TLV::kTLVType_List));
    // Event paths are only recorded as present, so the caller can tell that a request asked for
    // events.
    out.has_event_paths = true;
    return CHIP_NO_ERROR;
  }
  if (tag == tags.event_filters) return SkipItems(reader, TLV::kTLVType_Structure);
  // FabricFiltered is the one field both Read and Subscribe require; the flag reports back that it
  // came.
  if (tag == tags.fabric_filtered) {
    has_fabric_filtered = true;
    return reader.Get(out.fabric_filtered);
  }
  if (tag == tags.version_filters) return ParseDataVersionFilters(reader, out);
  return CHIP_NO_ERROR;
}

// One field {tag: unsigned} message.
template <typename T>
CHIP_ERROR ParseSingleField(ByteSpan payload, uint8_t wanted, T& value) {
  TLVReader reader;
  bool found = false;
  // If the wanted tag appears twice, the later value overwrites the earlier one.
  ReturnErrorOnFailure(ForEachMessageField(reader, payload, [&](uint8_t tag) -> CHIP_ERROR {
    if (tag != wanted) return CHIP_NO_ERROR;
    found = true;
    return reader.Get(value);
  }));
  return found ? CHIP_NO_ERROR : CHIP_ERROR_UNEXPECTED_TLV_ELEMENT;
}

CHIP_ERROR StartMessage(TLVWriter& writer, MutableByteSpan buffer, TLVType& outer) {
  writer.Init(buffer);
  return writer.StartContainer(AnonymousTag(), TLV::kTLVType_Structure, outer);
}

// The revision is written as the last field before the structure closes; Finalize then completes
// the writer's output.
CHIP_ERROR EndMessage(TLVWriter& writer, TLVType outer) {
  ReturnErrorOnFailure(writer.Put(ContextTag(kRevisionTag), kInteractionModelRevision));
  ReturnErrorOnFailure(writer.EndContainer(outer));
  return writer.Finalize();
}

// A TLV error from a builder: the buffer was too small.
CHIP_ERROR AsBufferError(CHIP_ERROR err) { return err.IsSuccess() ? err : CHIP_ERROR_BUFFER_TOO_SMALL; }

}  // namespace

CHIP_ERROR ParseAttributePath(TLVReader& reader, AttributePathParams& out) {
  VerifyOrReturnError(reader.GetType() == TLV::kTLVType_List, CHIP_ERROR_WRONG_TLV_TYPE);
  // Resetting out first means the has_* flags describe only this path, not one parsed earlier into
  // the same object.
  out = AttributePathParams();
  return ForEachField(reader, [&](uint8_t tag) -> CHIP_ERROR {
    switch (tag) {
      // Tags 0, 1 and 6 are read only to check their types; their values are dropped.
      case 0: {
        bool compression;
        return reader.Get(compression);
      }
      case 1: {
        NodeId node;
        return reader.Get(node);
      }
      case 2: out.has_endpoint = true; return reader.Get(out.endpoint);
      case 3: out.has_cluster = true; return reader.Get(out.cluster);
      case 4: out.has_attribute = true; return reader.Get(out.attribute);
      case 5: {
        out.has_list_index = true;
        // A null list index sets list_index_null; a numeric index is checked as an unsigned 16-bit
        // value and dropped, so only its presence is kept.
        if (reader.GetType() == TLV::kTLVType_Null) {
          out.list_index_null = true;
          return CHIP_NO_ERROR;
        }
        uint16_t index;
        return reader.Get(index);
      }
      case 6: {
        uint32_t flags;
        return reader.Get(flags);
      }
      default: return CHIP_NO_ERROR;
    }
  });
}

CHIP_ERROR ParseCommandPath(TLVReader& reader, ConcreteCommandPath& out) {
  VerifyOrReturnError(reader.GetType() == TLV::kTLVType_List, CHIP_ERROR_WRONG_TLV_TYPE);
  // Bits 1, 2 and 4 record endpoint, cluster and command; all three are required, so seen must
  // equal 7.
  uint8_t seen = 0;
  ReturnErrorOnFailure(ForEachField(reader, [&](uint8_t tag) -> CHIP_ERROR {
    switch (tag) {
      case 0: seen |= 1; return reader.Get(out.endpoint);
      case 1: seen |= 2; return reader.Get(out.cluster);
      case 2: seen |= 4; return reader.Get(out.command);
      default: return CHIP_NO_ERROR;
    }
  }));
  return seen == 7 ? CHIP_NO_ERROR : CHIP_ERROR_UNEXPECTED_TLV_ELEMENT;
}

CHIP_ERROR ParseStatusIB(TLVReader& reader, Status& status) {
  VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
  bool found = false;
  ReturnErrorOnFailure(ForEachField(reader, [&](uint8_t tag) -> CHIP_ERROR {
    if (tag == 0) {
      uint8_t code;
      ReturnErrorOnFailure(reader.Get(code));
      // The code is cast to Status as received; the cluster status at tag 1 is read to check its
      // type and dropped.
      status = static_cast<Status>(code);
      found = true;
    } else if (tag == 1) {
      uint8_t cluster_status;
      return reader.Get(cluster_status);
    }
    return CHIP_NO_ERROR;
  }));
  return found ? CHIP_NO_ERROR : CHIP_ERROR_UNEXPECTED_TLV_ELEMENT;
}

CHIP_ERROR ParseReadRequest(ByteSpan payload, ReadParams& out) {
  out = ReadParams();
  TLVReader reader;
  bool has_fabric_filtered = false;
  // Read uses tags 0 to 4 for the five shared fields, in ReadTags member order.
  const ReadTags tags{0, 1, 2, 3, 4};
  ReturnErrorOnFailure(ForEachMessageField(reader, payload, [&](uint8_t tag) {
    return ParseReadField(reader, tag, tags, out, has_fabric_filtered);
  }));
  // A Read without FabricFiltered is rejected even when everything else parsed.
  return has_fabric_filtered ? CHIP_NO_ERROR : CHIP_ERROR_UNEXPECTED_TLV_ELEMENT;
}

CHIP_ERROR ParseSubscribeRequest(ByteSpan payload, SubscribeParams& out) {
  out = SubscribeParams();
  TLVReader reader;
  bool has_fabric_filtered = false;
  uint8_t seen = 0;
  const ReadTags tags{3, 4, 5, 7, 8};
  ReturnErrorOnFailure(ForEachMessageField(reader, payload, [&](uint8_t tag) -> CHIP_ERROR {
    switch (tag) {
      // KeepSubscriptions is optional; MinIntervalFloor and MaxIntervalCeiling set bits 1 and 2 of
      // seen, and both, together with FabricFiltered, are required.
      case 0: return reader.Get(out.keep_subscriptions);
      case 1: seen |= 1; return reader.Get(out.min_interval_floor_s);
      case 2: seen |= 2; return reader.Get(out.max_interval_ceiling_s);
      default: return ParseReadField(reader, tag, tags, out.read, has_fabric_filtered);
    }
  }));
  return seen == 3 && has_fabric_filtered ? CHIP_NO_ERROR : CHIP_ERROR_UNEXPECTED_TLV_ELEMENT;
}

namespace {

CHIP_ERROR ParseAttributeData(TLVReader& reader, AttributeDataView& out) {
  out = AttributeDataView();
  uint8_t seen = 0;
  ReturnErrorOnFailure(ForEachField(reader, [&](uint8_t tag) -> CHIP_ERROR {
    switch (tag) {
      case 0: out.has_data_version = true; return reader.Get(out.data_version);
      case 1: seen |= 1; return ParseAttributePath(reader, out.path);
      // The data is kept as a copy of the reader positioned on the value, so it refers into
      // payload and is decoded later by whoever applies the write.
      case 2: seen |= 2; out.data = reader; return CHIP_NO_ERROR;
      default: return CHIP_NO_ERROR;
    }
  }));
  // A write names one attribute of one cluster instance.
  return seen == 3 && out.path.IsConcrete() ? CHIP_NO_ERROR : CHIP_ERROR_UNEXPECTED_TLV_ELEMENT;
}

CHIP_ERROR ParseCommandData(TLVReader& reader, CommandDataView& out) {
  out = CommandDataView();
  bool has_path = false;
  ReturnErrorOnFailure(ForEachField(reader, [&](uint8_t tag) -> CHIP_ERROR {
    switch (tag) {
      case 0: has_path = true; return ParseCommandPath(reader, out.path);
      case 1:
        // CommandFields must be a structure but may be absent, which has_fields reports; the
        // reader copy stays on the structure for the command handler to enter.
        VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
        out.has_fields = true;
        out.fields = reader;
        return CHIP_NO_ERROR;
      case 2: out.has_ref = true; return reader.Get(out.ref);
      default: return CHIP_NO_ERROR;
    }
  }));
  return has_path ? CHIP_NO_ERROR : CHIP_ERROR_UNEXPECTED_TLV_ELEMENT;
}

// Walks every item of the list once (checking it) and keeps a reader on
// the list for Next().
template <typename View, typename ParseItem>
CHIP_ERROR CheckItems(TLVReader& reader, TLVReader& list, size_t& count, ParseItem parse) {
  // The copy is taken while reader is still on the array element, before ForEachItem enters it, so
  // list later starts from the array itself.
  list = reader;
  count = 0;
  // Every item is fully parsed once here, so a malformed item fails Init rather than a later
  // Next(); each parsed view is discarded and only count survives.
  return ForEachItem(reader, TLV::kTLVType_Structure, [&]() -> CHIP_ERROR {
    View view;
    count++;
    return parse(reader, view);
  });
}

template <typename View, typename ParseItem>
CHIP_ERROR NextItem(TLVReader& list, bool& entered, View& out, ParseItem parse) {
  if (!entered) {
    TLVType outer;
    ReturnErrorOnFailure(list.EnterContainer(outer));
    entered = true;
  }
  // Past the last item Next() returns CHIP_END_OF_TLV, which reaches the caller as the end of the
  // list.
  ReturnErrorOnFailure(list.Next());
  return parse(list, out);
}

}  // namespace

CHIP_ERROR WriteRequestParser::Init(ByteSpan payload) {
  TLVReader reader;
  bool has_list = false;
  size_t count = 0;
  ReturnErrorOnFailure(ForEachMessageField(reader, payload, [&](uint8_t tag) -> CHIP_ERROR {
    switch (tag) {
      case 0: return reader.Get(suppress_response_);
      case 1: return reader.Get(timed_);
      // The write parser keeps no item count; count only satisfies CheckItems. The list field at
      // tag 2 is required.
      case 2: has_list = true; return CheckItems<AttributeDataView>(reader, list_, count, ParseAttributeData);
      case 3: return reader.Get(more_chunked_);
      default: return CHIP_NO_ERROR;
    }
  }));
  return has_list ? CHIP_NO_ERROR : CHIP_ERROR_UNEXPECTED_TLV_ELEMENT;
}

CHIP_ERROR WriteRequestParser::Next(AttributeDataView& out) {
  // The container type shows whether list_ was entered: before the first call it is the message
  // structure holding the array, after EnterContainer it is the array. Example: the first call
  // enters and returns item 0; the second sees Array and only steps on.
  bool entered = list_.GetContainerType() == TLV::kTLVType_Array;
  return NextItem(list_, entered, out, ParseAttributeData);
}

CHIP_ERROR InvokeRequestParser::Init(ByteSpan payload) {
  TLVReader reader;
  bool has_list = false;
  ReturnErrorOnFailure(ForEachMessageField(reader, payload, [&](uint8_t tag) -> CHIP_ERROR {
    switch (tag) {
      case 0: return reader.Get(suppress_response_);
      case 1: return reader.Get(timed_);
      // Unlike the write parser, the item count is kept, in command_count_.
      case 2: has_list = true; return CheckItems<CommandDataView>(reader, list_, command_count_, ParseCommandData);
      default: return CHIP_NO_ERROR;
    }
  }));
  return has_list ? CHIP_NO_ERROR : CHIP_ERROR_UNEXPECTED_TLV_ELEMENT;
}

CHIP_ERROR InvokeRequestParser::Next(CommandDataView& out) {
  bool entered = list_.GetContainerType() == TLV::kTLVType_Array;
  return NextItem(list_, entered, out, ParseCommandData);
}

CHIP_ERROR ParseStatusResponse(ByteSpan payload, Status& status) {
  uint8_t code = 0;
  ReturnErrorOnFailure(ParseSingleField(payload, 0, code));
  status = static_cast<Status>(code);
  return CHIP_NO_ERROR;
}

CHIP_ERROR ParseTimedRequest(ByteSpan payload, uint16_t& timeout_ms) { return ParseSingleField(payload, 0, timeout_ms); }

CHIP_ERROR ParseSubscribeResponse(ByteSpan payload, uint32_t& subscription_id, uint16_t& max_interval_s) {
  // The payload is parsed twice, once per field; both SubscriptionId at tag 0 and MaxInterval at
  // tag 2 are required.
  ReturnErrorOnFailure(ParseSingleField(payload, 0, subscription_id));
  return ParseSingleField(payload, 2, max_interval_s);
}

// out is shortened to the encoded length only on success; on failure it keeps its size and the
// error comes back as CHIP_ERROR_BUFFER_TOO_SMALL, whatever its cause.
CHIP_ERROR BuildStatusResponse(Status status, MutableByteSpan& out) {
  TLVWriter writer;
  TLVType outer;
  CHIP_ERROR err = StartMessage(writer, out, outer);
  if (err.IsSuccess()) err = writer.Put(ContextTag(0), static_cast<uint8_t>(status));
  if (err.IsSuccess()) err = EndMessage(writer, outer);
  if (err.IsSuccess()) out.reduce_size(writer.GetLengthWritten());
  return AsBufferError(err);
}

CHIP_ERROR BuildTimedRequest(uint16_t timeout_ms, MutableByteSpan& out) {
  TLVWriter writer;
  TLVType outer;
  CHIP_ERROR err = StartMessage(writer, out, outer);
  if (err.IsSuccess()) err = writer.Put(ContextTag(0), timeout_ms);
  if (err.IsSuccess()) err = EndMessage(writer, outer);
  if (err.IsSuccess()) out.reduce_size(writer.GetLengthWritten());
  return AsBufferError(err);
}

CHIP_ERROR BuildSubscribeResponse(uint32_t subscription_id, uint16_t max_interval_s, MutableByteSpan& out) {
  TLVWriter writer;
  TLVType outer;
  CHIP_ERROR err = StartMessage(writer, out, outer);
  if (err.IsSuccess()) err = writer.Put(ContextTag(0), subscription_id);
  if (err.IsSuccess()) err = writer.Put(ContextTag(2), max_interval_s);
  if (err.IsSuccess()) err = EndMessage(writer, outer);
  if (err.IsSuccess()) out.reduce_size(writer.GetLengthWritten());
  return AsBufferError(err);
}

// Only endpoint, cluster and attribute are written; tag 5 goes out as null only when
// list_index_null is set.
CHIP_ERROR EncodeAttributePath(TLVWriter& writer, TLV::Tag tag, const ConcreteAttributePath& path,
                               bool list_index_null) {
  TLVType outer;
  ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_List, outer));
  ReturnErrorOnFailure(writer.Put(ContextTag(2), path.endpoint));
  ReturnErrorOnFailure(writer.Put(ContextTag(3), path.cluster));
  ReturnErrorOnFailure(writer.Put(ContextTag(4), path.attribute));
  if (list_index_null) ReturnErrorOnFailure(writer.PutNull(ContextTag(5)));
  return writer.EndContainer(outer);
}

CHIP_ERROR EncodeCommandPath(TLVWriter& writer, TLV::Tag tag, const ConcreteCommandPath& path) {
  TLVType outer;
  ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_List, outer));
  ReturnErrorOnFailure(writer.Put(ContextTag(0), path.endpoint));
  ReturnErrorOnFailure(writer.Put(ContextTag(1), path.cluster));
  ReturnErrorOnFailure(writer.Put(ContextTag(2), path.command));
  return writer.EndContainer(outer);
}

CHIP_ERROR EncodeStatusIB(TLVWriter& writer, TLV::Tag tag, Status status) {
  TLVType outer;
  ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
  ReturnErrorOnFailure(writer.Put(ContextTag(0), static_cast<uint8_t>(status)));
  return writer.EndContainer(outer);
}

CHIP_ERROR EncodeAttributeStatusReport(TLVWriter& writer, const ConcreteAttributePath& path, Status status) {
  TLVType report;
  TLVType ib;
  // Nesting: an anonymous report structure holding the status IB at tag 0, which holds the path at
  // 0 and the status at 1.
  ReturnErrorOnFailure(writer.StartContainer(AnonymousTag(), TLV::kTLVType_Structure, report));
  ReturnErrorOnFailure(writer.StartContainer(ContextTag(0), TLV::kTLVType_Structure, ib));
  ReturnErrorOnFailure(EncodeAttributePath(writer, ContextTag(0), path));
  ReturnErrorOnFailure(EncodeStatusIB(writer, ContextTag(1), status));
  ReturnErrorOnFailure(writer.EndContainer(ib));
  return writer.EndContainer(report);
}

// The tail: end of AttributeReports (1), moreChunked (3), suppressResponse
// (4), the revision, end of message.
constexpr size_t kReportTailBytes = 1 + 2 + 2 + 3 + 1;

// head writes the structure start and optional subscription id, then the AttributeReports array
// start; head_without_list_ marks where that array begins so Finish can drop it when no report was
// added.
CHIP_ERROR ReportDataBuilder::Begin(MutableByteSpan buffer, const uint32_t* subscription_id) {
  buffer_ = buffer;
  TLVWriter head;
  head.Init(buffer);
  TLVType outer;
  TLVType list;
  CHIP_ERROR err = head.StartContainer(AnonymousTag(), TLV::kTLVType_Structure, outer);
  if (err.IsSuccess() && subscription_id != nullptr) err = head.Put(ContextTag(0), *subscription_id);
  head_without_list_ = head.GetLengthWritten();
  if (err.IsSuccess()) err = head.StartContainer(ContextTag(1), TLV::kTLVType_Array, list);
  // kReportTailBytes, 9, is the most Finish writes after the reports: 1 for the array end, 2 and 2
  // for the two flags, 3 for the revision, 1 for the message end. Reserving it here is what lets
  // Finish write by hand without bounds checks.
  VerifyOrReturnError(err.IsSuccess() && head.GetLengthWritten() + kReportTailBytes <= buffer.size(),
                      CHIP_ERROR_BUFFER_TOO_SMALL);
  head_ = head.GetLengthWritten();
  // reports_ covers only the space between the head and the reserved tail, so reports added
  // through it cannot reach the tail bytes.
  reports_.Init(buffer.data() + head_, buffer.size() - head_ - kReportTailBytes);
  return CHIP_NO_ERROR;
}

CHIP_ERROR ReportDataBuilder::Finish(bool more_chunked, bool suppress_response, size_t& length) {
  ReturnErrorOnFailure(reports_.Finalize());
  uint8_t* out = buffer_.data();
  size_t at = head_without_list_;  // no reports: no AttributeReports field at all
  // Example: no subscription id, no reports, no flags: at starts at 1, just after the structure
  // start, the array start is overwritten by the revision, and length becomes 1 + 3 + 1 = 5.
  if (reports_.GetLengthWritten() > 0) {
    at = head_ + reports_.GetLengthWritten();
    out[at++] = 0x18;  // end of AttributeReports
  }
  if (more_chunked) {
    out[at++] = 0x29;  // context tag 3, true
    out[at++] = 3;
  }
  if (suppress_response) {
    out[at++] = 0x29;  // context tag 4, true
    out[at++] = 4;
  }
  out[at++] = 0x24;  // context tag 0xFF, unsigned 1 byte
  out[at++] = kRevisionTag;
  out[at++] = kInteractionModelRevision;
  out[at++] = 0x18;  // end of message
  length = at;
  return CHIP_NO_ERROR;
}

CHIP_ERROR ParseReportData(ByteSpan payload, ReportDataView& out, AttributeReportVisitor* visitor) {
  out = ReportDataView();
  TLVReader reader;
  return ForEachMessageField(reader, payload, [&](uint8_t tag) -> CHIP_ERROR {
    switch (tag) {
      case 0: out.has_subscription_id = true; return reader.Get(out.subscription_id);
      case 1:
        // Each AttributeReportIB is counted before it is checked; a bad one ends the parse with an
        // error regardless.
        return ForEachItem(reader, TLV::kTLVType_Structure, [&]() -> CHIP_ERROR {
          out.attribute_report_count++;
          // Exactly one of AttributeStatusIB (0) and AttributeDataIB (1).
          size_t parts = 0;
          ReturnErrorOnFailure(ForEachField(reader, [&](uint8_t which) -> CHIP_ERROR {
            // Fields other than 0 and 1 inside a report are ignored and do not count toward parts.
            if (which > 1) return CHIP_NO_ERROR;
            parts++;
            AttributePathParams path;
            Status status = Status::Success;
            DataVersion version = 0;
            TLVReader data;
            bool has_path = false;
            bool has_data = false;
            bool has_status = false;
            ReturnErrorOnFailure(ForEachField(reader, [&](uint8_t field) -> CHIP_ERROR {
              if (which == 0 && field == 0) return has_path = true, ParseAttributePath(reader, path);
              if (which == 0 && field == 1) return has_status = true, ParseStatusIB(reader, status);
              // DataVersion is optional and stays 0 when absent.
              if (which == 1 && field == 0) return reader.Get(version);
              if (which == 1 && field == 1) return has_path = true, ParseAttributePath(reader, path);
              if (which == 1 && field == 2) {
                has_data = true;
                // The data copy points into payload at the value, so what the visitor receives is
                // tied to payload's bytes.
                data = reader;
              }
              return CHIP_NO_ERROR;
            }));
            // A status IB needs both path and status, a data IB both path and data.
            VerifyOrReturnError(has_path && (which == 0 ? has_status : has_data), CHIP_ERROR_UNEXPECTED_TLV_ELEMENT);
            // Without a visitor the reports are only validated and counted.
            if (visitor == nullptr) return CHIP_NO_ERROR;
            if (which == 0) {
              visitor->OnAttributeStatus(path, status);
            } else {
              visitor->OnAttributeData(path, version, data);
            }
            return CHIP_NO_ERROR;
          }));
          return parts == 1 ? CHIP_NO_ERROR : CHIP_ERROR_UNEXPECTED_TLV_ELEMENT;
        });
      // Event reports are checked for form only and skipped.
      case 2: return SkipItems(reader, TLV::kTLVType_Structure);
      case 3: return reader.Get(out.more_chunked);
      case 4: return reader.Get(out.suppress_response);
      default: return CHIP_NO_ERROR;
    }
  });
}

CHIP_ERROR WriteResponseBuilder::Begin(MutableByteSpan buffer) {
  ReturnErrorOnFailure(AsBufferError(StartMessage(writer_, buffer, message_)));
  return AsBufferError(writer_.StartContainer(ContextTag(0), TLV::kTLVType_Array, list_));
}

CHIP_ERROR WriteResponseBuilder::AddStatus(const ConcreteAttributePath& path, Status status) {
  TLVType ib;
  CHIP_ERROR err = writer_.StartContainer(AnonymousTag(), TLV::kTLVType_Structure, ib);
  if (err.IsSuccess()) err = EncodeAttributePath(writer_, ContextTag(0), path);
  if (err.IsSuccess()) err = EncodeStatusIB(writer_, ContextTag(1), status);
  if (err.IsSuccess()) err = writer_.EndContainer(ib);
  return AsBufferError(err);
}

CHIP_ERROR WriteResponseBuilder::Finish(size_t& length) {
  ReturnErrorOnFailure(AsBufferError(writer_.EndContainer(list_)));
  ReturnErrorOnFailure(AsBufferError(EndMessage(writer_, message_)));
  length = writer_.GetLengthWritten();
  return CHIP_NO_ERROR;
}

CHIP_ERROR ParseWriteResponse(ByteSpan payload, WriteStatusEntry* entries, size_t capacity, size_t& count) {
  count = 0;
  TLVReader reader;
  return ForEachMessageField(reader, payload, [&](uint8_t tag) -> CHIP_ERROR {
    if (tag != 0) return CHIP_NO_ERROR;
    return ForEachItem(reader, TLV::kTLVType_Structure, [&]() -> CHIP_ERROR {
      WriteStatusEntry entry;
      uint8_t seen = 0;
      ReturnErrorOnFailure(ForEachField(reader, [&](uint8_t field) -> CHIP_ERROR {
        if (field == 0) return seen |= 1, ParseAttributePath(reader, entry.path);
        if (field == 1) return seen |= 2, ParseStatusIB(reader, entry.status);
        return CHIP_NO_ERROR;
      }));
      VerifyOrReturnError(seen == 3, CHIP_ERROR_UNEXPECTED_TLV_ELEMENT);
      // Entries beyond capacity are still validated and counted but not stored: with capacity 2
      // and three statuses, count ends at 3 and only entries 0 and 1 are filled, so the caller can
      // compare count against capacity.
      if (count < capacity) entries[count] = entry;
      count++;
      return CHIP_NO_ERROR;
    });
  });
}

CHIP_ERROR InvokeResponseBuilder::Begin(MutableByteSpan buffer) {
  ReturnErrorOnFailure(AsBufferError(StartMessage(writer_, buffer, message_)));
  // SuppressResponse is written as false at tag 0, ahead of the InvokeResponses array at tag 1.
  ReturnErrorOnFailure(AsBufferError(writer_.PutBoolean(ContextTag(0), false)));
  return AsBufferError(writer_.StartContainer(ContextTag(1), TLV::kTLVType_Array, list_));
}

CHIP_ERROR InvokeResponseBuilder::AddStatus(const ConcreteCommandPath& path, Status status) {
  TLVType ib;
  TLVType status_ib;
  // Layout: an anonymous InvokeResponseIB with CommandStatusIB at tag 1, holding the command path
  // at 0 and the status at 1.
  CHIP_ERROR err = writer_.StartContainer(AnonymousTag(), TLV::kTLVType_Structure, ib);
  if (err.IsSuccess()) err = writer_.StartContainer(ContextTag(1), TLV::kTLVType_Structure, status_ib);
  if (err.IsSuccess()) err = EncodeCommandPath(writer_, ContextTag(0), path);
  if (err.IsSuccess()) err = EncodeStatusIB(writer_, ContextTag(1), status);
  if (err.IsSuccess()) err = writer_.EndContainer(status_ib);
  if (err.IsSuccess()) err = writer_.EndContainer(ib);
  return AsBufferError(err);
}

// Leaves three containers open, the InvokeResponseIB, the CommandDataIB at tag 0 and its fields
// structure at tag 1, tracked in ib_, data_ and fields_; EndCommandData must close them, innermost
// first, before another response or Finish.
CHIP_ERROR InvokeResponseBuilder::BeginCommandData(const ConcreteCommandPath& response_path) {
  CHIP_ERROR err = writer_.StartContainer(AnonymousTag(), TLV::kTLVType_Structure, ib_);
  if (err.IsSuccess()) err = writer_.StartContainer(ContextTag(0), TLV::kTLVType_Structure, data_);
  if (err.IsSuccess()) err = EncodeCommandPath(writer_, ContextTag(0), response_path);
  if (err.IsSuccess()) err = writer_.StartContainer(ContextTag(1), TLV::kTLVType_Structure, fields_);
  return AsBufferError(err);
}

CHIP_ERROR InvokeResponseBuilder::EndCommandData() {
  CHIP_ERROR err = writer_.EndContainer(fields_);
  if (err.IsSuccess()) err = writer_.EndContainer(data_);
  if (err.IsSuccess()) err = writer_.EndContainer(ib_);
  return AsBufferError(err);
}

CHIP_ERROR InvokeResponseBuilder::Finish(size_t& length) {
  ReturnErrorOnFailure(AsBufferError(writer_.EndContainer(list_)));
  ReturnErrorOnFailure(AsBufferError(EndMessage(writer_, message_)));
  length = writer_.GetLengthWritten();
  return CHIP_NO_ERROR;
}

CHIP_ERROR ParseInvokeResponse(ByteSpan payload, InvokeResponseView& out) {
  out = InvokeResponseView();
  TLVReader reader;
  return ForEachMessageField(reader, payload, [&](uint8_t tag) -> CHIP_ERROR {
    if (tag == 0) {
      bool suppress;
      return reader.Get(suppress);
    }
    if (tag != 1) return CHIP_NO_ERROR;
    return ForEachItem(reader, TLV::kTLVType_Structure, [&]() -> CHIP_ERROR {
      // Only the first response is stored in out; response_count counts every one.
      const bool first = out.response_count++ == 0;
      return ForEachField(reader, [&](uint8_t which) -> CHIP_ERROR {
        // Fields other than 0 (command data) and 1 (status) return success, so they are skipped.
        VerifyOrReturnError(which <= 1, CHIP_NO_ERROR);
        uint8_t seen = 0;
        InvokeResponseView view;
        view.is_status = which == 1;
        ReturnErrorOnFailure(ForEachField(reader, [&](uint8_t field) -> CHIP_ERROR {
          if (field == 0) return seen |= 1, ParseCommandPath(reader, view.path);
          if (field == 1 && which == 1) return seen |= 2, ParseStatusIB(reader, view.status);
          if (field == 1) {
            seen |= 2;
            view.fields = reader;
          }
          return CHIP_NO_ERROR;
        }));
        // A status needs path and StatusIB; command data needs a path, with its fields optional.
        VerifyOrReturnError(seen == 3 || (which == 0 && seen == 1), CHIP_ERROR_UNEXPECTED_TLV_ELEMENT);
        if (first) {
          const size_t count = out.response_count;
          // Assigning view would reset response_count, so the running count is saved before and
          // restored after.
          out = view;
          out.response_count = count;
        }
        return CHIP_NO_ERROR;
      });
    });
  });
}

}  // namespace app
}  // namespace chip
