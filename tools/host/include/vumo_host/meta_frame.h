// Meta frames: channel 11, two payload bytes (type, channel). They announce
// that a side has opened a channel (ChannelReady) and keep a frame in
// flight (Heartbeat, channel byte 0).
#pragma once

#include <cstdint>
#include <optional>

#include "vumo_host/frame.h"

namespace vumo_host {

enum class MetaType : uint8_t { ChannelReady = 0, Heartbeat = 1 };

struct MetaFrame {
  MetaType type;
  uint8_t channel;  // the channel announced; 0 for a heartbeat
};

Frame make_channel_ready(uint8_t channel);
Frame make_heartbeat();

// The meta frame a valid frame on channel 11 carries; nothing when it is
// malformed (size other than 2, unknown type, ChannelReady above channel 10),
// which a peer of the same build never sends.
std::optional<MetaFrame> parse_meta(const Frame& frame);

}  // namespace vumo_host
