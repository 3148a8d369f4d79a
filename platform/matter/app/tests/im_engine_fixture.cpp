// The engine's test fixture and the controller side's encoding helpers.
#include "im_engine_fixture.h"

namespace im_test {

namespace {

// Writes an AttributePathIB as an anonymous list holding only the fields the Path sets: endpoint
// under tag 2, cluster under 3, attribute under 4. A field left unset is simply absent, which the
// device's parser reads as a wildcard. For example, {endpoint 0} alone yields a list with tag 2
// only. ASSERT_EQ returns from this void function on failure.
void PutPath(TLV::TLVWriter& writer, const Path& path) {
  TLV::TLVType list;
  ASSERT_EQ(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_List, list), CHIP_NO_ERROR);
  if (path.endpoint) writer.Put(TLV::ContextTag(2), *path.endpoint);
  if (path.cluster) writer.Put(TLV::ContextTag(3), *path.cluster);
  if (path.attribute) writer.Put(TLV::ContextTag(4), *path.attribute);
  writer.EndContainer(list);
}

// Writes the fields that Read and Subscribe share. The caller supplies the context tags because
// the two messages number them differently: Read uses 0, 3 and 4, Subscribe uses 3, 7 and 8. The
// paths array is always written, even when empty, and isFabricFiltered is always true.
void PutReadFields(TLV::TLVWriter& writer, uint8_t paths_tag, uint8_t fabric_tag, uint8_t filters_tag,
                   const std::vector<Path>& paths, const std::vector<DataVersionFilter>& filters) {
  TLV::TLVType array;
  writer.StartContainer(TLV::ContextTag(paths_tag), TLV::kTLVType_Array, array);
  for (const Path& path : paths) PutPath(writer, path);
  writer.EndContainer(array);
  writer.PutBoolean(TLV::ContextTag(fabric_tag), true);
  // With no filters the message carries no DataVersionFilters field at all, rather than an empty
  // array.
  if (filters.empty()) return;
  // The EndContainer above has restored the outer type, so `array` can be reused to save it again
  // for the second array.
  writer.StartContainer(TLV::ContextTag(filters_tag), TLV::kTLVType_Array, array);
  for (const DataVersionFilter& filter : filters) {
    TLV::TLVType ib;
    TLV::TLVType cluster_path;
    // Each DataVersionFilterIB is a structure whose tag 0 holds a cluster path list {1 endpoint, 2
    // cluster} and whose tag 1 holds the data version.
    writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, ib);
    writer.StartContainer(TLV::ContextTag(0), TLV::kTLVType_List, cluster_path);
    writer.Put(TLV::ContextTag(1), filter.endpoint);
    writer.Put(TLV::ContextTag(2), filter.cluster);
    writer.EndContainer(cluster_path);
    writer.Put(TLV::ContextTag(1), filter.version);
    writer.EndContainer(ib);
  }
  writer.EndContainer(array);
}

// Turns each AttributeReportIB handed over by ParseReportData into a ReportItem appended to
// `report`. `report` must be set before parsing starts, as ParseReport does.
struct Collector : AttributeReportVisitor {
  Report* report;
  void OnAttributeData(const AttributePathParams& path, DataVersion version, TLV::TLVReader& data) override {
    ReportItem item;
    item.path = path;
    item.version = version;
    // The value alone, without its tag.
    uint8_t buffer[kMaxPayloadBytes];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    // The value is re-encoded into a buffer the size of the largest payload. A value that does not
    // fit makes CopyElement fail, and the EXPECT records it.
    EXPECT_EQ(writer.CopyElement(TLV::AnonymousTag(), data), CHIP_NO_ERROR);
    item.data = Bytes(buffer, buffer + writer.GetLengthWritten());
    report->items.push_back(item);
  }
  // A status item keeps the default version and empty data; only is_status and status distinguish
  // it.
  void OnAttributeStatus(const AttributePathParams& path, Status status) override {
    ReportItem item;
    item.path = path;
    item.is_status = true;
    item.status = status;
    report->items.push_back(item);
  }
};

}  // namespace

