// Frames come out whole and in order whatever the chunking of the stream.
#include <gtest/gtest.h>

#include <vector>

#include "vumo_host/frame_assembler.h"

namespace {

// Four frames with payloads of 1, 301, 601 and 901 bytes, each with a different fill, are joined
// into one stream. The stream is fed in repeating chunk patterns: single bytes, sizes around 1024,
// and mixes that cut frames at many points.
TEST(FrameAssembler, AnyChunkingGivesTheSameFrames) {
  std::vector<vumo_host::Frame> sent;
  std::vector<uint8_t> stream;
  for (uint8_t i = 0; i < 4; i++) {
    std::vector<uint8_t> data(static_cast<size_t>(i) * 300 + 1, static_cast<uint8_t>(0x40 + i));
    sent.push_back(vumo_host::make_frame(i, data));
    stream.insert(stream.end(), sent.back().bytes.begin(), sent.back().bytes.end());
  }
  const std::vector<std::vector<size_t>> chunkings = {
      {1}, {7}, {1023}, {1024}, {1025}, {4096}, {3, 1021, 2048, 1}, {1000, 24, 1000, 48},
  };
  for (const auto& chunking : chunkings) {
    std::vector<vumo_host::Frame> got;
    vumo_host::FrameAssembler assembler([&](const vumo_host::Frame& f) { got.push_back(f); });
    size_t at = 0;
    for (size_t n = 0; at < stream.size(); n++) {
      // The last chunk is clipped to what remains of the stream.
      size_t size = std::min(chunking[n % chunking.size()], stream.size() - at);
      assembler.feed(std::span<const uint8_t>(stream).subspan(at, size));
      at += size;
    }
    // The trace names the chunking in any failure below.
    SCOPED_TRACE(testing::Message() << "first chunk " << chunking[0] << " of " << chunking.size() << " sizes");
    ASSERT_EQ(got.size(), sent.size()) << "wrong number of frames";
    for (size_t i = 0; i < sent.size(); i++) EXPECT_EQ(got[i].bytes, sent[i].bytes) << "frame " << i << " differs";
    EXPECT_EQ(assembler.partial(), 0u) << "bytes left over";
  }
}

// 1500 zero bytes give one frame and leave 476 held, so 1500 - 476 = 1024 bytes went into that
// frame.
TEST(FrameAssembler, HoldsAPartialFrame) {
  int frames = 0;
  vumo_host::FrameAssembler assembler([&](const vumo_host::Frame&) { frames++; });
  std::vector<uint8_t> bytes(1500, 0);
  assembler.feed(bytes);
  EXPECT_EQ(frames, 1) << "1500 bytes hold exactly one frame";
  EXPECT_EQ(assembler.partial(), 476u) << "the rest waits for the next frame";
}

}  // namespace
