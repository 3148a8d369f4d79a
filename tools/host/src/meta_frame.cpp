/*
 * Builds and parses the two-byte payloads of the meta channel: a type byte, then either a channel
 * number for ChannelReady or, in heartbeats, a byte that is sent as zero and not checked on
 * receipt.
 */
#include "vumo_host/meta_frame.h"

#include <array>

namespace vumo_host {

Frame make_channel_ready(uint8_t channel) {
  const std::array<uint8_t, 2> payload = {static_cast<uint8_t>(MetaType::ChannelReady), channel};
  return make_frame(kMetaChannel, payload);
}

Frame make_heartbeat() {
  const std::array<uint8_t, 2> payload = {static_cast<uint8_t>(MetaType::Heartbeat), 0};
  return make_frame(kMetaChannel, payload);
}

std::optional<MetaFrame> parse_meta(const Frame& frame) {
  // Any length other than two is rejected before the payload is indexed.
  if (frame.channel() != kMetaChannel || frame.data_size() != 2) return std::nullopt;
  auto payload = frame.payload();
  switch (payload[0]) {
    case static_cast<uint8_t>(MetaType::ChannelReady):
      if (payload[1] >= kChannelCount) return std::nullopt;
      return MetaFrame{MetaType::ChannelReady, payload[1]};
    case static_cast<uint8_t>(MetaType::Heartbeat):
      return MetaFrame{MetaType::Heartbeat, payload[1]};
    default:
      return std::nullopt;
  }
}

}  // namespace vumo_host
