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

}  // namespace vumo_host