// The 2048-byte buffer is larger than kMaxPayloadBytes (1178), so this helper can build messages
// that exceed what one device payload allows.
Bytes Message(const std::function<void(TLV::TLVWriter&)>& fields, uint8_t revision) {
  uint8_t buffer[2048];
  TLV::TLVWriter writer;
  writer.Init(buffer, sizeof(buffer));
  TLV::TLVType outer;
  writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
  fields(writer);
  // The revision is a parameter so that callers can send the oldest accepted revision, 11, instead
  // of the default 12.
  writer.Put(TLV::ContextTag(0xFF), revision);
  writer.EndContainer(outer);
  EXPECT_EQ(writer.Finalize(), CHIP_NO_ERROR);
  return Bytes(buffer, buffer + writer.GetLengthWritten());
}

// No event paths or event filters are written, so the device sees a read of attributes only.
Bytes ReadRequest(const std::vector<Path>& paths, const std::vector<DataVersionFilter>& filters) {
  return Message([&](TLV::TLVWriter& writer) { PutReadFields(writer, 0, 3, 4, paths, filters); });
}

// keepSubscriptions is always false. Together with floor and ceiling at tags 1 and 2 and
// isFabricFiltered at tag 7, every field the parser requires is present.
Bytes SubscribeRequest(uint16_t floor_s, uint16_t ceiling_s, const std::vector<Path>& paths,
                       const std::vector<DataVersionFilter>& filters) {
  return Message([&](TLV::TLVWriter& writer) {
    writer.PutBoolean(TLV::ContextTag(0), false);
    writer.Put(TLV::ContextTag(1), floor_s);
    writer.Put(TLV::ContextTag(2), ceiling_s);
    PutReadFields(writer, 3, 7, 8, paths, filters);
  });
}

// Write and Invoke: {0 suppressResponse, 1 timed, 2 [one item]}.
Bytes ActionMessage(bool timed, uint8_t revision, const std::function<void(TLV::TLVWriter&)>& item) {
  // The array always holds exactly one item. `item` writes that item's fields into the anonymous
  // structure opened here. suppressResponse is always false, so the device answers.
  return Message(
      [&](TLV::TLVWriter& writer) {
        writer.PutBoolean(TLV::ContextTag(0), false);
        writer.PutBoolean(TLV::ContextTag(1), timed);
        TLV::TLVType array;
        TLV::TLVType ib;
        writer.StartContainer(TLV::ContextTag(2), TLV::kTLVType_Array, array);
        writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, ib);
        item(writer);
        writer.EndContainer(ib);
        writer.EndContainer(array);
      },
      revision);
}

// The AttributeDataIB carries its path at tag 1 and its data at tag 2, with no dataVersion at tag
// 0. It is sent with revision 12.
Bytes WriteRequest(const ConcreteAttributePath& path, const std::function<void(TLV::TLVWriter&, TLV::Tag)>& value,
                   bool timed) {
  return ActionMessage(timed, 12, [&](TLV::TLVWriter& writer) {
    EncodeAttributePath(writer, TLV::ContextTag(1), path);
    value(writer, TLV::ContextTag(2));
  });
}

// matter.js invokes with revision 11.
Bytes InvokeRequest(const ConcreteCommandPath& path, const std::function<void(TLV::TLVWriter&)>& fields, bool timed) {
  // When `fields` is null the CommandDataIB holds only its path and no tag 1 structure. Otherwise
  // `fields` writes context-tagged fields into the structure opened below.
  return ActionMessage(timed, 11, [&](TLV::TLVWriter& writer) {
    EncodeCommandPath(writer, TLV::ContextTag(0), path);
    if (!fields) return;
    TLV::TLVType structure;
    writer.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Structure, structure);
    fields(writer);
    writer.EndContainer(structure);
  });
}

