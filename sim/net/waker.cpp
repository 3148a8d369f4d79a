#include "net/waker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace sim_net {

Waker::Waker() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Waker::~Waker() {
  if (fd_ >= 0) close(fd_);
}

void Waker::wake() {
  uint64_t one = 1;
  ssize_t n = write(fd_, &one, sizeof one);  // fails only when saturated: a wake-up is pending then
  (void)n;
}

void Waker::clear() {
  uint64_t count;
  ssize_t n = read(fd_, &count, sizeof count);
  (void)n;
}

}  // namespace sim_net
