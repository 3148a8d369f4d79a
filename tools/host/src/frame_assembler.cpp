/*
 * Cuts an arbitrary byte stream into kFrameSize frames and calls the handler once per completed
 * frame; filled_ counts the bytes of the frame in progress, which take_partial hands back and
 * clears.
 */
#include "vumo_host/frame_assembler.h"

#include <algorithm>

namespace vumo_host {

void FrameAssembler::feed(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    size_t take = std::min(bytes.size(), kFrameSize - filled_);
    std::copy_n(bytes.begin(), take, frame_.bytes.begin() + filled_);
    filled_ += take;
    bytes = bytes.subspan(take);
    if (filled_ == kFrameSize) {
      filled_ = 0;
      handler_(frame_);
    }
  }
}

std::vector<uint8_t> FrameAssembler::take_partial() {
  std::vector<uint8_t> bytes(frame_.bytes.begin(), frame_.bytes.begin() + static_cast<std::ptrdiff_t>(filled_));
  filled_ = 0;
  return bytes;
}

}  // namespace vumo_host