// BuildStatusResponse shrinks `out` to the bytes it wrote, so the returned Bytes hold exactly the
// message.
Bytes StatusResponse(Status status) {
  uint8_t buffer[16];
  MutableByteSpan out(buffer);
  EXPECT_EQ(BuildStatusResponse(status, out), CHIP_NO_ERROR);
  return Bytes(out.begin(), out.end());
}

// Compares the raw fields and ignores the has_ flags, so a path field absent from the report
// counts here as 0.
std::vector<ReportItem> Report::Find(EndpointId endpoint, ClusterId cluster, AttributeId attribute) const {
  std::vector<ReportItem> found;
  for (const ReportItem& item : items) {
    if (item.path.endpoint == endpoint && item.path.cluster == cluster && item.path.attribute == attribute) {
      found.push_back(item);
    }
  }
  return found;
}

// On a parse failure the payload is logged in hex. The report is still returned with whatever the
// collector gathered.
Report ParseReport(const Bytes& payload) {
  Report report;
  Collector collector;
  collector.report = &report;
  EXPECT_EQ(ParseReportData(ByteSpan(payload.data(), payload.size()), report.view, &collector), CHIP_NO_ERROR)
      << vumo_test::to_hex(payload);
  return report;
}

// Status starts as Success; after a parse failure the caller gets whatever value it then holds.
Status ParseStatus(const Bytes& payload) {
  Status status = Status::Success;
  EXPECT_EQ(ParseStatusResponse(ByteSpan(payload.data(), payload.size()), status), CHIP_NO_ERROR);
  return status;
}

// Attributes with no metadata or without kExternal return CHIP_NO_ERROR and encode nothing. The
// list for cluster 0x3E attribute 4 holds five 300-byte items, item i filled with byte i. That is
// 1500 bytes of octets alone, above the 1178-byte payload, so the list must span chunks.
CHIP_ERROR StandInServer::Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) {
  const AttributeMetadata* meta = FindEndpoint(path.endpoint)->FindCluster(path.cluster)->FindAttribute(path.attribute);
  if (meta == nullptr || !meta->Has(AttributeFlags::kExternal)) return CHIP_NO_ERROR;
  if (path.cluster == 0x3E && path.attribute == 4) {
    return encoder.EncodeList([](AttributeValueEncoder::ListEncoder& list) {
      for (uint8_t i = 0; i < 5; i++) {
        uint8_t certificate[300];
        memset(certificate, i, sizeof(certificate));
        ReturnErrorOnFailure(list.Encode(ByteSpan(certificate)));
      }
      return CHIP_NO_ERROR;
    });
  }
  // Values by type: a list reads empty, a boolean false, a struct as {0: 60, 1: 900}. Anything
  // else reads as a one-byte unsigned value, which is 5 for cluster 0x3E attribute 2 and 0
  // otherwise.
  switch (meta->type) {
    case AttributeType::kList: return encoder.EncodeEmptyList();
    case AttributeType::kBoolean: return encoder.Encode(false);
    case AttributeType::kStruct:
      return encoder.EncodeWith([](TLV::TLVWriter& writer, TLV::Tag tag) {
        TLV::TLVType outer;
        ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), uint16_t{60}));
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), uint16_t{900}));
        return writer.EndContainer(outer);
      });
    default: return encoder.Encode(path.attribute == 2 && path.cluster == 0x3E ? uint8_t{5} : uint8_t{0});
  }
}

// Only index 0 exists; any higher index returns false and ends the enumeration. Its hardware
// address is 10 11 12 13 14 15 (hex). Of its single IPv6 address, only the first two bytes are set
// here.
bool Diagnostics::NetworkInterface(size_t index, Clusters::GeneralDiagnostics::NetworkInterfaceInfo& out) {
  if (index > 0) return false;
  out.name = "wlan0";
  out.is_operational = true;
  out.hardware_address_length = 6;
  for (uint8_t i = 0; i < 6; i++) out.hardware_address[i] = static_cast<uint8_t>(0x10 + i);
  out.ipv6_address_count = 1;
  out.ipv6_addresses[0][0] = 0xfe;
  out.ipv6_addresses[0][1] = 0x80;
  return true;
}

