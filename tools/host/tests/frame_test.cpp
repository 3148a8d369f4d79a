// Building, checking and reading frames and meta frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vumo_host/crc16.h"
#include "vumo_host/frame.h"
#include "vumo_host/meta_frame.h"

namespace {

using vumo_host::Frame;
using vumo_host::FrameFault;

// Fills byte i with i * 7 + 3, wrapping at 256, so neighbouring bytes differ and a shifted or
// short copy shows; size 3 gives 3, 10, 17.
std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>(i * 7 + 3);
  return data;
}

// The cases fix the frame layout: channel in byte 0, the taken size little-endian in bytes 1 and
// 2, payload from byte 3, and the checksum little-endian in bytes 1022 and 1023, taken over the
// header and the taken payload only. Input over 1019 bytes is cut to 1019, so 1500 bytes leave 481
// for a later frame.
TEST(Frame, BuildTakesAtMostOneFramesWorth) {
  struct Case {
    uint8_t channel;
    size_t size;
    size_t taken;
  };
  const Case cases[] = {{0, 0, 0}, {3, 1, 1}, {10, 1019, 1019}, {4, 1020, 1019}, {1, 1500, 1019}, {11, 2, 2}};
  for (const auto& c : cases) {
    auto data = pattern(c.size);
    Frame frame;
    // Prefilling with 0xEE lets the check below see whether build_frame wrote past the payload.
    std::fill(frame.bytes.begin(), frame.bytes.end(), 0xEE);  // what lies behind the payload stays
    size_t taken = vumo_host::build_frame(frame, c.channel, data);
    SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << ", " << c.size << " bytes");
    EXPECT_EQ(taken, c.taken) << "wrong number of bytes taken";
    EXPECT_EQ(frame.bytes[0], c.channel) << "channel byte";
    EXPECT_EQ(frame.bytes[1], c.taken & 0xFF) << "size, low byte";
    EXPECT_EQ(frame.bytes[2], c.taken >> 8) << "size, high byte";
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<long>(c.taken), frame.bytes.begin() + 3))
        << "payload not copied";
    // At the full 1019 bytes the payload ends at byte 1021, so 3 + 1019 is the checksum's own low
    // byte and nothing lies behind the payload to check.
    if (c.taken < vumo_host::kMaxPayload) {
      EXPECT_EQ(frame.bytes[3 + c.taken], 0xEE) << "byte behind the payload touched";
    }
    // For the empty case this covers just the 3 header bytes.
    uint16_t crc = vumo_host::crc16(std::span<const uint8_t>(frame.bytes).first(3 + c.taken));
    EXPECT_EQ(frame.bytes[1022], crc & 0xFF) << "checksum, low byte";
    EXPECT_EQ(frame.bytes[1023], crc >> 8) << "checksum, high byte";
    EXPECT_EQ(vumo_host::check_frame(frame), FrameFault::None) << "a built frame must be valid";
  }
}

// check_frame reads only the header, the payload the size names and the checksum; byte 500 lies
// behind a 100-byte payload, so changing it leaves the frame valid.
TEST(Frame, Validity) {
  struct Case {
    const char* name;
    void (*mutate)(Frame&);
    FrameFault fault;
  };
  const Case cases[] = {
      {"as built", [](Frame&) {}, FrameFault::None},
      {"bytes behind the payload changed", [](Frame& f) { f.bytes[500] ^= 0xFF; }, FrameFault::None},
      {"a payload byte changed", [](Frame& f) { f.bytes[3] ^= 0x01; }, FrameFault::BadChecksum},
      {"the channel changed", [](Frame& f) { f.bytes[0] = 2; }, FrameFault::BadChecksum},
      {"checksum off by one", [](Frame& f) { f.bytes[1022] ^= 0x01; }, FrameFault::BadChecksum},
      {"size 1019 with its checksum",
       [](Frame& f) {
         // Raising the size from 100 to 1019 brings bytes 103 to 1021 into the checksum, so it is
         // recomputed with frame_checksum to keep the frame valid.
         f.bytes[1] = 1019 & 0xFF;
         f.bytes[2] = 1019 >> 8;
         uint16_t crc = vumo_host::frame_checksum(f);
         f.bytes[1022] = crc & 0xFF;
         f.bytes[1023] = crc >> 8;
       },
       FrameFault::None},
      {"size 1020 even with a matching checksum",
       [](Frame& f) {
         // 1020 is one over the limit; the checksum is taken over all 1022 bytes before it, so it
         // matches and only the size can be refused.
         f.bytes[1] = 1020 & 0xFF;
         f.bytes[2] = 1020 >> 8;
         uint16_t crc = vumo_host::crc16(std::span<const uint8_t>(f.bytes).first(1022));
         f.bytes[1022] = crc & 0xFF;
         f.bytes[1023] = crc >> 8;
       },
       FrameFault::SizeTooLarge},
      {"size 0xFFFF", [](Frame& f) { f.bytes[1] = f.bytes[2] = 0xFF; }, FrameFault::SizeTooLarge},
  };
  // Each case mutates a fresh 100-byte frame on channel 5, so no mutation carries into the next
  // case.
  auto data = pattern(100);
  for (const auto& c : cases) {
    Frame frame = vumo_host::make_frame(5, data);
    c.mutate(frame);
    // check_frame runs a second time only to put the fault's text into the failure message.
    EXPECT_EQ(vumo_host::check_frame(frame), c.fault)
        << c.name << ": got '" << vumo_host::frame_fault_text(vumo_host::check_frame(frame)) << "'";
  }
}

