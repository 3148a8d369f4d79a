// Reports: the expansion of the requested paths over the data model, the
// access and version filters, and the chunks they go out in.
#include <lib/support/CodeUtils.h>
#include <lib/support/logging.h>

#include "InteractionModelEngine.h"

namespace chip {
namespace app {
namespace {

// The global attributes produced from the tables, after each cluster's own.
constexpr AttributeId kGeneratedGlobals[] = {0xFFF8, 0xFFF9, 0xFFFA, 0xFFFB};
// Each cluster's expansion runs over attribute_count plus this many indices: a cluster with 3
// attributes of its own spans indices 0 to 6, the last four being the generated globals.
constexpr size_t kGeneratedGlobalCount = sizeof(kGeneratedGlobals) / sizeof(kGeneratedGlobals[0]);

// What reporting one attribute did: kDone wrote a value or a status, kSkipped wrote nothing and
// the walk goes on, kFull ends the chunk with the cursor still on this attribute.
enum class Outcome : uint8_t { kDone, kSkipped, kFull };

// Both errors mean the chunk has no room left, not that the attribute failed, so FillReport
// retries in the next chunk instead of reporting a status.
bool IsBufferFull(CHIP_ERROR err) { return err == CHIP_ERROR_BUFFER_TOO_SMALL || err == CHIP_ERROR_NO_MEMORY; }

// The attribute at index `a` of the cluster: its own, then the generated
// globals (meta null).
AttributeId AttributeAt(const ClusterMetadata& cluster, size_t a, const AttributeMetadata*& meta) {
  // Example: with attribute_count 3, index 2 is the cluster's last table attribute and index 4
  // gives kGeneratedGlobals[1].
  if (a < cluster.attribute_count) {
    meta = &cluster.attributes[a];
    return meta->id;
  }
  // A null meta is what tells EncodeAttribute to build the value from the cluster tables rather
  // than an access interface or the store.
  meta = nullptr;
  return kGeneratedGlobals[a - cluster.attribute_count];
}

// Moves the cursor to the first attribute at or after it that the path
// matches; false when the expansion is exhausted.
bool Seek(const AttributePathParams& path, ReportCursor& cursor, ConcreteAttributePath& out,
          const AttributeMetadata*& meta) {
  const EndpointMetadata* endpoints = Endpoints();
  // The cursor's indices advance in place, so a walk cut short by a full chunk resumes at the same
  // endpoint, cluster and attribute; moving on to the next endpoint or cluster resets the inner
  // indices to 0.
  for (; cursor.endpoint < kEndpointCount; cursor.endpoint++, cursor.cluster = 0, cursor.attribute = 0) {
    const EndpointMetadata& endpoint = endpoints[cursor.endpoint];
    // A field the path leaves unset matches every entry; a set one skips the entries that differ.
    if (path.has_endpoint && endpoint.id != path.endpoint) continue;
    for (; cursor.cluster < endpoint.cluster_count; cursor.cluster++, cursor.attribute = 0) {
      const ClusterMetadata& cluster = endpoint.clusters[cursor.cluster];
      if (path.has_cluster && cluster.id != path.cluster) continue;
      for (; cursor.attribute < cluster.attribute_count + kGeneratedGlobalCount; cursor.attribute++) {
        const AttributeId id = AttributeAt(cluster, cursor.attribute, meta);
        if (path.has_attribute && id != path.attribute) continue;
        // The cursor is not advanced here; the caller steps past the attribute once it is
        // reported, so a kFull leaves the cursor on it for the next chunk.
        out = ConcreteAttributePath{endpoint.id, cluster.id, id};
        return true;
      }
    }
  }
  // cursor.endpoint now equals kEndpointCount, so calling again for the same path returns false at
  // once.
  return false;
}

// A concrete path's metadata, or the status that says why there is none.
Status LocateConcrete(const AttributePathParams& path, const AttributeMetadata*& meta) {
  meta = nullptr;
  // Checked endpoint, then cluster, then attribute: a path whose endpoint and cluster are both
  // missing gets UnsupportedEndpoint.
  const EndpointMetadata* endpoint = FindEndpoint(path.endpoint);
  if (endpoint == nullptr) return Status::UnsupportedEndpoint;
  const ClusterMetadata* cluster = endpoint->FindCluster(path.cluster);
  if (cluster == nullptr) return Status::UnsupportedCluster;
  meta = cluster->FindAttribute(path.attribute);
  if (meta != nullptr) return Status::Success;
  // The generated globals are not in the attribute table, so they are matched here with meta left
  // null, as EncodeAttribute expects.
  for (AttributeId id : kGeneratedGlobals) {
    if (id == path.attribute) return Status::Success;
  }
  return Status::UnsupportedAttribute;
}

template <typename T, typename Id>
CHIP_ERROR EncodeIds(AttributeValueEncoder::ListEncoder& list, const T* items, size_t count, Id id_of) {
  // The first failing item, such as one that does not fit, stops the loop and returns its error;
  // the items before it stay encoded.
  for (size_t i = 0; i < count; i++) ReturnErrorOnFailure(list.Encode(id_of(items[i])));
  return CHIP_NO_ERROR;
}

}  // namespace

void InteractionModelEngine::HandleRead(ExchangeHandler& handler, ByteSpan payload) {
  // The request lands in handler.read_, which FillReport and EncodeAttribute use for every chunk
  // of a plain read.
  CHIP_ERROR err = ParseReadRequest(payload, handler.read_);
  if (!err.IsSuccess()) {
    ChipLogError(IM, "a malformed ReadRequest (%s): answered InvalidAction", ErrorStr(err));
    // CHIP_ERROR_NO_MEMORY from the parser becomes PathsExhausted; every other parse error becomes
    // InvalidAction.
    SendStatusAndClose(handler, err == CHIP_ERROR_NO_MEMORY ? Status::PathsExhausted : Status::InvalidAction);
    return;
  }
  handler.kind_ = ExchangeHandler::Kind::kRead;
  // A fresh cursor starts at the first path; later chunks reuse handler.cursor_ and go on where
  // the last one stopped.
  handler.cursor_ = ReportCursor();
  SendNextChunk(handler);
}

void InteractionModelEngine::SendNextChunk(ExchangeHandler& handler) {
  using Kind = ExchangeHandler::Kind;
  // Only subscription chunks carry the subscription's id; a plain read passes null.
  const uint32_t* subscription_id = handler.subscription_ != nullptr ? &handler.subscription_->id_ : nullptr;
  ReportDataBuilder builder;
  CHIP_ERROR err = builder.Begin(MutableByteSpan(tx_), subscription_id);
  // When Begin fails FillReport is not called and done stays false.
  const bool done = err.IsSuccess() && FillReport(handler, builder, handler.cursor_);
  // A read's last chunk needs no answer; a priming's and a report's do.
  const bool suppress = done && handler.kind_ == Kind::kRead;
  size_t length = 0;
  // The first flag sets moreChunked while paths remain; the second asks the peer not to answer.
  if (err.IsSuccess()) err = builder.Finish(!done, suppress, length);
  // A response is expected exactly when it is not suppressed, so every chunk except a read's last
  // waits in kAwaitStatus for the peer.
  if (err.IsSuccess()) err = Send(handler, MsgType::ReportData, ByteSpan(tx_, length), !suppress);
  if (!err.IsSuccess()) {
    // Any failure to build or send ends the interaction, and a priming's or report's subscription
    // with it.
    ReleaseAndEnd(handler, true);
    return;
  }
  handler.more_ = !done;
  // A read's final chunk frees the handler and closes the exchange at once.
  if (suppress) {
    Release(handler, true);
  } else {
    handler.state_ = ExchangeHandler::State::kAwaitStatus;
  }
}

bool InteractionModelEngine::Included(const ExchangeHandler& handler, const ConcreteAttributePath& path) const {
  const Subscription* subscription = handler.subscription_;
  // Reads and primings include every path; a change report includes only the paths StartReport
  // copied, or all of them when more than kMaxDirtyPaths changed. For kReport, StartReport has set
  // subscription_, so the dereference has a target.
  if (handler.kind_ != ExchangeHandler::Kind::kReport || subscription->report_all_) return true;
  // A linear search over at most kMaxDirtyPaths entries.
  for (size_t i = 0; i < subscription->reporting_count_; i++) {
    if (subscription->reporting_paths_[i] == path) return true;
  }
  return false;
}

bool InteractionModelEngine::FillReport(ExchangeHandler& handler, ReportDataBuilder& builder, ReportCursor& cursor) {
  const bool for_subscription = handler.subscription_ != nullptr;
  // After the priming, the request and subject stored in the subscription are used, not the report
  // exchange's own session subject.
  const ReadParams& params = for_subscription ? handler.subscription_->request_.read : handler.read_;
  const Access::SubjectDescriptor& subject =
      for_subscription ? handler.subscription_->subject_ : handler.exchange_->GetSessionInfo().subject;
  // DataVersionFilters apply to reads and primings only; a change report sends a changed value
  // even when the peer's filter version matches.
  const bool use_filters = handler.kind_ != ExchangeHandler::Kind::kReport;
  TLV::TLVWriter& writer = builder.reports();
  // The chunk's start position; an attribute that fails to fit is split only when nothing else is
  // in the chunk yet.
  const size_t chunk_start = writer.GetLengthWritten();

  // One attribute; concrete paths report their failures, wildcards skip them.
  auto report = [&](const ConcreteAttributePath& path, const AttributeMetadata* meta, bool concrete) -> Outcome {
    if (use_filters) {
      for (size_t i = 0; i < params.filter_count; i++) {
        const DataVersionFilter& filter = params.filters[i];
        // A filter matches when endpoint, cluster and the current data version are all equal; the
        // attribute is then left out with no status, on concrete paths too.
        if (filter.endpoint == path.endpoint && filter.cluster == path.cluster &&
            filter.version == store_->GetDataVersion(path.endpoint, path.cluster)) {
          return Outcome::kSkipped;
        }
      }
    }
    if (!Included(handler, path)) return Outcome::kSkipped;
    Status status = Status::Success;
    // A denial skips encoding; whether UnsupportedAccess is written depends on the path being
    // concrete.
    if (!Allowed(subject, path.endpoint, path.cluster, RequiredReadPrivilege(path.cluster, path.attribute))) {
      status = Status::UnsupportedAccess;
    }
    // At most two attempts: the whole attribute first, then, if it overflows an empty chunk, a
    // list item by item.
    for (int attempt = 0; status == Status::Success && attempt < 2; attempt++) {
      const TLV::TLVWriter checkpoint = writer;
      // The writer and list progress are saved so a failed encoding can be undone without leaving
      // partial TLV behind.
      const AttributeValueEncoder::ListProgress before = cursor.list;
      CHIP_ERROR err = EncodeAttribute(handler, writer, path, meta, concrete, cursor.list);
      if (err.IsSuccess()) return Outcome::kDone;
      if (IsBufferFull(err)) {
        const bool split_progress = cursor.list.split && (cursor.list.next_item != before.next_item ||
                                                          cursor.list.header_sent != before.header_sent);
        // In split mode any progress (the empty-list header or some items) stays in this chunk;
        // the next chunk resumes from cursor.list.
        if (split_progress) return Outcome::kFull;  // the items that fit stay; the rest go next chunk
        writer = checkpoint;
        // With no progress the partial encoding is undone; if other attributes already fill part
        // of this chunk, the attribute goes whole into the next one.
        if (writer.GetLengthWritten() != chunk_start) return Outcome::kFull;
        if (!cursor.list.split) {
          // Example: an attribute alone in an empty chunk still overflows, so split is set and the
          // second attempt sends an empty list and then single items.
          cursor.list.split = true;  // too long for a whole chunk: item by item
          continue;
        }
        // Split, at the chunk's start and still no progress: not even one item fits, so the
        // attribute is dropped and the report goes on.
        ChipLogError(IM, "attribute %u/0x%lx/0x%lx does not fit one message: left out", path.endpoint,
                     static_cast<unsigned long>(path.cluster), static_cast<unsigned long>(path.attribute));
        return Outcome::kSkipped;
      }
      writer = checkpoint;
      // Other errors are undone; CHIP_ERROR_NOT_FOUND becomes UnsupportedRead and everything else
      // Failure, which also ends the loop.
      status = err == CHIP_ERROR_NOT_FOUND ? Status::UnsupportedRead : Status::Failure;
    }
    // Failures in a wildcard's expansion are left out; only concrete paths get a status.
    if (!concrete) return Outcome::kSkipped;
    const TLV::TLVWriter checkpoint = writer;
    if (EncodeAttributeStatusReport(writer, path, status).IsSuccess()) return Outcome::kDone;
    writer = checkpoint;
    // Even the status did not fit: the next chunk retries this attribute from the start.
    return Outcome::kFull;
  };

  // Moving to the next path resets the expansion and list progress; returning false leaves
  // cursor.path where it is, so the next chunk resumes at this path.
  for (; cursor.path < params.path_count; cursor.path++, cursor.endpoint = 0, cursor.cluster = 0,
                                          cursor.attribute = 0, cursor.list = {}) {
    const AttributePathParams& path = params.paths[cursor.path];
    if (path.IsConcrete()) {
      const ConcreteAttributePath concrete{path.endpoint, path.cluster, path.attribute};
      const AttributeMetadata* meta = nullptr;
      const Status located = LocateConcrete(path, meta);
      if (located != Status::Success) {
        // The located status is written only if Included allows it; a change report leaves such a
        // path out. No filter or access check applies here.
        if (!Included(handler, concrete)) continue;
        const TLV::TLVWriter checkpoint = writer;
        if (EncodeAttributeStatusReport(writer, concrete, located).IsSuccess()) continue;
        writer = checkpoint;
        // The status did not fit; cursor.path is unchanged, so the next chunk writes it.
        return false;
      }
      // kDone and kSkipped both go on to the next path.
      if (report(concrete, meta, true) == Outcome::kFull) return false;
      continue;
    }
    ConcreteAttributePath concrete;
    const AttributeMetadata* meta = nullptr;
    while (Seek(path, cursor, concrete, meta)) {
      if (report(concrete, meta, false) == Outcome::kFull) return false;
      // The cursor steps past the attribute and clears list progress only after kDone or kSkipped;
      // a kFull leaves both, so a split list resumes mid-list.
      cursor.attribute++;
      cursor.list = {};
    }
  }
  // True only when every path and every expansion has been written or skipped.
  return true;
}

CHIP_ERROR InteractionModelEngine::EncodeAttribute(ExchangeHandler& handler, TLV::TLVWriter& writer,
                                                   const ConcreteAttributePath& path, const AttributeMetadata* meta,
                                                   bool concrete, AttributeValueEncoder::ListProgress& list) {
  (void)concrete;
  const bool for_subscription = handler.subscription_ != nullptr;
  const ReadParams& params = for_subscription ? handler.subscription_->request_.read : handler.read_;
  const Access::SubjectDescriptor& subject =
      for_subscription ? handler.subscription_->subject_ : handler.exchange_->GetSessionInfo().subject;
  // The encoder gets the cluster's current data version, the fabric_filtered flag and the list
  // progress that carries a split list across chunks.
  AttributeValueEncoder encoder(writer, path, store_->GetDataVersion(path.endpoint, path.cluster), subject,
                                params.fabric_filtered, list);
  if (meta == nullptr) {
    // meta is null only for the generated globals, which AttributeAt or LocateConcrete found on an
    // existing endpoint and cluster.
    const ClusterMetadata& cluster = *FindEndpoint(path.endpoint)->FindCluster(path.cluster);
    return encoder.EncodeList([&](AttributeValueEncoder::ListEncoder& items) -> CHIP_ERROR {
      // Each generated list is built from the cluster's tables; the default case, 0xFFFB, lists
      // the cluster's own attribute ids followed by the four generated ones.
      switch (path.attribute) {
        case 0xFFF8: return EncodeIds(items, cluster.generated, cluster.generated_count, [](CommandId id) { return id; });
        case 0xFFF9:
          return EncodeIds(items, cluster.accepted, cluster.accepted_count,
                           [](const CommandMetadata& command) { return command.id; });
        case 0xFFFA: return EncodeIds(items, cluster.events, cluster.event_count, [](EventId id) { return id; });
        default:
          ReturnErrorOnFailure(EncodeIds(items, cluster.attributes, cluster.attribute_count,
                                         [](const AttributeMetadata& attribute) { return attribute.id; }));
          return EncodeIds(items, kGeneratedGlobals, kGeneratedGlobalCount, [](AttributeId id) { return id; });
      }
    });
  }
  AttributeAccessInterface* access = attribute_access_.Find(path.endpoint, path.cluster);
  if (access != nullptr) {
    ReturnErrorOnFailure(access->Read(path, encoder));
    // A registered interface is asked first; if it encoded nothing (TriedEncode false) the read
    // falls through to the store.
    if (encoder.TriedEncode()) return CHIP_NO_ERROR;
  }
  // An external attribute has no value in the store, so with no interface answering it reads
  // CHIP_ERROR_NOT_FOUND, which FillReport reports as UnsupportedRead.
  if (meta->Has(AttributeFlags::kExternal)) return CHIP_ERROR_NOT_FOUND;  // its server is not registered
  return encoder.EncodeWith([&](TLV::TLVWriter& out, TLV::Tag tag) {
    const Status status = store_->Encode(path, out, tag);
    // Any store status but Success comes back as CHIP_ERROR_BUFFER_TOO_SMALL, which FillReport
    // handles as a full chunk.
    return status == Status::Success ? CHIP_NO_ERROR : CHIP_ERROR_BUFFER_TOO_SMALL;
  });
}

}  // namespace app
}  // namespace chip
