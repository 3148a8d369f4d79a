/*
 * Builds, checks and reads fixed-size frames. Byte 0 holds the channel and the next two bytes hold
 * the payload length in little-endian order. The payload starts at kHeaderSize, and a CRC-16 is
 * stored at kCheckOffset. The checksum covers the header and only the used payload bytes, so
 * build_frame must write it last, and check_frame recomputes it the same way.
 */
#include "vumo_host/frame.h"

#include <algorithm>

#include "vumo_host/crc16.h"

namespace vumo_host {
namespace {

constexpr std::array<std::string_view, kChannelCount> kChannelNames = {
    "Input", "Wifi", "WifiData", "StatusLights", "Cli", "Ble", "CryptoBackup", "TlsCrypto", "Matter", "SlInfo", "Debug",
};

// Low byte first: 0x1234 is stored as 0x34 then 0x12.
void put_le16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

std::string_view channel_name(uint8_t channel) {
  return channel < kChannelCount ? kChannelNames[channel] : std::string_view("?");
}

std::span<const uint8_t> Frame::payload() const {
  // A length field above kMaxPayload yields an empty span instead of reading past the payload
  // area.
  if (data_size() > kMaxPayload) return {};
  return std::span<const uint8_t>(bytes).subspan(kHeaderSize, data_size());
}

size_t build_frame(Frame& frame, uint8_t channel, std::span<const uint8_t> data) {
  // Returns how much was taken, so a caller can loop over longer data at one frame per kMaxPayload
  // bytes.
  size_t taken = std::min(data.size(), kMaxPayload);
  frame.bytes[0] = channel;
  put_le16(&frame.bytes[1], static_cast<uint16_t>(taken));
  std::copy_n(data.begin(), taken, frame.bytes.begin() + kHeaderSize);
  put_le16(&frame.bytes[kCheckOffset], frame_checksum(frame));
  return taken;
}

Frame make_frame(uint8_t channel, std::span<const uint8_t> data) {
  Frame frame;
  build_frame(frame, channel, data);
  return frame;
}

uint16_t frame_checksum(const Frame& frame) {
  size_t used = std::min<size_t>(frame.data_size(), kMaxPayload);
  return crc16(std::span<const uint8_t>(frame.bytes).first(kHeaderSize + used));
}

FrameFault check_frame(const Frame& frame) {
  if (frame.data_size() > kMaxPayload) return FrameFault::SizeTooLarge;
  if (frame_checksum(frame) != frame.check()) return FrameFault::BadChecksum;
  return FrameFault::None;
}

std::string_view frame_fault_text(FrameFault fault) {
  switch (fault) {
    case FrameFault::None:
      return "valid";
    case FrameFault::SizeTooLarge:
      return "payload size above 1019";
    case FrameFault::BadChecksum:
      return "checksum does not match";
  }
  return "unknown fault";
}

}  // namespace vumo_host
