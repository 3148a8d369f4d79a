/*
 * Wraps /dev/net/tun. open attaches a non-blocking descriptor to a named TAP interface, and each
 * read or write on it moves one Ethernet frame. The MTU and the up flag are changed by interface
 * name through a throwaway AF_INET socket (interface_request), while the Ethernet address goes
 * through the TAP descriptor itself. The object owns the descriptor and its destructor closes it.
 */
#include "tap/tap_device.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_tun.h>
#include <cstring>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tap {

std::unique_ptr<TapDevice> TapDevice::open(const std::string& name, std::string& error) {
  // IFNAMSIZ counts the terminator, so names run from 1 to 15 characters. This bound lets the
  // memcpy below copy name.size() bytes into the zero-filled ifr_name and still leave it
  // terminated.
  if (name.empty() || name.size() >= IFNAMSIZ) {
    error = "a TAP name has 1 to " + std::to_string(IFNAMSIZ - 1) + " characters, '" + name + "' has " +
            std::to_string(name.size());
    return nullptr;
  }
  const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open /dev/net/tun: ") + strerror(errno) +
            (errno == EACCES || errno == EPERM ? " (TAP devices need root or CAP_NET_ADMIN)" : "");
    return nullptr;
  }
  ifreq request{};
  // IFF_NO_PI drops the packet-information prefix, so each read and write carries exactly one
  // frame.
  request.ifr_flags = IFF_TAP | IFF_NO_PI;
  std::memcpy(request.ifr_name, name.c_str(), name.size());
  // No object owns fd yet, so every failure path must close it here.
  if (ioctl(fd, TUNSETIFF, &request) < 0) {
    error = "cannot attach TAP '" + name + "': " + strerror(errno) +
            (errno == EPERM ? " (run as root or with CAP_NET_ADMIN)"
                            : errno == EBUSY ? " (another process holds it, or it is a TUN device)" : "");
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TapDevice>(new TapDevice(fd, name));
}

TapDevice::~TapDevice() { ::close(fd_); }

// Opens a socket per call and closes it on both paths. what names the action in the message, as in
// "cannot bring up of vutap0: …".
bool TapDevice::interface_request(unsigned long request, void* ifreq_data, const char* what, std::string& error) {
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    error = std::string("cannot ") + what + " of " + name_ + ": no socket: " + strerror(errno);
    return false;
  }
  const bool ok = ioctl(sock, request, ifreq_data) == 0;
  // The message is built before close, so strerror reads the ioctl's errno and not close's.
  if (!ok) error = std::string("cannot ") + what + " of " + name_ + ": " + strerror(errno);
  ::close(sock);
  return ok;
}

bool TapDevice::set_mtu(unsigned mtu, std::string& error) {
  ifreq request{};
  std::memcpy(request.ifr_name, name_.c_str(), name_.size());
  request.ifr_mtu = static_cast<int>(mtu);
  return interface_request(SIOCSIFMTU, &request, "set the MTU", error);
}

bool TapDevice::set_mac(const uint8_t mac[6], std::string& error) {
  ifreq request{};
  request.ifr_hwaddr.sa_family = ARPHRD_ETHER;
  std::memcpy(request.ifr_hwaddr.sa_data, mac, 6);
  // Goes through fd_, which needs no ifr_name, and so still works after the interface has moved to
  // another namespace.
  if (ioctl(fd_, SIOCSIFHWADDR, &request) == 0) return true;
  error = "cannot set the Ethernet address of " + name_ + ": " + strerror(errno);
  return false;
}

bool TapDevice::set_up(std::string& error) {
  ifreq request{};
  std::memcpy(request.ifr_name, name_.c_str(), name_.size());
  // Reads the current flags first and only ORs in IFF_UP, so the others survive. request keeps
  // ifr_name for the second call.
  if (!interface_request(SIOCGIFFLAGS, &request, "read the flags", error)) return false;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  return interface_request(SIOCSIFFLAGS, &request, "bring up", error);
}

long TapDevice::read_frame(std::span<uint8_t> buffer) {
  const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
  // On the non-blocking descriptor, EAGAIN means no frame waits and is reported as 0, not as a
  // failure.
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  return static_cast<long>(n);
}

bool TapDevice::write_frame(std::span<const uint8_t> frame) {
  const ssize_t n = ::write(fd_, frame.data(), frame.size());
  // A short write and -1 both give false.
  return n == static_cast<ssize_t>(frame.size());
}

}  // namespace tap
