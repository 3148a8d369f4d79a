// A Linux TAP device: this process's end of a virtual Ethernet link whose
// other end is an interface of the kernel's network stack. Each read gives
// one whole frame the kernel sent (destination, source, EtherType, payload;
// no check sequence), each write hands the kernel one frame.
//
// Opening creates the interface if it does not exist (or attaches to an
// existing one of that name); it is removed when the last holder closes it,
// unless it was made persistent (`ip tuntap add`). Needs CAP_NET_ADMIN.
// While no process holds it the interface shows NO-CARRIER.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tap {

class TapDevice {
 public:
  // The longest frame a read can give: a 1500-byte MTU and its header (a
  // smaller MTU gives shorter frames).
  static constexpr size_t kMaxFrame = 1514;

  // Opens (or creates) TAP interface `name` (at most 15 characters), its
  // descriptor non-blocking. Null with `error` saying why and what to do.
  static std::unique_ptr<TapDevice> open(const std::string& name, std::string& error);
  ~TapDevice();
  TapDevice(const TapDevice&) = delete;
  TapDevice& operator=(const TapDevice&) = delete;

  const std::string& name() const { return name_; }
  // For poll(): readable when a frame waits.
  int fd() const { return fd_; }

  // Sets the interface's MTU (the kernel then sends no frame longer than
  // mtu + 14). False with `error` otherwise.
  bool set_mtu(unsigned mtu, std::string& error);
  // Gives the interface this Ethernet address. Through the device itself,
  // so it works wherever the interface has been moved (another network
  // namespace). False with `error` otherwise.
  bool set_mac(const uint8_t mac[6], std::string& error);
  // Brings the interface administratively up. False with `error` otherwise.
  bool set_up(std::string& error);

  // One frame into `buffer`: its length, 0 when none waits, -1 on a failure
  // (errno set). A frame longer than the buffer is cut to it.
  long read_frame(std::span<uint8_t> buffer);
  // Hands one frame to the kernel. False when it refused (errno set): the
  // interface is down, or the frame is shorter than a header.
  bool write_frame(std::span<const uint8_t> frame);

 private:
  TapDevice(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  bool interface_request(unsigned long request, void* ifreq, const char* what, std::string& error);

  int fd_;
  std::string name_;
};

}  // namespace tap
