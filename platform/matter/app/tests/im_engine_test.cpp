// The Interaction Model engine driven as a controller drives it: encoded
// requests on test exchanges, the device's answers decoded and checked.
#include <set>
#include <tuple>

#include "im_engine_fixture.h"
#include "zap-generated/accessors.h"

namespace im_test {
namespace {

namespace OnOffIds = Clusters::OnOff;

// Encodes one value through the callback into a 64-byte stack buffer and returns only the bytes
// written, so it suits only small scalar values. The anonymous tag gives the same bytes a report
// item carries as its data, so tests can compare the two byte for byte.
Bytes Tlv(const std::function<void(TLV::TLVWriter&, TLV::Tag)>& value) {
  uint8_t buffer[64];
  TLV::TLVWriter writer;
  writer.Init(buffer, sizeof(buffer));
  value(writer, TLV::AnonymousTag());
  // GetLengthWritten bounds the copy, so the unused tail of the buffer is left out.
  return Bytes(buffer, buffer + writer.GetLengthWritten());
}
// TlvBool, TlvUint and TlvNull are the expected-data helpers used against report items below.
Bytes TlvBool(bool value) {
  return Tlv([&](TLV::TLVWriter& w, TLV::Tag t) { w.PutBoolean(t, value); });
}
Bytes TlvUint(uint64_t value) {
  return Tlv([&](TLV::TLVWriter& w, TLV::Tag t) { w.PutUnsigned(t, value); });
}
Bytes TlvNull() {
  return Tlv([](TLV::TLVWriter& w, TLV::Tag t) { w.PutNull(t); });
}

// Concrete paths on endpoint 1 that the write, timed-write and access tests use.
const ConcreteAttributePath kOnOff{1, OnOffIds::Id, OnOffIds::Attributes::OnOff::Id};
const ConcreteAttributePath kStartUpOnOff{1, OnOffIds::Id, OnOffIds::Attributes::StartUpOnOff::Id};
const ConcreteAttributePath kOnTime{1, OnOffIds::Id, OnOffIds::Attributes::OnTime::Id};

// A PASE session reads eight concrete paths on endpoint 0 in one request. Every answer must be
// data, not a status, and must carry the cluster's current data version from the store.
TEST_F(EngineTest, CommissionersFirstReads) {
  // Find is used below rather than item positions, so the test does not depend on the order of the
  // items in the report.
  const Report report = ReadOne(kPase, ReadRequest({{0, 0x3E, 2}, {0, 0x3E, 3}, {0, 0x1D, 3}, {0, 0x1D, 1},
                                                    {0, 0x28, 2}, {0, 0x28, 4}, {0, 0x28, 3}, {0, 0x30, 4}}));
  ASSERT_EQ(report.items.size(), 8u);
  for (const ReportItem& item : report.items) {
    EXPECT_FALSE(item.is_status) << item.path.cluster << "/" << item.path.attribute;
    EXPECT_EQ(item.version, store_.GetDataVersion(0, item.path.cluster));
  }
  // Known encodings of the answers, compared byte for byte.
  EXPECT_EQ(report.Find(0, 0x1D, 3)[0].data, vumo_test::from_hex("1604011" "8"));  // PartsList [1]
  EXPECT_EQ(report.Find(0, 0x28, 2)[0].data, TlvUint(0xFFF1));
  EXPECT_EQ(report.Find(0, 0x28, 4)[0].data, TlvUint(0x8000));
  EXPECT_EQ(report.Find(0, 0x28, 3)[0].data, vumo_test::from_hex("0c08" "56554d4f20426172"));
  EXPECT_EQ(report.Find(0, 0x1D, 1)[0].data,
            vumo_test::from_hex("16" "041d" "041f" "0428" "0430" "0433" "043c" "043e" "043f" "18"));

  // Network Commissioning and the OTA requestor are absent: nothing at all.
  TestExchange* exchange =
      Request(kPase, MsgType::ReadRequest, ReadRequest({{std::nullopt, 0x31, 0xFFFC}, {std::nullopt, 0x31, 1},
                                                        {std::nullopt, 0x2A, 0}}));
  // Paths on clusters the device lacks, read through a wildcard endpoint, produce no items and no
  // status: one report holding nothing.
  ASSERT_EQ(exchange->sent.size(), 1u);
  // These are the bytes ReportDataBuilder produces for a report with no items and no subscription
  // id, as the empty-report message test checks.
  EXPECT_EQ(vumo_test::to_hex(exchange->sent[0].payload), "152904" "24ff0c" "18");
  // The final report of a read asks for no StatusResponse, so the device closes the exchange
  // straight after sending it.
  EXPECT_FALSE(exchange->sent[0].expect_response);
  EXPECT_TRUE(exchange->closed);
}

// A single all-wildcard path reads the whole device. ReadAll follows every chunk, and the test
// checks that each path comes back exactly once.
TEST_F(EngineTest, ReadOfEverythingComesInChunksWithEveryAttributeOnce) {
  const std::vector<Report> chunks = ReadAll(kPase, ReadRequest({{}}));
  ASSERT_GE(chunks.size(), 3u);
  // Counts how many times each path is reported as a whole attribute. List items of a split
  // attribute are counted separately.
  std::map<std::tuple<EndpointId, ClusterId, AttributeId>, int> whole;
  int certificate_items = 0;
  for (const Report& chunk : chunks) {
    EXPECT_FALSE(chunk.view.has_subscription_id);
    for (const ReportItem& item : chunk.items) {
      ASSERT_FALSE(item.is_status);
      const auto key = std::make_tuple(item.path.endpoint, item.path.cluster, item.path.attribute);
      // Only one attribute, 0/0x3E/4, is large enough to be split. Each of its items comes with a
      // null list index, meaning append, and is 303 bytes long. There are five items in all.
      if (item.path.has_list_index) {
        EXPECT_TRUE(item.path.list_index_null);
        EXPECT_EQ(key, std::make_tuple(EndpointId{0}, ClusterId{0x3E}, AttributeId{4}));
        EXPECT_EQ(item.data.size(), 3u + 300u);  // a byte string with a 2-byte length
        certificate_items++;
      } else {
        whole[key]++;
      }
    }
  }
  EXPECT_EQ(certificate_items, 5);
  // The split list's head is the empty list, before its items.
  for (const Report& chunk : chunks) {
    const std::vector<ReportItem> parts = chunk.Find(0, 0x3E, 4);
    if (parts.empty()) continue;
    EXPECT_FALSE(parts[0].path.has_list_index);
    EXPECT_EQ(vumo_test::to_hex(parts[0].data), "1618");
    break;
  }
  // The expected total is built from the endpoint metadata. Each cluster on each endpoint
  // contributes the four global attributes 0xFFF8 to 0xFFFB plus its own attribute table.
  size_t expected = 0;
  for (size_t e = 0; e < kEndpointCount; e++) {
    const EndpointMetadata& endpoint = Endpoints()[e];
    for (uint8_t c = 0; c < endpoint.cluster_count; c++) {
      const ClusterMetadata& cluster = endpoint.clusters[c];
      std::vector<AttributeId> ids = {0xFFF8, 0xFFF9, 0xFFFA, 0xFFFB};
      for (uint8_t a = 0; a < cluster.attribute_count; a++) ids.push_back(cluster.attributes[a].id);
      for (AttributeId id : ids) {
        // operator[] inserts a zero for a path that never came, so a missing path fails here with
        // count 0. The size check below then catches only extra paths.
        EXPECT_EQ((whole[std::make_tuple(endpoint.id, cluster.id, id)]), 1)
            << endpoint.id << "/0x" << std::hex << cluster.id << "/0x" << id;
        expected++;
      }
    }
  }
  EXPECT_EQ(whole.size(), expected);
}

// The split list followed by one plain attribute gives two chunks and seven items: the empty-list
// head, five appended items, then 1/6/0.
TEST_F(EngineTest, SplitListStartsWithTheEmptyList) {
  const std::vector<Report> chunks = ReadAll(kPase, ReadRequest({{0, 0x3E, 4}, {1, 6, 0}}));
  ASSERT_EQ(chunks.size(), 2u);
  std::vector<ReportItem> items;
  for (const Report& chunk : chunks) {
    for (const ReportItem& item : chunk.items) items.push_back(item);
  }
  ASSERT_EQ(items.size(), 7u);
  EXPECT_FALSE(items[0].path.has_list_index);
  EXPECT_EQ(vumo_test::to_hex(items[0].data), "1618");
  for (size_t i = 1; i <= 5; i++) {
    EXPECT_TRUE(items[i].path.list_index_null);
    // Each item has a 3-byte header followed by 300 bytes of content. The first content byte holds
    // the item's position, 0 to 4, so this check proves the items were sent in order.
    EXPECT_EQ(items[i].data[3], static_cast<uint8_t>(i - 1));  // in order
  }
  EXPECT_EQ(items[6].path.attribute, 0u);  // the next path after the list
}

// A filter naming the cluster's current version leaves that cluster out entirely. With a wildcard
// endpoint, the result is the empty report.
TEST_F(EngineTest, DataVersionFilterLeavesOutUnchangedClusters) {
  const DataVersion version = store_.GetDataVersion(1, OnOffIds::Id);
  TestExchange* exchange = Request(kPase, MsgType::ReadRequest,
                                   ReadRequest({{std::nullopt, OnOffIds::Id, std::nullopt}}, {{1, OnOffIds::Id, version}}));
  ASSERT_EQ(exchange->sent.size(), 1u);
  EXPECT_EQ(vumo_test::to_hex(exchange->sent[0].payload), "152904" "24ff0c" "18");

  // A stale version: the whole cluster comes, at its current version.
  const Report stale = ReadOne(kPase, ReadRequest({{1, OnOffIds::Id, std::nullopt}}, {{1, OnOffIds::Id, version - 1}}));
  EXPECT_EQ(stale.items.size(), 7u + 4u);
  for (const ReportItem& item : stale.items) EXPECT_EQ(item.version, version);
}

// The Toggle command (2) on endpoint 1 from an Operator session. light_changes_ records each state
// change the fixture sees, so two toggles give on, then off.
TEST_F(EngineTest, ToggleThenRead) {
  const DataVersion before = store_.GetDataVersion(1, OnOffIds::Id);
  TestExchange* exchange = Request(kOperator, MsgType::InvokeRequest, InvokeRequest({1, OnOffIds::Id, 2}));
  ASSERT_EQ(exchange->sent.size(), 1u);
  // Status-only commands: {1 {0 path, 1 {0 0}}}.
  EXPECT_EQ(vumo_test::to_hex(exchange->sent[0].payload),
            "152800" "3601" "15" "3501" "3700" "240001" "240106" "240202" "18" "3501" "240000" "18" "18" "18" "18"
            "24ff0c" "18");
  // The invoke response is the last message, so the exchange is closed after it.
  EXPECT_TRUE(exchange->closed);
  const Report report = ReadOne(kOperator, ReadRequest({{1, 6, 0}}));
  ASSERT_EQ(report.items.size(), 1u);
  EXPECT_EQ(report.items[0].data, TlvBool(true));
  // A single change moves the cluster's data version up by exactly one.
  EXPECT_EQ(report.items[0].version, before + 1);
  EXPECT_EQ(light_changes_, std::vector<bool>{true});
  EXPECT_EQ(InvokeStatus(kOperator, {1, OnOffIds::Id, 2}), Status::Success);
  EXPECT_EQ(light_changes_, (std::vector<bool>{true, false}));
}

// Command 0x42 takes three fields. The existing comment puts field 1 in tenths of a second, so 20
// means the light stays on for 2000 ms.
TEST_F(EngineTest, OnWithTimedOffCountsDown) {
  const auto fields = [](TLV::TLVWriter& w) {
    w.Put(TLV::ContextTag(0), uint8_t{0});
    w.Put(TLV::ContextTag(1), uint16_t{20});  // 2 s
    w.Put(TLV::ContextTag(2), uint16_t{10});
  };
  EXPECT_EQ(InvokeStatus(kOperator, {1, OnOffIds::Id, 0x42}, fields), Status::Success);
  bool on = false;
  OnOffIds::Attributes::OnOff::Get(1, &on);
  EXPECT_TRUE(on);
  // At 1900 ms, below the 2000 ms on-time, the light is still on.
  layer_.Advance(1900);
  OnOffIds::Attributes::OnOff::Get(1, &on);
  EXPECT_TRUE(on);
  // The extra 100 ms reaches exactly 2000 ms, and the light turns off.
  layer_.Advance(100);
  OnOffIds::Attributes::OnOff::Get(1, &on);
  EXPECT_FALSE(on);
  uint16_t off_wait = 0;
  // One more second later, OffWaitTime has run down to 0.
  layer_.Advance(1000);
  OnOffIds::Attributes::OffWaitTime::Get(1, &off_wait);
  EXPECT_EQ(off_wait, 0u);
  // A missing field is an invalid command.
  EXPECT_EQ(InvokeStatus(kOperator, {1, OnOffIds::Id, 0x42}, [](TLV::TLVWriter& w) { w.Put(TLV::ContextTag(0), 0u); }),
            Status::InvalidCommand);
}

// Writes to StartUpOnOff are checked for range first: 3 is rejected with ConstraintError. A signed
// integer is rejected as the wrong type even when its value is in range. Null is accepted, so the
// attribute is nullable. 0x4003 is read back as the same attribute.
TEST_F(EngineTest, StartUpOnOffBoundsAndNull) {
  EXPECT_EQ(WriteStatus(kAdmin, kStartUpOnOff, [](TLV::TLVWriter& w, TLV::Tag t) { w.Put(t, uint8_t{3}); }),
            Status::ConstraintError);
  EXPECT_EQ(WriteStatus(kAdmin, kStartUpOnOff, [](TLV::TLVWriter& w, TLV::Tag t) { w.Put(t, int8_t{1}); }),
            Status::InvalidDataType);
  EXPECT_EQ(WriteStatus(kAdmin, kStartUpOnOff, [](TLV::TLVWriter& w, TLV::Tag t) { w.Put(t, uint8_t{1}); }),
            Status::Success);
  EXPECT_EQ(ReadOne(kAdmin, ReadRequest({{1, 6, 0x4003}})).items.at(0).data, TlvUint(1));
  EXPECT_EQ(WriteStatus(kAdmin, kStartUpOnOff, [](TLV::TLVWriter& w, TLV::Tag t) { w.PutNull(t); }), Status::Success);
  EXPECT_EQ(ReadOne(kAdmin, ReadRequest({{1, 6, 0x4003}})).items.at(0).data, TlvNull());
  // Read-only, and not there at all.
  EXPECT_EQ(WriteStatus(kAdmin, kOnOff, [](TLV::TLVWriter& w, TLV::Tag t) { w.PutBoolean(t, true); }),
            Status::UnsupportedWrite);
  // 0x4010 is not in the OnOff cluster on endpoint 1, so writing it gives UnsupportedAttribute
  // rather than an access or write error.
  EXPECT_EQ(WriteStatus(kAdmin, {1, 6, 0x4010}, [](TLV::TLVWriter& w, TLV::Tag t) { w.PutBoolean(t, true); }),
            Status::UnsupportedAttribute);
}

// Simulates a restart for each StartUpOnOff value. The cases show 0 forces the light off, 1 forces
// it on, 2 inverts the previous state, and null keeps the previous state.
TEST_F(EngineTest, StartUpOnOffAppliedAtStart) {
  struct Case {
    std::optional<uint8_t> start_up;
    bool before;
    bool after;
  } cases[] = {{0, true, false}, {1, false, true}, {2, true, false}, {2, false, true}, {std::nullopt, true, true}};
  for (const Case& c : cases) {
    OnOffIds::Attributes::OnOff::Set(1, c.before);
    if (c.start_up) {
      OnOffIds::Attributes::StartUpOnOff::Set(1, *c.start_up);
    } else {
      OnOffIds::Attributes::StartUpOnOff::SetNull(1);
    }
    // The restarted store is built on a second storage delegate initialized from the fixture's
    // one, so it reads what was persisted before the restart.
    TestPersistentStorageDelegate kept = storage_;
    AttributeStore restarted;
    ASSERT_EQ(restarted.Init(&kept), CHIP_NO_ERROR);
    Clusters::OnOff::OnOffServer server(1);
    // Initializing a fresh OnOffServer on endpoint 1 is what applies StartUpOnOff to the OnOff
    // attribute.
    ASSERT_EQ(server.Init(&restarted, &layer_), CHIP_NO_ERROR);
    // on starts at the opposite of the expected value, so the check fails if Get leaves it unset.
    bool on = !c.after;
    OnOffIds::Attributes::OnOff::Get(1, &on);
    EXPECT_EQ(on, c.after) << "StartUpOnOff " << (c.start_up ? int(*c.start_up) : -1) << " from " << c.before;
    server.Shutdown();
    // restarted.Init made that store the current one. Without re-initializing store_, the next
    // case's Set calls would go to the previous iteration's store.
    ASSERT_EQ(store_.Init(&storage_), CHIP_NO_ERROR);  // the fixture's store is the current one again
  }
}

TEST_F(EngineTest, TimedWrite) {
  // Builds a WriteRequest setting OnTime to 5, with the timed flag set or cleared as the argument
  // says.
  const auto write_on_time = [](bool timed) {
    return WriteRequest(kOnTime, [](TLV::TLVWriter& w, TLV::Tag t) { w.Put(t, uint16_t{5}); }, timed);
  };
  uint8_t buffer[16];
  MutableByteSpan timed_request(buffer);
  // On success the span is left covering only the encoded bytes, so timed_bytes holds just the
  // message.
  ASSERT_EQ(BuildTimedRequest(200, timed_request), CHIP_NO_ERROR);
  const Bytes timed_bytes(timed_request.begin(), timed_request.end());

  // In time: the write is done.
  TestExchange* exchange = Request(kOperator, MsgType::TimedRequest, timed_bytes);
  ASSERT_EQ(exchange->sent.size(), 1u);
  // The TimedRequest is answered with a Success status, and the exchange stays open for the write
  // that follows.
  EXPECT_EQ(ParseStatus(exchange->sent[0].payload), Status::Success);
  layer_.Advance(150);
  // The write travels on the same exchange, 150 ms into the 200 ms window. Its answer is the
  // second message sent.
  exchanges_.Deliver(exchange, MsgType::WriteRequest, write_on_time(true));
  ASSERT_EQ(exchange->sent.size(), 2u);
  EXPECT_EQ(exchange->sent[1].opcode, static_cast<uint8_t>(MsgType::WriteResponse));
  uint16_t on_time = 0;
  OnOffIds::Attributes::OnTime::Get(1, &on_time);
  EXPECT_EQ(on_time, 5u);

  // Too late: Timeout, and nothing written.
  OnOffIds::Attributes::OnTime::Set(1, 0);
  exchange = Request(kOperator, MsgType::TimedRequest, timed_bytes);
  // 201 ms is 1 ms past the window.
  layer_.Advance(201);
  exchanges_.Deliver(exchange, MsgType::WriteRequest, write_on_time(true));
  // The Success status for the TimedRequest comes first, then Timeout for the late write.
  ASSERT_EQ(exchange->sent.size(), 2u);
  EXPECT_EQ(ParseStatus(exchange->sent[1].payload), Status::Timeout);
  EXPECT_TRUE(exchange->closed);
  OnOffIds::Attributes::OnTime::Get(1, &on_time);
  EXPECT_EQ(on_time, 0u);

  // The timed flag without a TimedRequest, or a TimedRequest followed by an untimed write.
  exchange = Request(kOperator, MsgType::WriteRequest, write_on_time(true));
  EXPECT_EQ(ParseStatus(exchange->sent.at(0).payload), Status::TimedRequestMismatch);
  exchange = Request(kOperator, MsgType::TimedRequest, timed_bytes);
  // The opposite mismatch: a TimedRequest followed by a write whose timed flag is clear. Neither
  // mismatch writes anything, as the read below shows.
  exchanges_.Deliver(exchange, MsgType::WriteRequest, write_on_time(false));
  EXPECT_EQ(ParseStatus(exchange->sent.at(1).payload), Status::TimedRequestMismatch);
  OnOffIds::Attributes::OnTime::Get(1, &on_time);
  EXPECT_EQ(on_time, 0u);
}

TEST_F(EngineTest, CommandsThatNeedATimedInvoke) {
  // RevokeCommissioning (Administrator Commissioning 0x02) only inside a timed interaction.
  TestExchange* exchange = Request(kAdmin, MsgType::InvokeRequest, InvokeRequest({0, 0x3C, 0x02}));
  ASSERT_EQ(exchange->sent.size(), 1u);
  EXPECT_EQ(ParseStatus(exchange->sent[0].payload), Status::NeedsTimedInteraction);
}

// Each invoke fails at a different level: the endpoint is missing, the cluster is not on endpoint
// 1, or the command is not in the cluster. The last case passes the tables but has no handler, and
// also reports UnsupportedCommand.
TEST_F(EngineTest, UnsupportedPaths) {
  struct Case {
    ConcreteCommandPath path;
    Status expected;
  } invokes[] = {
      {{2, OnOffIds::Id, 2}, Status::UnsupportedEndpoint},
      {{1, 0x0028, 0}, Status::UnsupportedCluster},
      {{1, OnOffIds::Id, 3}, Status::UnsupportedCommand},
      // Accepted by the tables, but its server comes later.
      {{0, 0x30, 0}, Status::UnsupportedCommand},
  };
  for (const Case& c : invokes) EXPECT_EQ(InvokeStatus(kAdmin, c.path), c.expected) << c.path.endpoint << "/" << c.path.cluster << "/" << c.path.command;

  // For reads, concrete paths that fail are not dropped. Each comes back as a status item, in the
  // order the request listed them.
  const Report report = ReadOne(kAdmin, ReadRequest({{2, 6, 0}, {1, 0x28, 0}, {1, 6, 0x4010}}));
  ASSERT_EQ(report.items.size(), 3u);
  EXPECT_EQ(report.items[0].status, Status::UnsupportedEndpoint);
  EXPECT_EQ(report.items[1].status, Status::UnsupportedCluster);
  EXPECT_EQ(report.items[2].status, Status::UnsupportedAttribute);
  for (const ReportItem& item : report.items) EXPECT_TRUE(item.is_status);
}

// Access is checked per attribute and command against the session's privilege, not just against
// the path's existence.
TEST_F(EngineTest, AccessControlDecides) {
  // Operate may write OnTime but not StartUpOnOff (Manage).
  EXPECT_EQ(WriteStatus(kOperator, kStartUpOnOff, [](TLV::TLVWriter& w, TLV::Tag t) { w.Put(t, uint8_t{1}); }),
            Status::UnsupportedAccess);
  // The value 9 is a marker. After Get it reads 0, which shows the stored value was read and that
  // the refused write left it unchanged.
  uint8_t start_up = 9;
  bool is_null = true;
  OnOffIds::Attributes::StartUpOnOff::Get(1, &start_up, &is_null);
  EXPECT_EQ(start_up, 0u);
  EXPECT_EQ(WriteStatus(kOperator, kOnTime, [](TLV::TLVWriter& w, TLV::Tag t) { w.Put(t, uint16_t{3}); }),
            Status::Success);
  // View may read but not toggle; Identify wants Manage.
  EXPECT_EQ(InvokeStatus(kViewer, {1, OnOffIds::Id, 2}), Status::UnsupportedAccess);
  // Identify's command 0 is refused to an Operator session even with well-formed fields.
  EXPECT_EQ(InvokeStatus(kOperator, {1, 3, 0}, [](TLV::TLVWriter& w) { w.Put(TLV::ContextTag(0), uint16_t{5}); }),
            Status::UnsupportedAccess);
  // The ACL itself wants Administer: a concrete read says so, a wildcard leaves it out.
  const Report concrete = ReadOne(kViewer, ReadRequest({{0, 0x1F, 0}}));
  ASSERT_EQ(concrete.items.size(), 1u);
  EXPECT_EQ(concrete.items[0].status, Status::UnsupportedAccess);
  // A wildcard read silently leaves out attributes the session may not read, while the attribute
  // at 2 still appears. An Administer session sees attribute 0.
  const Report wildcard = ReadOne(kViewer, ReadRequest({{0, 0x1F, std::nullopt}}));
  EXPECT_TRUE(wildcard.Find(0, 0x1F, 0).empty());
  EXPECT_EQ(wildcard.Find(0, 0x1F, 2).size(), 1u);
  EXPECT_EQ(ReadOne(kAdmin, ReadRequest({{0, 0x1F, std::nullopt}})).Find(0, 0x1F, 0).size(), 1u);
}

// Every malformed or unexpected message gets exactly one StatusResponse with InvalidAction, and
// its exchange is closed. This covers empty or truncated payloads, missing fields, non-TLV bytes,
// messages only a device sends, and an unknown opcode.
TEST_F(EngineTest, MalformedMessagesAreRefusedAndTheEngineGoesOn) {
  struct Case {
    MsgType type;
    const char* payload;
  } cases[] = {
      {MsgType::ReadRequest, ""},
      {MsgType::ReadRequest, "15"},
      {MsgType::ReadRequest, "153600171818"},  // no isFabricFiltered
      {MsgType::SubscribeRequest, "1528002401052402011818"},
      {MsgType::WriteRequest, "ff00ff"},
      {MsgType::InvokeRequest, "15280028013602181818"},  // no command
      {MsgType::TimedRequest, "1518"},
      {MsgType::StatusResponse, "152400001824ff0c18"},   // not a request
      {MsgType::ReportData, "152904" "24ff0c" "18"},
      {static_cast<MsgType>(0x42), "1518"},
  };
  for (const Case& c : cases) {
    TestExchange* exchange = Request(kPase, c.type, vumo_test::from_hex(c.payload));
    ASSERT_EQ(exchange->sent.size(), 1u) << c.payload;
    EXPECT_EQ(exchange->sent[0].opcode, static_cast<uint8_t>(MsgType::StatusResponse));
    EXPECT_EQ(ParseStatus(exchange->sent[0].payload), Status::InvalidAction) << c.payload;
    EXPECT_TRUE(exchange->closed);
  }
  // A request in the middle of a chunked read is refused the same way.
  TestExchange* exchange = Request(kPase, MsgType::ReadRequest, ReadRequest({{}}));
  exchanges_.Deliver(exchange, MsgType::ReadRequest, ReadRequest({{}}));
  EXPECT_EQ(ParseStatus(exchange->sent.back().payload), Status::InvalidAction);
  EXPECT_TRUE(exchange->closed);
  // Every interaction slot is free again.
  EXPECT_EQ(ReadOne(kPase, ReadRequest({{1, 6, 0}})).items.size(), 1u);
}

// Subscribes with a 2 s minimum interval floor and a 62 s maximum ceiling. The subscription counts
// only once the controller acknowledges the priming report and the SubscribeResponse is sent.
TEST_F(EngineTest, Subscription) {
  TestExchange* exchange =
      Request(kAdmin, MsgType::SubscribeRequest, SubscribeRequest(2, 62, {{1, OnOffIds::Id, std::nullopt}}));
  ASSERT_EQ(exchange->sent.size(), 1u);
  const Report priming = ParseReport(exchange->sent[0].payload);
  EXPECT_TRUE(priming.view.has_subscription_id);
  EXPECT_FALSE(priming.view.suppress_response);
  EXPECT_FALSE(priming.view.more_chunked);
  EXPECT_EQ(priming.items.size(), 11u);
  // The priming report asks for a StatusResponse, and the SubscribeResponse follows only after it.
  EXPECT_TRUE(exchange->sent[0].expect_response);
  EXPECT_EQ(engine_.SubscriptionCount(), 0u);  // not before the SubscribeResponse

  exchanges_.Deliver(exchange, MsgType::StatusResponse, StatusResponse(Status::Success));
  ASSERT_EQ(exchange->sent.size(), 2u);
  ASSERT_EQ(exchange->sent[1].opcode, static_cast<uint8_t>(MsgType::SubscribeResponse));
  uint32_t id = 0;
  uint16_t max_interval = 0;
  ASSERT_EQ(ParseSubscribeResponse(ByteSpan(exchange->sent[1].payload.data(), exchange->sent[1].payload.size()), id,
                                   max_interval),
            CHIP_NO_ERROR);
  EXPECT_EQ(id, priming.view.subscription_id);
  // The device may choose a maximum interval of its own, but never below the requested ceiling.
  EXPECT_GE(max_interval, 62u);
  EXPECT_TRUE(exchange->closed);
  EXPECT_EQ(engine_.SubscriptionCount(), 1u);

  // A change is reported once the minimum interval has passed, on an
  // exchange the device starts, with only what changed.
  layer_.Advance(500);
  ASSERT_EQ(OnOffIds::Attributes::OnOff::Set(1, true), Status::Success);
  layer_.Advance(1000);
  EXPECT_TRUE(exchanges_.device_started_.empty());
  layer_.Advance(500);
  ASSERT_EQ(exchanges_.device_started_.size(), 1u);
  TestExchange* report_exchange = exchanges_.device_started_[0];
  // Reports after priming start on exchanges the device initiates. They ask for a StatusResponse,
  // and delivering that response closes the exchange.
  EXPECT_TRUE(report_exchange->IsInitiator());
  ASSERT_EQ(report_exchange->sent.size(), 1u);
  const Report change = ParseReport(report_exchange->sent[0].payload);
  EXPECT_EQ(change.view.subscription_id, id);
  EXPECT_FALSE(change.view.suppress_response);
  ASSERT_EQ(change.items.size(), 1u);
  EXPECT_EQ(change.items[0].path.attribute, 0u);
  EXPECT_EQ(change.items[0].data, TlvBool(true));
  EXPECT_TRUE(report_exchange->sent[0].expect_response);
  exchanges_.Deliver(report_exchange, MsgType::StatusResponse, StatusResponse(Status::Success));
  EXPECT_TRUE(report_exchange->closed);

  // Nothing changes: an empty report at the maximum interval.
  layer_.Advance(uint64_t{max_interval} * 1000 - 1);
  EXPECT_EQ(exchanges_.device_started_.size(), 1u);
  layer_.Advance(1);
  ASSERT_EQ(exchanges_.device_started_.size(), 2u);
  TestExchange* keep_alive = exchanges_.device_started_[1];
  ASSERT_EQ(keep_alive->sent.size(), 1u);
  const Report empty = ParseReport(keep_alive->sent[0].payload);
  EXPECT_EQ(empty.view.subscription_id, id);
  // The keep-alive suppresses the response, so its exchange closes as soon as it is sent.
  EXPECT_TRUE(empty.view.suppress_response);
  EXPECT_TRUE(empty.items.empty());
  EXPECT_TRUE(keep_alive->closed);

  // The session goes, and the subscription with it.
  exchanges_.ReleaseSession(kAdmin, engine_);
  EXPECT_EQ(engine_.SubscriptionCount(), 0u);
  OnOffIds::Attributes::OnOff::Set(1, false);
  layer_.Advance(200000);
  EXPECT_EQ(exchanges_.device_started_.size(), 2u);
}

// With a floor of 0, the report of a change goes out at Advance(0). Timing out its exchange
// removes the subscription, and 60 s passes with no keep-alive, which would otherwise be due
// within the 10 s ceiling.
TEST_F(EngineTest, AnUnansweredReportEndsTheSubscription) {
  TestExchange* exchange = Request(kAdmin, MsgType::SubscribeRequest, SubscribeRequest(0, 10, {{1, 6, 0}}));
  exchanges_.Deliver(exchange, MsgType::StatusResponse, StatusResponse(Status::Success));
  ASSERT_EQ(engine_.SubscriptionCount(), 1u);
  OnOffIds::Attributes::OnOff::Set(1, true);
  layer_.Advance(0);
  ASSERT_EQ(exchanges_.device_started_.size(), 1u);
  exchanges_.TimeOut(exchanges_.device_started_[0]);
  EXPECT_EQ(engine_.SubscriptionCount(), 0u);
  layer_.Advance(60000);
  EXPECT_EQ(exchanges_.device_started_.size(), 1u);
}

// A change made while the priming report waits for its StatusResponse is held back. It is
// reported, with the new value, only once the subscription is established.
TEST_F(EngineTest, AChangeDuringThePrimingIsReportedAfterIt) {
  TestExchange* exchange = Request(kAdmin, MsgType::SubscribeRequest, SubscribeRequest(0, 10, {{1, 6, 0}}));
  EXPECT_EQ(ParseReport(exchange->sent.at(0).payload).items.at(0).data, TlvBool(false));
  OnOffIds::Attributes::OnOff::Set(1, true);
  layer_.Advance(0);
  EXPECT_TRUE(exchanges_.device_started_.empty());  // not before the SubscribeResponse
  exchanges_.Deliver(exchange, MsgType::StatusResponse, StatusResponse(Status::Success));
  layer_.Advance(0);
  ASSERT_EQ(exchanges_.device_started_.size(), 1u);
  EXPECT_EQ(ParseReport(exchanges_.device_started_[0]->sent.at(0).payload).items.at(0).data, TlvBool(true));
}

// Each read of everything holds its slot while it waits for the controller, so kMaxExchanges of
// them fill the pool. One more request of any size then gets Busy and is closed.
TEST_F(EngineTest, MoreInteractionsThanThePoolHoldsAreAnsweredBusy) {
  // Chunked reads hold their slot while they wait for the controller.
  std::vector<TestExchange*> reads;
  for (size_t i = 0; i < InteractionModelEngine::kMaxExchanges; i++) {
    reads.push_back(Request(kPase, MsgType::ReadRequest, ReadRequest({{}})));
    ASSERT_FALSE(reads.back()->closed);
  }
  TestExchange* refused = Request(kPase, MsgType::ReadRequest, ReadRequest({{1, 6, 0}}));
  ASSERT_EQ(refused->sent.size(), 1u);
  EXPECT_EQ(ParseStatus(refused->sent[0].payload), Status::Busy);
  EXPECT_TRUE(refused->closed);
  // One read ends (the controller refuses its chunk): the slot serves again.
  exchanges_.Deliver(reads[0], MsgType::StatusResponse, StatusResponse(Status::Failure));
  EXPECT_TRUE(reads[0]->closed);
  EXPECT_EQ(ReadOne(kPase, ReadRequest({{1, 6, 0}})).items.size(), 1u);
}

// A filter at the current version for every cluster on every endpoint leaves nothing to prime. The
// priming report is then a single empty, unchunked message.
TEST_F(EngineTest, SubscriptionPrimedWithFiltersIsEmpty) {
  std::vector<DataVersionFilter> filters;
  for (size_t e = 0; e < kEndpointCount; e++) {
    for (uint8_t c = 0; c < Endpoints()[e].cluster_count; c++) {
      const ClusterId cluster = Endpoints()[e].clusters[c].id;
      filters.push_back({Endpoints()[e].id, cluster, store_.GetDataVersion(Endpoints()[e].id, cluster)});
    }
  }
  TestExchange* exchange = Request(kPase, MsgType::SubscribeRequest, SubscribeRequest(0, 62, {{}}, filters));
  ASSERT_EQ(exchange->sent.size(), 1u);
  const Report priming = ParseReport(exchange->sent[0].payload);
  EXPECT_TRUE(priming.items.empty());
  EXPECT_FALSE(priming.view.more_chunked);
}

TEST_F(EngineTest, GroupsOfTheFabric) {
  // Returns a field writer for the given group id and a fixed name. The id is captured by value,
  // so the writer stays usable after group returns.
  const auto group = [](GroupId id) {
    return [id](TLV::TLVWriter& w) {
      w.Put(TLV::ContextTag(0), id);
      w.PutString(TLV::ContextTag(1), "desk");
    };
  };
  // Command 0 on cluster 4 answers with data rather than a status. The response's command id is
  // checked below.
  TestExchange* exchange = Request(kAdmin, MsgType::InvokeRequest, InvokeRequest({1, 4, 0}, group(0x0101)));
  InvokeResponseView view;
  ASSERT_EQ(ParseInvokeResponse(ByteSpan(exchange->sent.at(0).payload.data(), exchange->sent[0].payload.size()), view),
            CHIP_NO_ERROR);
  EXPECT_FALSE(view.is_status);
  EXPECT_EQ(view.path.command, 0u);  // AddGroupResponse
  EXPECT_TRUE(groups_table_.Contains(1, 1, 0x0101));
  EXPECT_EQ(InvokeStatus(kAdmin, {1, 4, 4}), Status::Success);  // RemoveAllGroups
  EXPECT_FALSE(groups_table_.Contains(1, 1, 0x0101));
  // AddGroupIfIdentifying adds only while identifying.
  EXPECT_EQ(InvokeStatus(kAdmin, {1, 4, 5}, group(0x0102)), Status::Success);
  EXPECT_FALSE(groups_table_.Contains(1, 1, 0x0102));
  EXPECT_EQ(InvokeStatus(kAdmin, {1, 3, 0}, [](TLV::TLVWriter& w) { w.Put(TLV::ContextTag(0), uint16_t{3}); }),
            Status::Success);
  EXPECT_EQ(InvokeStatus(kAdmin, {1, 4, 5}, group(0x0102)), Status::Success);
  EXPECT_TRUE(groups_table_.Contains(1, 1, 0x0102));
}

// Identify with a time of 3 counts down once per second: 2 after 1000 ms, and 0 after 3000 ms,
// when identifying has also stopped.
TEST_F(EngineTest, IdentifyCountsDownEachSecond) {
  EXPECT_EQ(InvokeStatus(kAdmin, {1, 3, 0}, [](TLV::TLVWriter& w) { w.Put(TLV::ContextTag(0), uint16_t{3}); }),
            Status::Success);
  uint16_t time = 0;
  layer_.Advance(1000);
  Clusters::Identify::Attributes::IdentifyTime::Get(1, &time);
  EXPECT_EQ(time, 2u);
  layer_.Advance(2000);
  Clusters::Identify::Attributes::IdentifyTime::Get(1, &time);
  EXPECT_EQ(time, 0u);
  EXPECT_FALSE(identify_.IsIdentifying());
  // Command 0x40 with these field values is rejected with ConstraintError.
  EXPECT_EQ(InvokeStatus(kAdmin, {1, 3, 0x40},
                         [](TLV::TLVWriter& w) {
                           w.Put(TLV::ContextTag(0), uint8_t{0x07});
                           w.Put(TLV::ContextTag(1), uint8_t{0});
                         }),
            Status::ConstraintError);
}

}  // namespace
}  // namespace im_test