// There is one PASE session and three CASE sessions on fabric 1. Each CASE subject is 0x1000 plus
// its session id (kAdmin 2 gives 0x1002), and that subject keys the privilege granted in access_.
void EngineTest::SetUp() {
  vumo_test::TestDrbg::Install();
  ASSERT_EQ(store_.Init(&storage_), CHIP_NO_ERROR);
  Messaging::SessionInfo pase;
  pase.local_session_id = kPase;
  pase.subject.auth_mode = Access::AuthMode::kPase;
  exchanges_.AddSession(pase);
  const std::pair<uint16_t, Access::Privilege> subjects[] = {
      {kAdmin, Access::Privilege::kAdminister}, {kOperator, Access::Privilege::kOperate}, {kViewer, Access::Privilege::kView}};
  for (const auto& [session_id, privilege] : subjects) {
    Messaging::SessionInfo session;
    session.local_session_id = session_id;
    session.subject.auth_mode = Access::AuthMode::kCase;
    session.subject.fabric_index = 1;
    session.subject.subject = 0x1000 + session_id;
    exchanges_.AddSession(session);
    access_.grants[session.subject.subject] = privilege;
  }
  ASSERT_EQ(engine_.Init(&exchanges_, &layer_, &access_, &store_), CHIP_NO_ERROR);

  info_.vendor_name = "Vumo";
  info_.vendor_id = 0xFFF1;
  info_.product_name = "VUMO Bar";
  info_.product_id = 0x8000;
  // info_ is filled before the server it is given is constructed.
  basic_ = std::make_unique<Clusters::BasicInformation::BasicInformationServer>(info_);
  general_diagnostics_ = std::make_unique<Clusters::GeneralDiagnostics::GeneralDiagnosticsServer>(diagnostics_);
  groups_ = std::make_unique<Clusters::Groups::GroupsServer>(1, groups_table_, &identify_);
  engine_.RegisterAttributeAccess(&descriptor_);
  engine_.RegisterAttributeAccess(basic_.get());
  engine_.RegisterAttributeAccess(general_diagnostics_.get());
  // The diagnostics server is registered twice, once for its attributes and once for its commands.
  engine_.RegisterCommandHandler(general_diagnostics_.get());
  ASSERT_EQ(on_off_.Init(&store_, &layer_), CHIP_NO_ERROR);
  // The lambda captures nothing, so it can serve as a plain callback; light_changes_ reaches it
  // through the context pointer, and each change appends the new on state.
  on_off_.SetChangeCallback([](EndpointId, bool on, void* context) {
    static_cast<std::vector<bool>*>(context)->push_back(on);
  }, &light_changes_);
  engine_.RegisterCommandHandler(&on_off_);
  ASSERT_EQ(identify_.Init(&store_, &layer_), CHIP_NO_ERROR);
  engine_.RegisterCommandHandler(&identify_);
  engine_.RegisterCommandHandler(groups_.get());
  // The engine is handed raw pointers; stand_ins_ owns the five servers for the fixture's
  // lifetime.
  for (ClusterId cluster : {0x1Fu, 0x30u, 0x3Cu, 0x3Eu, 0x3Fu}) {
    stand_ins_.push_back(std::make_unique<StandInServer>(cluster));
    engine_.RegisterAttributeAccess(stand_ins_.back().get());
  }
}

void EngineTest::TearDown() {
  engine_.Shutdown();
  on_off_.Shutdown();
  identify_.Shutdown();
}

