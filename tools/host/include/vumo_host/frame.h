// The host link's frame: every message of every channel crosses the wire as
// exactly 1024 bytes: channel (1), payload size (2, little-endian), payload
// (1019), checksum (2, little-endian) over the header and the used payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vumo_host {

constexpr size_t kFrameSize = 1024;
constexpr size_t kHeaderSize = 3;
constexpr size_t kMaxPayload = 1019;
constexpr size_t kCheckOffset = kHeaderSize + kMaxPayload;  // 1022

// Channels 0..10 carry the features' messages; 11 marks a meta frame.
constexpr uint8_t kChannelCount = 11;
constexpr uint8_t kMetaChannel = 11;

enum class Channel : uint8_t {
  Input = 0,
  WifiControl = 1,
  WifiData = 2,
  StatusLights = 3,
  Cli = 4,
  Ble = 5,
  CryptoBackup = 6,
  TlsCrypto = 7,
  Matter = 8,
  SlInfo = 9,
  Debug = 10,
};

// The name the chip's log uses for a channel; "?" outside 0..10.
std::string_view channel_name(uint8_t channel);

struct Frame {
  std::array<uint8_t, kFrameSize> bytes{};

  uint8_t channel() const { return bytes[0]; }
  uint16_t data_size() const { return static_cast<uint16_t>(bytes[1] | (bytes[2] << 8)); }
  uint16_t check() const { return static_cast<uint16_t>(bytes[kCheckOffset] | (bytes[kCheckOffset + 1] << 8)); }
  // The used payload; empty when data_size is out of range.
  std::span<const uint8_t> payload() const;
};

// Fills `frame` with up to kMaxPayload bytes of `data` for `channel` and its
// checksum; returns how many bytes it took. Bytes behind the payload are left
// as they were (the receiver ignores them).
size_t build_frame(Frame& frame, uint8_t channel, std::span<const uint8_t> data);
Frame make_frame(uint8_t channel, std::span<const uint8_t> data);

// The checksum the frame should carry: over its header and used payload
// (data_size clamped to the payload, so an oversized frame still has one).
uint16_t frame_checksum(const Frame& frame);

enum class FrameFault : uint8_t {
  None,
  SizeTooLarge,  // data_size above 1019
  BadChecksum,
};
FrameFault check_frame(const Frame& frame);
std::string_view frame_fault_text(FrameFault fault);

}  // namespace vumo_host