// b differs from a in bytes 3 and 1021, the first and last payload slots, which a size of 0 leaves
// outside the checksum.
TEST(Frame, EmptyFrameChecksumCoversTheHeaderOnly) {
  Frame a = vumo_host::make_frame(7, {});
  Frame b = a;
  b.bytes[3] = 0x55;
  b.bytes[1021] = 0xAA;
  const uint8_t header[] = {7, 0, 0};
  EXPECT_EQ(a.check(), vumo_host::crc16(header)) << "checksum of an empty frame is not over its header";
  EXPECT_EQ(vumo_host::check_frame(b), FrameFault::None) << "payload bytes of an empty frame must not count";
  EXPECT_TRUE(a.payload().empty());
}

// Meta frames go on channel 11 with a two-byte payload, a type byte then a channel byte: heartbeat
// is type 1 with channel 0, channel-ready is type 0 with the channel it opens.
TEST(MetaFrame, Encoding) {
  Frame heartbeat = vumo_host::make_heartbeat();
  EXPECT_EQ(heartbeat.channel(), 11);
  EXPECT_EQ(heartbeat.data_size(), 2);
  EXPECT_EQ(heartbeat.payload()[0], 1) << "heartbeat type";
  EXPECT_EQ(heartbeat.payload()[1], 0) << "heartbeat channel byte";
  // A fixed value ties the checksum to a known result, which a round trip through crc16 alone
  // would not catch.
  EXPECT_EQ(heartbeat.check(), 0x2EE5) << "heartbeat reference checksum";

  Frame ready = vumo_host::make_channel_ready(4);
  EXPECT_EQ(ready.channel(), 11);
  EXPECT_EQ(ready.data_size(), 2);
  EXPECT_EQ(ready.payload()[0], 0) << "channel-ready type";
  EXPECT_EQ(ready.payload()[1], 4) << "channel announced";
  auto meta = vumo_host::parse_meta(ready);
  ASSERT_TRUE(meta) << "a channel-ready frame did not parse";
  EXPECT_EQ(meta->type, vumo_host::MetaType::ChannelReady);
  EXPECT_EQ(meta->channel, 4);
}

// parse_meta refuses a frame off channel 11, a payload of other than two bytes, an unknown type
// such as 2, and a channel-ready that names channel 11 itself.
TEST(MetaFrame, MalformedOnesAreRefused) {
  struct Case {
    const char* name;
    uint8_t channel;
    std::vector<uint8_t> payload;
  };
  const Case cases[] = {
      {"not channel 11", 10, {1, 0}},
      {"one byte", 11, {1}},
      {"three bytes", 11, {0, 1, 2}},
      {"unknown type", 11, {2, 0}},
      {"channel-ready naming channel 11", 11, {0, 11}},
  };
  for (const auto& c : cases) {
    // make_frame gives each case a matching checksum, so only the meta rules can refuse it.
    EXPECT_FALSE(vumo_host::parse_meta(vumo_host::make_frame(c.channel, c.payload))) << c.name << ": was accepted";
  }
}

}  // namespace
