// The network behind an access point, inside the process (tests): every
// frame the station sends through the AP arrives here (to a callback, or
// kept for the test to take), and a test injects frames toward the station.
// Deterministic: frames move at the simulated moment they are sent or
// injected. Runs on the simulated core's thread (a test body or a hardware
// event), as the rest of the world.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace world {

class Lan {
 public:
  using Frame = std::vector<uint8_t>;
  using FrameFn = std::function<void(const Frame&)>;

  // Frames kept for take_frames at most; older ones go first.
  static constexpr size_t kMaxKeptFrames = 4096;

  // Every frame from the station goes to `fn` (null: kept for take_frames).
  void on_frame(FrameFn fn) { on_frame_ = std::move(fn); }
  // The frames kept since the last take, oldest first.
  std::vector<Frame> take_frames();
  // Frames the station has sent onto this network, kept or not.
  uint64_t frames_from_station() const { return from_station_count_; }

  // A frame from the network toward the station: reaches the station's radio
  // now if the AP is on the air and the station associated. False (and
  // nothing sent) otherwise, or for a frame outside 14..1514 bytes.
  bool inject(const Frame& frame);

  // The access point's side.
  void connect(std::function<bool(const Frame&)> to_station) { to_station_ = std::move(to_station); }
  void from_station(const Frame& frame);

 private:
  FrameFn on_frame_;
  std::deque<Frame> kept_;
  uint64_t from_station_count_ = 0;
  std::function<bool(const Frame&)> to_station_;
};

}  // namespace world
