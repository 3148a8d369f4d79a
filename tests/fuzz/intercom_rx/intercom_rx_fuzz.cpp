// The host link's receive path in the firmware: each 1024 bytes from the
// wire land in the service's receive buffer and go through the receive
// thread's own handling (intercom_rx_handle_frame): frame validation, the
// dump of a corrupt frame, meta frames, dispatch to channel callbacks.
//
// Input: one mode byte, then the wire's bytes, cut into frames of 1024 (a
// short last frame is padded with zeros). Mode bit 0 writes the right
// checksum into each frame and bit 1 brings data_size into 0..1019 before
// it is handled, so that the fuzzer reaches the valid frames' handling as
// well as the corrupt ones'.
//
// Checked for every frame, against a model written from the frame layout:
// - valid exactly when data_size <= 1019 and the host library's bit-by-bit
//   CRC-16 over header and used payload matches; the first corrupt frame
//   sets the framing error, is logged and ends the link (nothing after it
//   is handled);
// - a channel frame reaches its channel's callback once, with the used
//   payload in place in the receive buffer, or is logged when the channel
//   has none; a frame for an unknown channel is logged;
// - a ChannelReady meta frame for channel 0..10 marks exactly that channel
//   ready; a heartbeat changes nothing; any other meta frame is logged and
//   changes nothing;
// - a valid frame rebuilt from its channel and payload (intercom_build_frame)
//   is byte for byte the frame received.
#include <string.h>

#include "firmware_harness.h"
#include "intercom.h"
#include "intercom_threads.h"
#include "vumo_host/crc16.h"

namespace {

constexpr uint32_t kAllFlags = 0x00FFFFFFu;  // the kernel keeps the top byte
constexpr uint8_t kModeFixChecksum = 1;
constexpr uint8_t kModeFixSize = 2;

Intercom* g_intercom;

struct Delivery {
  uint32_t calls;
  const uint8_t* data;
  size_t size;
  uint8_t channel;
};
Delivery g_delivery;
uint8_t g_channel_tag[IntercomChannelIdMax];  // each callback's context: its channel

void record_delivery(const uint8_t* data, size_t size, void* context) {
  g_delivery.calls++;
  g_delivery.data = data;
  g_delivery.size = size;
  g_delivery.channel = *static_cast<uint8_t*>(context);
}

// The model's CRC: the host library's, bit by bit, against the chip's
// bytewise form.
uint16_t reference_crc(const uint8_t* data, size_t size) { return vumo_host::crc16({data, size}); }

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void setup() {
  // The parts of the service the receive path uses: its buffer, channels
  // and status (the UART and the threads are not needed here).
  g_intercom = new Intercom{};
  g_intercom->state = quor_state_alloc(sizeof(uint8_t));
  for (uint8_t id = 0; id < IntercomChannelIdMax; id++) {
    IntercomChannel& channel = g_intercom->channels[id];
    channel.owner = g_intercom;
    channel.flags = quor_event_flag_alloc();
    g_channel_tag[id] = id;
    // Every other channel opened on this side: the rest show the
    // "callback not set" path.
    if (id % 2 == 0) {
      channel.rx_callback = record_delivery;
      channel.rx_callback_context = &g_channel_tag[id];
    }
  }
}

// Handles one frame and checks it against the model; false when the link
// went down.
bool one_frame(const uint8_t* wire) {
  IntercomFrame& rx = g_intercom->rx_frame;
  memcpy(&rx, wire, sizeof rx);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&rx);
  const uint8_t channel = bytes[0];
  const uint16_t size = get_u16(bytes + 1);
  const bool valid = size <= IntercomFrameDataSizeMax && reference_crc(bytes, 3 + size) == get_u16(bytes + 1022);

  g_delivery = {};
  const uint64_t log_before = fuzz_firmware::log_bytes();
  const bool kept = intercom_rx_handle_frame(g_intercom);
  const bool logged = fuzz_firmware::log_bytes() != log_before;

