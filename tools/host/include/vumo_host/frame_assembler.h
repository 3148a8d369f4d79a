// Cuts the byte stream after the handshake into 1024-byte frames. The link
// never resynchronises: every 1024 bytes are one frame, whatever they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "vumo_host/frame.h"

namespace vumo_host {

class FrameAssembler {
 public:
  using FrameHandler = std::function<void(const Frame&)>;
  explicit FrameAssembler(FrameHandler handler) : handler_(std::move(handler)) {}

  // Takes bytes in any chunking; calls the handler once per complete frame.
  void feed(std::span<const uint8_t> bytes);
  // Bytes of the frame under way.
  size_t partial() const { return filled_; }
  // Gives up the frame under way: its bytes, which are then forgotten.
  std::vector<uint8_t> take_partial();

 private:
  FrameHandler handler_;
  Frame frame_;
  size_t filled_ = 0;
};

}  // namespace vumo_host
