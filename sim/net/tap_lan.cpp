/*
 * Bridges the simulated access points' networks to a Linux TAP device. start() registers a
 * callback on each access point, now and later, that writes its frames to the TAP from the core,
 * and then starts a host thread. That thread polls both the TAP and the waker, reads the pending
 * frames and posts each one to the core, where every access point's network receives it. The
 * destructor sets stopping_ and wakes the thread, so poll returns and the join can finish.
 */
#include "net/tap_lan.h"

#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net/waker.h"
#include "rtos_sim.h"
#include "tap/tap_device.h"
#include "world/air.h"

namespace sim_net {
namespace {

class TapLanImpl final : public TapLan {
 public:
  explicit TapLanImpl(std::unique_ptr<tap::TapDevice> device) : device_(std::move(device)) {}

  ~TapLanImpl() override {
    stopping_ = true;
    waker_.wake();
    if (reader_.joinable()) reader_.join();
  }

  void start() {
    // Every access point's network, now and later, hands its station's
    // frames to Linux.
    world::air().on_access_point([this](world::AccessPoint& ap) {
      ap.lan().on_frame([this](const world::Lan::Frame& frame) {
        if (device_->write_frame(frame)) to_linux_++;
      });
    });
    rtos_sim::set_external_sources(true);
    reader_ = std::thread([this] { read_loop(); });
  }

  const std::string& name() const override { return device_->name(); }
  uint64_t frames_to_linux() const override { return to_linux_; }
  uint64_t frames_from_linux() const override { return from_linux_; }

 private:
  void read_loop() {
    std::vector<uint8_t> buffer(tap::TapDevice::kMaxFrame);
    while (!stopping_) {
      pollfd fds[2] = {{device_->fd(), POLLIN, 0}, {waker_.fd(), POLLIN, 0}};
      // A failed poll, such as one cut short by a signal, just loops again after stopping_ is
      // checked.
      if (poll(fds, 2, -1) < 0) continue;
      // Reading the eventfd resets it; otherwise poll would keep returning at once.
      if (fds[1].revents != 0) waker_.clear();
      for (;;) {
        const long n = device_->read_frame(buffer);
        // One wake-up handles every frame read before read_frame returns 0 or less.
        if (n <= 0) break;
        world::Lan::Frame frame(buffer.begin(), buffer.begin() + n);
        from_linux_++;
        // On the core: the associated access point's network takes it.
        rtos_sim::post([frame = std::move(frame)] {
          // Every access point's network gets the frame, and whether one takes it is left to its
          // inject.
          for (world::AccessPoint* ap : world::air().access_points()) ap->lan().inject(frame);
        });
      }
    }
  }

  std::unique_ptr<tap::TapDevice> device_;
  Waker waker_;
  std::thread reader_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> to_linux_{0}, from_linux_{0};
};

}  // namespace

std::unique_ptr<TapLan> TapLan::start(const std::string& name, std::string& error) {
  auto device = tap::TapDevice::open(name, error);
  if (!device || !device->set_up(error)) return nullptr;
  auto lan = std::make_unique<TapLanImpl>(std::move(device));
  lan->start();
  return lan;
}

}  // namespace sim_net