  uint32_t ready[IntercomChannelIdMax];
  for (uint8_t id = 0; id < IntercomChannelIdMax; id++) {
    ready[id] = quor_event_flag_clear(g_intercom->channels[id].flags, kAllFlags);
  }
  auto only_ready = [&](int expected) {
    for (int id = 0; id < IntercomChannelIdMax; id++) {
      if (ready[id] != (id == expected ? IntercomChannelFlagReady : 0u)) return false;
    }
    return true;
  };

  FUZZ_CHECK(kept == valid);
  if (!valid) {
    FUZZ_CHECK(intercom_get_status(g_intercom) == IntercomStatusErrorFraming);
    FUZZ_CHECK(logged);
    FUZZ_CHECK(g_delivery.calls == 0 && only_ready(-1));
    return false;
  }
  FUZZ_CHECK(intercom_get_status(g_intercom) == IntercomStatusOk);

  IntercomFrame rebuilt;
  memset(&rebuilt, 0, sizeof rebuilt);
  FUZZ_CHECK(intercom_build_frame(&rebuilt, channel, rx.data, size) == size);
  FUZZ_CHECK(memcmp(&rebuilt, bytes, 3 + size) == 0 && rebuilt.check == rx.check);

  if (channel < IntercomChannelIdMax) {
    FUZZ_CHECK(only_ready(-1));
    if (channel % 2 == 0) {
      FUZZ_CHECK(g_delivery.calls == 1 && g_delivery.channel == channel);
      FUZZ_CHECK(g_delivery.data == rx.data && g_delivery.size == size);
    } else {
      FUZZ_CHECK(g_delivery.calls == 0 && logged);
    }
    return true;
  }
  FUZZ_CHECK(g_delivery.calls == 0);
  if (channel > IntercomChannelIdMax) {
    FUZZ_CHECK(logged && only_ready(-1));
    return true;
  }
  const bool two_bytes = size == sizeof(IntercomMetaFrame);
  const uint8_t type = rx.data[0], announced = rx.data[1];
  if (two_bytes && type == IntercomMetaFrameTypeChannelReady && announced < IntercomChannelIdMax) {
    FUZZ_CHECK(only_ready(announced));
  } else if (two_bytes && type == IntercomMetaFrameTypeHeartbeat) {
    FUZZ_CHECK(only_ready(-1) && !logged);
  } else {
    FUZZ_CHECK(only_ready(-1) && logged);
  }
  return true;
}

void run(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const uint8_t mode = data[0];
  data++;
  size--;
  intercom_set_status(g_intercom, IntercomStatusOk);  // the link as the handshake leaves it
  uint8_t wire[IntercomFrameSize];
  for (size_t at = 0; at < size; at += IntercomFrameSize) {
    const size_t take = size - at < IntercomFrameSize ? size - at : IntercomFrameSize;
    memset(wire, 0, sizeof wire);
    memcpy(wire, data + at, take);
    if (mode & kModeFixSize) {
      const uint16_t fixed = static_cast<uint16_t>(get_u16(wire + 1) % (IntercomFrameDataSizeMax + 1));
      wire[1] = static_cast<uint8_t>(fixed);
      wire[2] = static_cast<uint8_t>(fixed >> 8);
    }
    if (mode & kModeFixChecksum) {
      const uint16_t size_field = get_u16(wire + 1);
      const size_t used = size_field <= IntercomFrameDataSizeMax ? size_field : IntercomFrameDataSizeMax;
      const uint16_t check = reference_crc(wire, 3 + used);
      wire[1022] = static_cast<uint8_t>(check);
      wire[1023] = static_cast<uint8_t>(check >> 8);
    }
    if (!one_frame(wire)) return;  // the link is down for good
  }
}

}  // namespace

int main(int argc, char** argv) { fuzz_firmware::run_fuzzer(argc, argv, {setup, run}); }
