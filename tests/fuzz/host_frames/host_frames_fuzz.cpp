// What the chip sends the host, as the host library takes it
// (tools/host: IntercomHost, its frame assembler, frame checks, meta frames
// and the Input channel's records), over a transport that hands it the
// input's bytes.
//
// Input: one byte that chooses the chunk size the bytes arrive in
// (1..256) and the mode, then the chip's stream: the handshake (the
// control string "V"), then frames of 1024 bytes. Mode bit 0 (the
// chunk byte's top bit) writes the right checksum into each whole frame,
// so that valid frames are common.
//
// Checked, against a model of the stream:
// - the link comes up exactly when the handshake character arrives, and
//   frames start right after it;
// - each whole frame is valid exactly when its size is 0..1019 and its
//   checksum matches; the first invalid one takes the link down for good
//   (nothing after it is read); a partial frame is never handled;
// - counters: frames in, bad frames, heartbeats, protocol errors, channels
//   the chip announced, as the model counts them;
// - each channel's receiver gets exactly the used payload; a valid frame
//   rebuilt from its channel and payload is the frame received;
// - Input records decode only at four bytes; radio information frames
//   only at 259 bytes, and encode again to what they decoded to; Matter
//   frames only at 538 bytes, and encode again to the very bytes received.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "vumo_host/crc16.h"
#include "vumo_host/frame.h"
#include "vumo_host/input_client.h"
#include "vumo_host/intercom_host.h"
#include "vumo_host/matter_client.h"
#include "vumo_host/meta_frame.h"
#include "vumo_host/sl_info_client.h"

namespace {

using namespace vumo_host;

constexpr uint8_t kControl = 'V';

// The chip's end: what the host writes is dropped; nothing is timed.
class InputTransport final : public HostTransport {
 public:
  void write(std::span<const uint8_t>) override {}
  void on_bytes(BytesHandler handler) override { handler_ = std::move(handler); }
  void set_rts(bool) override {}
  bool cts() const override { return true; }
  void on_cts(LineHandler) override {}
  void deliver(std::span<const uint8_t> bytes) {
    if (handler_) handler_(bytes);
  }

 private:
  BytesHandler handler_;
};

class StillClock final : public HostClock {
 public:
  uint64_t now_us() const override { return 0; }
  TimerId call_after(uint64_t, std::function<void()>) override { return ++next_; }
  void cancel(TimerId) override {}

