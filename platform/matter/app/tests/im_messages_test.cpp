// The Interaction Model's messages: the bytes a matter.js controller sent
// and expects (known answers), round trips of what the engine builds, and
// the parsers refusing malformed, truncated and out-of-revision input.
#include <gtest/gtest.h>

#include <string>

#include "CommandHandler.h"
#include "im_messages.h"
#include "matter_test_support.h"

using namespace chip;
using namespace chip::app;
using vumo_test::Bytes;

namespace {

// Strips spaces before decoding, so the hex tables can be grouped for reading.
Bytes hex(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return vumo_test::from_hex(text);
}
// The span only views the bytes. It stays valid while the Bytes object lives, which for a
// temporary means the end of the full expression.
ByteSpan span(const Bytes& bytes) { return ByteSpan(bytes.data(), bytes.size()); }

// These byte tables serve both as known answers and as inputs to the truncation test.
const char kArmFailSafeRequest[] =
    "15 2800 2801 3602 15 3700 240000 240130 240200 18 3501 24003c 240101 18 18 18 24ff0b 18";
const char kArmFailSafeResponse[] =
    "15 2800 3601 15 3500 3700 240000 240130 240201 18 3501 240000 2c0100 18 18 18 18 24ff0c 18";
const char kBootstrapRead[] = "153600171818360117290418183602152401011818290324ff0c18";

// Parses a request captured from a matter.js controller and checks the path and both fields of its
// single command.
TEST(ImMessages, ArmFailSafeRequestAsMatterJsSendsIt) {
  const Bytes payload = hex(kArmFailSafeRequest);
  InvokeRequestParser request;
  ASSERT_EQ(request.Init(span(payload)), CHIP_NO_ERROR);
  EXPECT_FALSE(request.timed());
  EXPECT_FALSE(request.suppress_response());
  ASSERT_EQ(request.command_count(), 1u);
  CommandDataView command;
  ASSERT_EQ(request.Next(command), CHIP_NO_ERROR);
  EXPECT_EQ(command.path.endpoint, 0u);
  EXPECT_EQ(command.path.cluster, 0x30u);
  EXPECT_EQ(command.path.command, 0u);
  ASSERT_TRUE(command.has_fields);
  uint16_t expiry = 0;
  uint64_t breadcrumb = 0;
  // The callback runs for each field tag and reads tags 0 and 1 into locals. Any other tag is
  // accepted and ignored.
  const Status status = DecodeCommandFields(command.fields, 0b11, [&](uint32_t tag) -> CHIP_ERROR {
    if (tag == 0) return command.fields.Get(expiry);
    if (tag == 1) return command.fields.Get(breadcrumb);
    return CHIP_NO_ERROR;
  });
  EXPECT_EQ(status, Status::Success);
  EXPECT_EQ(expiry, 60u);
  EXPECT_EQ(breadcrumb, 1u);
  // Asking for a command past the last one gives CHIP_END_OF_TLV rather than an empty view.
  EXPECT_EQ(request.Next(command), CHIP_END_OF_TLV);
}

// Builds the response field by field and compares it byte for byte with the captured answer, then
// parses it back.
TEST(ImMessages, ArmFailSafeResponseByteForByte) {
  uint8_t buffer[kMaxPayloadBytes];
  InvokeResponseBuilder response;
  ASSERT_EQ(response.Begin(MutableByteSpan(buffer)), CHIP_NO_ERROR);
  ASSERT_EQ(response.BeginCommandData({0, 0x30, 1}), CHIP_NO_ERROR);
  ASSERT_EQ(response.writer().Put(TLV::ContextTag(0), uint8_t{0}), CHIP_NO_ERROR);
  ASSERT_EQ(response.writer().PutString(TLV::ContextTag(1), ""), CHIP_NO_ERROR);
  ASSERT_EQ(response.EndCommandData(), CHIP_NO_ERROR);
  size_t length = 0;
  ASSERT_EQ(response.Finish(length), CHIP_NO_ERROR);
  // Both sides are compared as hex strings, so a failure shows readable byte differences.
  EXPECT_EQ(vumo_test::to_hex(buffer, length), vumo_test::to_hex(hex(kArmFailSafeResponse)));

  InvokeResponseView view;
  ASSERT_EQ(ParseInvokeResponse(ByteSpan(buffer, length), view), CHIP_NO_ERROR);
  EXPECT_FALSE(view.is_status);
  EXPECT_EQ(view.path.command, 1u);
  EXPECT_EQ(view.response_count, 1u);
}

TEST(ImMessages, StatusOnlyCommandAnswer) {
  uint8_t buffer[64];
  InvokeResponseBuilder response;
  ASSERT_EQ(response.Begin(MutableByteSpan(buffer)), CHIP_NO_ERROR);
  // Gives the same bytes the engine test expects after a Toggle.
  ASSERT_EQ(response.AddStatus({1, 6, 2}, Status::Success), CHIP_NO_ERROR);
  size_t length = 0;
  ASSERT_EQ(response.Finish(length), CHIP_NO_ERROR);
  EXPECT_EQ(vumo_test::to_hex(buffer, length),
            vumo_test::to_hex(hex("15 2800 3601 15 3501 3700 240001 240106 240202 18 3501 240000 18 18 18 18 24ff0c 18")));
}

TEST(ImMessages, EmptyReportAsMatterJsSawIt) {
  uint8_t buffer[kMaxPayloadBytes];
  ReportDataBuilder builder;
  // A null subscription pointer leaves the subscription id out of the report.
  ASSERT_EQ(builder.Begin(MutableByteSpan(buffer), nullptr), CHIP_NO_ERROR);
  size_t length = 0;
  // Finish's first flag is more_chunked and its second is suppress_response, as the round trip
  // below shows with the opposite values.
  ASSERT_EQ(builder.Finish(false, true, length), CHIP_NO_ERROR);
  EXPECT_EQ(vumo_test::to_hex(buffer, length), "152904" "24ff0c" "18");
}

TEST(ImMessages, BootstrapReadOfEverything) {
  ReadParams read;
  // The request holds a single path with every part wildcarded, and it also asks for events.
  ASSERT_EQ(ParseReadRequest(span(hex(kBootstrapRead)), read), CHIP_NO_ERROR);
  ASSERT_EQ(read.path_count, 1u);
  EXPECT_FALSE(read.paths[0].has_endpoint || read.paths[0].has_cluster || read.paths[0].has_attribute);
  EXPECT_TRUE(read.has_event_paths);
  EXPECT_TRUE(read.fabric_filtered);
  EXPECT_EQ(read.filter_count, 0u);
}

TEST(ImMessages, SimpleMessagesRoundTrip) {
  uint8_t buffer[32];
  MutableByteSpan status_out(buffer);
  ASSERT_EQ(BuildStatusResponse(Status::InvalidAction, status_out), CHIP_NO_ERROR);
  // The status response encodes to 8 bytes, so the 4-byte buffer further down must be refused.
  EXPECT_EQ(vumo_test::to_hex(status_out.data(), status_out.size()), "15240080" "24ff0c" "18");
  Status status = Status::Success;
  // After a build, the span covers exactly the written bytes, so it can be parsed directly.
  ASSERT_EQ(ParseStatusResponse(status_out, status), CHIP_NO_ERROR);
  EXPECT_EQ(status, Status::InvalidAction);

  MutableByteSpan timed_out(buffer);
  ASSERT_EQ(BuildTimedRequest(500, timed_out), CHIP_NO_ERROR);
  uint16_t timeout = 0;
  ASSERT_EQ(ParseTimedRequest(timed_out, timeout), CHIP_NO_ERROR);
  EXPECT_EQ(timeout, 500u);

  MutableByteSpan subscribe_out(buffer);
  // An id using all four bytes shows that no byte is lost or reordered on the way.
  ASSERT_EQ(BuildSubscribeResponse(0xA1B2C3D4, 63, subscribe_out), CHIP_NO_ERROR);
  uint32_t id = 0;
  uint16_t max_interval = 0;
  ASSERT_EQ(ParseSubscribeResponse(subscribe_out, id, max_interval), CHIP_NO_ERROR);
  EXPECT_EQ(id, 0xA1B2C3D4u);
  EXPECT_EQ(max_interval, 63u);

  MutableByteSpan tiny(buffer, 4);
  EXPECT_EQ(BuildStatusResponse(Status::Success, tiny), CHIP_ERROR_BUFFER_TOO_SMALL);
}

TEST(ImMessages, RevisionsAccepted) {
  struct Case {
    const char* revision;
    bool accepted;
  } cases[] = {{"24ff0b", true}, {"24ff0c", true}, {"24ff0a", false}, {"24ff0d", false}, {"", true}, {"20ff0c", false}};
  for (const Case& c : cases) {
    Status status;
    EXPECT_EQ(ParseStatusResponse(span(hex(std::string("15 240000 ") + c.revision + " 18")), status).IsSuccess(),
              c.accepted)
        << c.revision;
  }
}

// Every proper prefix of both messages, down to zero bytes, must fail in both parsers. This also
// shows that neither parser accepts a prefix of the other's message.
TEST(ImMessages, EveryTruncationOfARequestIsRefused) {
  for (const char* message : {kArmFailSafeRequest, kBootstrapRead}) {
    const Bytes payload = hex(message);
    for (size_t size = 0; size < payload.size(); size++) {
      InvokeRequestParser invoke;
      ReadParams read;
      EXPECT_FALSE(invoke.Init(ByteSpan(payload.data(), size)).IsSuccess()) << message << " cut at " << size;
      EXPECT_FALSE(ParseReadRequest(ByteSpan(payload.data(), size), read).IsSuccess()) << message << " cut at " << size;
    }
  }
}

// Each request is well formed TLV but breaks one rule of the message layout.
TEST(ImMessages, MalformedRequestsAreRefused) {
  const char* invokes[] = {
      // no command list
      "15 2800 2801 24ff0c 18",
      // the command path lacks its command
      "15 2800 2801 3602 15 3700 240000 240130 18 18 18 24ff0c 18",
      // a signed endpoint
      "15 2800 2801 3602 15 3700 200000 240130 240200 18 18 18 24ff0c 18",
      // fields that are not a structure
      "15 2800 2801 3602 15 3700 240000 240130 240200 18 2401 05 18 18 24ff0c 18",
      // an anonymous element inside the message
      "15 2800 0801 3602 18 24ff0c 18",
      // bytes after the message
      "15 2800 2801 3602 18 24ff0c 18 00",
      // the list is a structure
      "15 2800 2801 3502 18 24ff0c 18",
  };
  for (const char* text : invokes) {
    InvokeRequestParser invoke;
    EXPECT_FALSE(invoke.Init(span(hex(text))).IsSuccess()) << text;
  }
  const char* reads[] = {
      // isFabricFiltered is required
      "15 3600 1718 18 24ff0c 18",
      // a path that is not a list
      "15 3600 1518 18 2803 24ff0c 18",
      // a list index in a read
      "15 3600 17 2402 01 3405 18 18 2803 24ff0c 18",
      // a data version filter without its version
      "15 3600 1718 18 2803 3604 15 3700 240101 240206 18 18 18 24ff0c 18",
  };
  for (const char* text : reads) {
    ReadParams read;
    EXPECT_FALSE(ParseReadRequest(span(hex(text)), read).IsSuccess()) << text;
  }
}

// The floor and ceiling come from context tags 1 and 2, and the filters come from the list at tag
// 8.
TEST(ImMessages, SubscribeWithDataVersionFilters) {
  // floor 0, ceiling 62, */*/*, fabric filtered, filters for 1/6 at 7 and 0/0x28 at 9
  const Bytes payload = hex(
      "15 2800 240100 24023e 3603 1718 18 2807 3608 15 3700 240101 240206 18 240107 18 "
      "15 3700 240100 240228 18 240109 18 18 24ff0c 18");
  SubscribeParams subscribe;
  ASSERT_EQ(ParseSubscribeRequest(span(payload), subscribe), CHIP_NO_ERROR);
  EXPECT_EQ(subscribe.min_interval_floor_s, 0u);
  EXPECT_EQ(subscribe.max_interval_ceiling_s, 62u);
  EXPECT_EQ(subscribe.read.path_count, 1u);
  ASSERT_EQ(subscribe.read.filter_count, 2u);
  EXPECT_EQ(subscribe.read.filters[0].endpoint, 1u);
  EXPECT_EQ(subscribe.read.filters[0].cluster, 6u);
  EXPECT_EQ(subscribe.read.filters[0].version, 7u);
  EXPECT_EQ(subscribe.read.filters[1].cluster, 0x28u);
  // Without the ceiling it is refused.
  EXPECT_FALSE(ParseSubscribeRequest(span(hex("15 2800 240100 3603 1718 18 2807 24ff0c 18")), subscribe).IsSuccess());
}

TEST(ImMessages, TooManyPathsForTheArrays) {
  std::string text = "15 3600";
  // The loop uses <=, giving one path more than the arrays hold. That overflow is reported as
  // CHIP_ERROR_NO_MEMORY rather than as a parse error.
  for (size_t i = 0; i <= kMaxAttributePathsPerRequest; i++) text += " 17 240201 18";
  text += " 18 2803 24ff0c 18";
  ReadParams read;
  EXPECT_EQ(ParseReadRequest(span(hex(text)), read), CHIP_ERROR_NO_MEMORY);
}

TEST(ImMessages, WriteRequestWithAListItem) {
  // StartUpOnOff = null, then a list item appended to 0/0x1F/0
  const Bytes payload = hex(
      "15 2800 2801 3602 15 3701 240201 240306 25040340 18 3402 18 "
      "15 3701 240200 24031f 240400 3405 18 3502 18 18 18 24ff0c 18");
  // Next yields each AttributeData in order and leaves the reader on its value, so GetType shows
  // null for the first value and a structure for the second.
  WriteRequestParser write;
  ASSERT_EQ(write.Init(span(payload)), CHIP_NO_ERROR);
  AttributeDataView data;
  ASSERT_EQ(write.Next(data), CHIP_NO_ERROR);
  EXPECT_EQ(data.path.attribute, 0x4003u);
  EXPECT_FALSE(data.path.has_list_index);
  EXPECT_EQ(data.data.GetType(), TLV::kTLVType_Null);
  ASSERT_EQ(write.Next(data), CHIP_NO_ERROR);
  EXPECT_TRUE(data.path.has_list_index);
  EXPECT_TRUE(data.path.list_index_null);
  EXPECT_EQ(data.data.GetType(), TLV::kTLVType_Structure);
  EXPECT_EQ(write.Next(data), CHIP_END_OF_TLV);
  // A wildcard path has no place in a write.
  EXPECT_FALSE(write.Init(span(hex("15 2800 2801 3602 15 3701 240306 240400 18 2902 18 18 24ff0c 18")))
                   .IsSuccess());
}

// An attribute report must hold exactly one of status and data. Both ways of breaking that rule
// give CHIP_ERROR_UNEXPECTED_TLV_ELEMENT, even with no visitor.
TEST(ImMessages, AnAttributeReportHoldsExactlyOneOfStatusAndData) {
  const char* reports[] = {
      "15 3601 15 18 18 24ff0c 18",  // neither
      "15 3601 15 3500 3700 240201 18 3501 240000 18 18 "
      "3501 240000 3701 240201 18 2402 00 18 18 18 24ff0c 18",  // both
  };
  for (const char* text : reports) {
    ReportDataView view;
    EXPECT_EQ(ParseReportData(span(hex(text)), view, nullptr), CHIP_ERROR_UNEXPECTED_TLV_ELEMENT) << text;
  }
}

TEST(ImMessages, ReportDataRoundTrip) {
  uint8_t buffer[kMaxPayloadBytes];
  ReportDataBuilder builder;
  const uint32_t subscription = 0x11223344;
  // Passing a subscription id puts it into the report, and the parse below must give it back.
  ASSERT_EQ(builder.Begin(MutableByteSpan(buffer), &subscription), CHIP_NO_ERROR);
  ASSERT_EQ(EncodeAttributeStatusReport(builder.reports(), {1, 6, 0x4004}, Status::UnsupportedAttribute),
            CHIP_NO_ERROR);
  size_t length = 0;
  ASSERT_EQ(builder.Finish(true, false, length), CHIP_NO_ERROR);

  // The visitor records each status item. Any data item fails the test, since the report holds
  // only one status.
  struct Collect : AttributeReportVisitor {
    std::vector<std::pair<AttributeId, Status>> statuses;
    void OnAttributeData(const AttributePathParams&, DataVersion, TLV::TLVReader&) override { ADD_FAILURE(); }
    void OnAttributeStatus(const AttributePathParams& path, Status status) override {
      statuses.emplace_back(path.attribute, status);
    }
  } collect;
  ReportDataView view;
  ASSERT_EQ(ParseReportData(ByteSpan(buffer, length), view, &collect), CHIP_NO_ERROR);
  EXPECT_TRUE(view.has_subscription_id);
  EXPECT_EQ(view.subscription_id, subscription);
  EXPECT_TRUE(view.more_chunked);
  EXPECT_FALSE(view.suppress_response);
  ASSERT_EQ(collect.statuses.size(), 1u);
  EXPECT_EQ(collect.statuses[0].first, 0x4004u);
  EXPECT_EQ(collect.statuses[0].second, Status::UnsupportedAttribute);
}

}  // namespace
