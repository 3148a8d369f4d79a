/*
 * Plays the host's side of the USART0 wire. During the handshake it answers only the next expected
 * character of the control string, optionally preceded by noise. Once every character is echoed,
 * it regroups the chip's bytes into fixed-size frames. Reading and sending methods switch to host
 * memory through HostScope, while the byte callback already runs there.
 */
#include "test_peer.h"

#include <cstring>

#include "rtos_sim.h"

namespace intercom_test {

TestPeer::TestPeer(PeerOptions options)
    : options_(std::move(options)),
      control_(intercom_get_control_string()),
      wire_(chip_sim::UartPort::Usart0, {.peer_rts = options_.present, .honour_chip_rts = true}) {
  wire_.on_chip_byte([this](uint8_t byte, uint64_t end_cycles) { on_chip_byte(byte, end_cycles); });
}

bool TestPeer::synced() const { return echoed_ == control_.size(); }

// Hardware-event context: host memory already.
void TestPeer::on_chip_byte(uint8_t byte, uint64_t end_cycles) {
  if (!synced()) {
    // Any byte other than the next expected character is dropped, so repeated or stray chip bytes
    // never advance echoed_; with echo off nothing is ever answered.
    if (!options_.echo || byte != static_cast<uint8_t>(control_[echoed_])) return;
    // The noise goes out before the real answer, so the chip must skip non-matching bytes.
    if (options_.noise[0] != '\0') wire_.send(options_.noise);
    wire_.send(&byte, 1);
    echoed_++;
    return;
  }
  partial_.push_back(byte);
  // Bytes accumulate until one whole IntercomFrameSize frame is present; the rest stays in
  // partial_.
  if (partial_.size() < IntercomFrameSize) return;
  IntercomFrame frame;
  memcpy(&frame, partial_.data(), sizeof frame);
  partial_.clear();
  // An oversized data_size is kept as reported, but the payload is left empty so the copy never
  // reads past frame.data.
  size_t used = frame.data_size <= IntercomFrameDataSizeMax ? frame.data_size : 0;
  frames_.push_back({frame.channel_id, frame.data_size, std::vector<uint8_t>(frame.data, frame.data + used),
                     intercom_frame_is_valid(&frame), end_cycles});
}

std::vector<PeerFrame> TestPeer::frames() const {
  rtos_sim::HostScope host;
  return frames_;
}

std::vector<PeerFrame> TestPeer::frames_on(uint8_t channel_id) const {
  rtos_sim::HostScope host;
  std::vector<PeerFrame> out;
  for (const PeerFrame& f : frames_) {
    if (f.channel_id == channel_id) out.push_back(f);
  }
  return out;
}

size_t TestPeer::partial_bytes() const { return partial_.size(); }

void TestPeer::send_frame(uint8_t channel_id, const uint8_t* data, size_t size) {
  IntercomFrame frame{};
  intercom_build_frame(&frame, channel_id, data, size);
  send_raw(frame);
}

void TestPeer::send_raw(const IntercomFrame& frame) {
  rtos_sim::HostScope host;
  wire_.send(reinterpret_cast<const uint8_t*>(&frame), sizeof frame);
}

void TestPeer::send_meta(uint8_t type, uint8_t channel_id) {
  const uint8_t meta[2] = {type, channel_id};
  // Meta frames use channel IntercomChannelIdMax with two bytes: the type, then the target
  // channel.
  send_frame(IntercomChannelIdMax, meta, sizeof meta);
}

void TestPeer::set_rts(bool active) {
  rtos_sim::HostScope host;
  wire_.set_peer_rts(active);
}

}  // namespace intercom_test
