// A minimal other side of the host link for tests, on the world's USART0
// wire: it asserts RTS (or not), echoes the handshake characters it expects,
// then collects the chip's 1024-byte frames and sends frames of its own. It
// honours the chip's RTS, as a host with flow control does.
//
// Lives in host memory: make it outside the firmware's threads (SetUp), and
// call it from test bodies only through its methods (they switch to the
// host's heap themselves).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "intercom.h"
#include "intercom_sync.h"
#include "world/uart_wire.h"

namespace intercom_test {

struct PeerFrame {
  uint8_t channel_id;
  uint16_t data_size;
  std::vector<uint8_t> payload;  // the used bytes
  bool valid;
  uint64_t end_cycles;  // when its last byte arrived
};

struct PeerOptions {
  bool present = true;     // RTS asserted from the start
  bool echo = true;        // answers the handshake
  const char* noise = "";  // sent before each handshake answer
};

class TestPeer {
 public:
  explicit TestPeer(PeerOptions options = {});

  // Handshake characters answered so far.
  size_t echoed() const { return echoed_; }
  bool synced() const;

  // Frames the chip sent, in order, and those on one channel.
  std::vector<PeerFrame> frames() const;
  std::vector<PeerFrame> frames_on(uint8_t channel_id) const;
  // Bytes of a frame not yet complete.
  size_t partial_bytes() const;

  // Sends a frame built for `channel_id` (data_size = size, at most 1019).
  void send_frame(uint8_t channel_id, const uint8_t* data, size_t size);
  // Sends 1024 bytes as they are.
  void send_raw(const IntercomFrame& frame);
  void send_meta(uint8_t type, uint8_t channel_id);
  void open_channel(uint8_t channel_id) { send_meta(IntercomMetaFrameTypeChannelReady, channel_id); }
  // Our RTS: inactive stops the chip's transmitter.
  void set_rts(bool active);

 private:
  void on_chip_byte(uint8_t byte, uint64_t end_cycles);

  PeerOptions options_;
  std::string control_;
  world::UartWire wire_;
  size_t echoed_ = 0;
  std::vector<uint8_t> partial_;
  std::vector<PeerFrame> frames_;
};

}  // namespace intercom_test
