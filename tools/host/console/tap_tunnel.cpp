/*
 * Bridges a TAP device to the chip's WifiData channel. A reader thread polls the device and a stop
 * pipe, and it posts each frame it reads to the client. There, frame_from_linux sends the frame
 * through the WifiDataClient that attach() creates. Frames from the chip go to the device directly
 * in that client's callback. Atomic counters feed describe().
 */
#include "tap_tunnel.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

std::unique_ptr<TapTunnel> TapTunnel::open(const std::string& name, vumo_host::Rfc2217Client& client,
                                           std::string& error) {
  auto device = tap::TapDevice::open(name, error);
  if (!device) return nullptr;
  // The MTU is set before the device is brought up.
  if (!device->set_mtu(kMtu, error) || !device->set_up(error)) return nullptr;
  int stop[2];
  if (pipe(stop) != 0) {
    error = "cannot make the tunnel's stop pipe";
    return nullptr;
  }
  return std::unique_ptr<TapTunnel>(new TapTunnel(std::move(device), client, stop[0], stop[1]));
}

TapTunnel::TapTunnel(std::unique_ptr<tap::TapDevice> device, vumo_host::Rfc2217Client& client, int stop_read,
                     int stop_write)
    : device_(std::move(device)), client_(client), stop_{stop_read, stop_write} {
  // The reader starts at once, but frames are dropped in frame_from_linux until attach() is
  // called.
  reader_ = std::thread([this] { read_loop(); });
}

TapTunnel::~TapTunnel() {
  stop_reading();
  close(stop_[0]);
  close(stop_[1]);
}

void TapTunnel::attach(vumo_host::IntercomHost& host) {
  data_ = std::make_unique<vumo_host::WifiDataClient>(host, [this](std::span<const uint8_t> frame) {
    from_chip_++;
    if (!device_->write_frame(frame)) not_written_++;
  });
}

void TapTunnel::detach() { data_.reset(); }

void TapTunnel::stop_reading() {
  if (!reader_.joinable()) return;
  const char byte = 0;
  // Retries when interrupted, so the reader is sure to be woken before the join.
  while (write(stop_[1], &byte, 1) < 0 && errno == EINTR) {
  }
  reader_.join();
}

void TapTunnel::read_loop() {
  std::vector<uint8_t> buffer(tap::TapDevice::kMaxFrame);
  for (;;) {
    pollfd fds[2] = {{device_->fd(), POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // The timeout is infinite, so poll returns only on readiness or error; on error it polls
    // again.
    if (poll(fds, 2, -1) < 0) continue;
    // A stop request wins over frames still waiting on the device.
    if (fds[1].revents != 0) return;
    for (;;) {
      const long n = device_->read_frame(buffer);
      // Reads until read_frame returns 0 or less, so a single wakeup drains every frame that is
      // ready.
      if (n <= 0) break;
      // Copied out of the shared buffer because the posted task runs later, on the client's
      // thread.
      std::vector<uint8_t> frame(buffer.begin(), buffer.begin() + n);
      client_.post([this, frame = std::move(frame)]() mutable { frame_from_linux(std::move(frame)); });
    }
  }
}

void TapTunnel::frame_from_linux(std::vector<uint8_t> frame) {
  // After detach() frames are dropped without being counted.
  if (!data_) return;
  const vumo_host::SendResult sent = data_->send(frame);
  if (sent.outcome == vumo_host::SendOutcome::Sent || sent.outcome == vumo_host::SendOutcome::Held) {
    to_chip_++;
  } else {
    refused_++;
  }
}

std::string TapTunnel::describe() const {
  std::string line = "tunnel tap:" + name() + ": " + std::to_string(to_chip_.load()) + " frame(s) to the chip, " +
                     std::to_string(from_chip_.load()) + " from it";
  if (refused_) line += ", " + std::to_string(refused_.load()) + " refused (link down or too long)";
  if (not_written_) line += ", " + std::to_string(not_written_.load()) + " Linux did not take";
  return line;
}