 private:
  TimerId next_ = 0;
};

uint16_t crc_of(const uint8_t* bytes, size_t size) { return crc16({bytes, size}); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = (data[0] & 0x7F) * 2 + 1;
  const bool fix_checksum = (data[0] & 0x80) != 0;
  std::vector<uint8_t> stream(data + 1, data + size);

  // The model: where the frames start, and what each whole one holds.
  const auto handshake_end = std::find(stream.begin(), stream.end(), kControl);
  const bool up = handshake_end != stream.end();
  const size_t frames_from = up ? static_cast<size_t>(handshake_end - stream.begin()) + 1 : stream.size();
  if (fix_checksum) {
    for (size_t at = frames_from; at + kFrameSize <= stream.size(); at += kFrameSize) {
      uint8_t* f = stream.data() + at;
      const size_t used = std::min<size_t>(f[1] | f[2] << 8, kMaxPayload);
      const uint16_t check = crc_of(f, kHeaderSize + used);
      f[kCheckOffset] = static_cast<uint8_t>(check);
      f[kCheckOffset + 1] = static_cast<uint8_t>(check >> 8);
    }
  }

  InputTransport transport;
  StillClock clock;
  HostOptions options;
  options.control_string = std::string(1, static_cast<char>(kControl));
  IntercomHost host(transport, clock, options);
  std::array<std::vector<std::vector<uint8_t>>, kChannelCount> received;
  for (uint8_t c = 0; c < kChannelCount; c++) {
    host.on_receive(c, [&received, c](std::span<const uint8_t> payload) {
      received[c].emplace_back(payload.begin(), payload.end());
      if (c == static_cast<uint8_t>(Channel::Input)) {
        const auto event = decode_input_event(payload);
        FUZZ_CHECK(!event || payload.size() == kInputRecordSize);
      }
      if (c == static_cast<uint8_t>(Channel::Matter)) {
        const auto event = decode_matter_frame(payload);
        FUZZ_CHECK(!event || payload.size() == kMatterFrameSize);
        if (event) {
          const std::vector<uint8_t> again = encode_matter_event(*event);
          FUZZ_CHECK(std::equal(again.begin(), again.end(), payload.begin(), payload.end()));
        }
      }
      if (c == static_cast<uint8_t>(Channel::SlInfo)) {
        // A property decodes only from a whole frame, and says it again
        // byte for byte up to its texts' ends.
        const auto property = decode_sl_info_frame(payload);
        FUZZ_CHECK(!property || payload.size() == kSlInfoFrameSize);
        if (property) {
          FUZZ_CHECK(property->key.size() < kSlInfoTextField && property->value.size() < kSlInfoTextField);
          const auto again = decode_sl_info_frame(encode_sl_info_frame(*property));
          FUZZ_CHECK(again && *again == *property);
        }
      }
    });
  }
  uint64_t announced = 0;
  host.on_chip_channel_ready([&](uint8_t c) {
    FUZZ_CHECK(c < kChannelCount);
    announced++;
  });
  host.start();
  for (size_t at = 0; at < stream.size(); at += chunk) {
    transport.deliver(std::span<const uint8_t>(stream).subspan(at, std::min(chunk, stream.size() - at)));
  }

  HostCounters expected;
  std::array<size_t, kChannelCount> deliveries{};
  uint64_t expected_announced = 0;
  bool broken = false;
  for (size_t at = frames_from; up && at + kFrameSize <= stream.size(); at += kFrameSize) {
    Frame frame;
    std::memcpy(frame.bytes.data(), stream.data() + at, kFrameSize);
    const uint16_t used = frame.data_size();
    if (used > kMaxPayload || crc_of(frame.bytes.data(), kHeaderSize + used) != frame.check()) {
      FUZZ_CHECK(check_frame(frame) != FrameFault::None);
      expected.bad_frames++;
      broken = true;
      break;
    }
    FUZZ_CHECK(check_frame(frame) == FrameFault::None);
    expected.frames_in++;
    const std::span<const uint8_t> payload = frame.payload();
    FUZZ_CHECK(payload.size() == used && payload.data() == frame.bytes.data() + kHeaderSize);
    Frame rebuilt = make_frame(frame.channel(), payload);
    FUZZ_CHECK(std::equal(rebuilt.bytes.begin(), rebuilt.bytes.begin() + kHeaderSize + used, frame.bytes.begin()) &&
               rebuilt.check() == frame.check());
    const uint8_t c = frame.channel();
    if (c < kChannelCount) {
      FUZZ_CHECK(deliveries[c] < received[c].size());
      const std::vector<uint8_t>& got = received[c][deliveries[c]++];
      FUZZ_CHECK(got.size() == used && std::equal(got.begin(), got.end(), payload.begin()));
    } else if (c > kMetaChannel) {
      expected.protocol_errors++;
    } else if (used == 2 && payload[0] == 1) {
      expected.heartbeats_in++;
    } else if (used == 2 && payload[0] == 0 && payload[1] < kChannelCount) {
      expected_announced++;
    } else {
      expected.protocol_errors++;
      FUZZ_CHECK(!parse_meta(frame));
    }
  }
  for (uint8_t c = 0; c < kChannelCount; c++) FUZZ_CHECK(deliveries[c] == received[c].size());

  const HostCounters& got = host.counters();
  FUZZ_CHECK(got.frames_in == expected.frames_in && got.bad_frames == expected.bad_frames);
  FUZZ_CHECK(got.heartbeats_in == expected.heartbeats_in && got.protocol_errors == expected.protocol_errors);
  FUZZ_CHECK(announced == expected_announced);
  const LinkState state = host.state();
  FUZZ_CHECK(state == (!up ? LinkState::Handshaking : broken ? LinkState::LinkError : LinkState::Up));
  return 0;
}
