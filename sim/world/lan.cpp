/*
 * Passes the station's frames to a callback or a bounded queue, and injects frames toward the
 * station through the AP.
 */
#include "world/lan.h"

namespace world {

std::vector<Lan::Frame> Lan::take_frames() {
  std::vector<Frame> frames(kept_.begin(), kept_.end());
  kept_.clear();
  return frames;
}

bool Lan::inject(const Frame& frame) {
  if (frame.size() < 14 || frame.size() > 1514 || !to_station_) return false;
  return to_station_(frame);
}

void Lan::from_station(const Frame& frame) {
  from_station_count_++;
  if (on_frame_) {
    on_frame_(frame);
    return;
  }
  // A full queue drops its oldest frame.
  if (kept_.size() >= kMaxKeptFrames) kept_.pop_front();
  kept_.push_back(frame);
}

}  // namespace world