// After each ReportData the exchange must have sent exactly one more message than chunks
// collected. A mismatch ends the loop before any indexing, and the cap of 50 stops a device that
// keeps setting moreChunked. The final chunk suppresses its response, and the exchange must then
// be closed.
std::vector<Report> EngineTest::ReadAll(uint16_t session, const Bytes& request) {
  std::vector<Report> chunks;
  TestExchange* exchange = Request(session, MsgType::ReadRequest, request);
  for (size_t guard = 0; guard < 50; guard++) {
    EXPECT_EQ(exchange->sent.size(), chunks.size() + 1);
    if (exchange->sent.size() != chunks.size() + 1) break;
    const SentMessage& sent = exchange->sent.back();
    EXPECT_EQ(sent.opcode, static_cast<uint8_t>(MsgType::ReportData));
    chunks.push_back(ParseReport(sent.payload));
    const Report& chunk = chunks.back();
    // Each chunk but the last waits for the controller's StatusResponse.
    EXPECT_EQ(sent.expect_response, chunk.view.more_chunked);
    EXPECT_EQ(chunk.view.suppress_response, !chunk.view.more_chunked);
    if (!chunk.view.more_chunked) break;
    EXPECT_FALSE(exchange->closed);
    // The Success reply goes on the same exchange, and the next iteration expects it to have
    // produced one more ReportData.
    exchanges_.Deliver(exchange, MsgType::StatusResponse, StatusResponse(Status::Success));
  }
  EXPECT_TRUE(exchange->closed);
  return chunks;
}

// Exactly one chunk is expected; with none, an empty Report is returned.
Report EngineTest::ReadOne(uint16_t session, const Bytes& request) {
  std::vector<Report> chunks = ReadAll(session, request);
  EXPECT_EQ(chunks.size(), 1u);
  return chunks.empty() ? Report() : chunks[0];
}

// A StatusResponse in place of an InvokeResponse is recorded as a failure, but its status is still
// returned so the test shows it.
Status EngineTest::InvokeStatus(uint16_t session, const ConcreteCommandPath& path,
                                const std::function<void(TLV::TLVWriter&)>& fields, bool timed) {
  TestExchange* exchange = Request(session, MsgType::InvokeRequest, InvokeRequest(path, fields, timed));
  EXPECT_TRUE(exchange->closed);
  if (exchange->sent.size() != 1) {
    ADD_FAILURE() << "no single answer";
    return Status::Failure;
  }
  if (exchange->sent[0].opcode == static_cast<uint8_t>(MsgType::StatusResponse)) {
    ADD_FAILURE() << "a StatusResponse instead of an InvokeResponse";
    return ParseStatus(exchange->sent[0].payload);
  }
  InvokeResponseView view;
  EXPECT_EQ(ParseInvokeResponse(ByteSpan(exchange->sent[0].payload.data(), exchange->sent[0].payload.size()), view),
            CHIP_NO_ERROR);
  EXPECT_TRUE(view.is_status);
  return view.status;
}

// There is room for two entries, so a second status shows up as count 2 and fails the check for
// exactly one.
Status EngineTest::WriteStatus(uint16_t session, const ConcreteAttributePath& path,
                               const std::function<void(TLV::TLVWriter&, TLV::Tag)>& value) {
  TestExchange* exchange = Request(session, MsgType::WriteRequest, WriteRequest(path, value));
  EXPECT_TRUE(exchange->closed);
  if (exchange->sent.size() != 1 || exchange->sent[0].opcode != static_cast<uint8_t>(MsgType::WriteResponse)) {
    ADD_FAILURE() << "no WriteResponse";
    return Status::Failure;
  }
  WriteStatusEntry entries[2];
  size_t count = 0;
  EXPECT_EQ(ParseWriteResponse(ByteSpan(exchange->sent[0].payload.data(), exchange->sent[0].payload.size()), entries,
                               2, count),
            CHIP_NO_ERROR);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(entries[0].path.attribute, path.attribute);
  return entries[0].status;
}

}  // namespace im_test
