#include "rfc2217/outbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rfc2217 {

Outbox::Outbox() {
  fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd_ < 0) {
    std::fprintf(stderr, "serial server: cannot create its wake-up eventfd: %s (raise the process's file limit)\n",
                 std::strerror(errno));
    std::exit(2);
  }
}

Outbox::~Outbox() { close(fd_); }

void Outbox::push_data(uint32_t connection, uint8_t byte) {
  bool was_empty;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    was_empty = segments_.empty();
    if (was_empty || segments_.back().kind != Segment::Kind::Data || segments_.back().connection != connection) {
      segments_.push_back({Segment::Kind::Data, connection, {}, 0});
    }
    segments_.back().data.push_back(static_cast<char>(byte));
  }
  if (was_empty) wake();  // one wake-up per batch, not per byte
}

void Outbox::push_modem(uint32_t connection, uint8_t state) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    segments_.push_back({Segment::Kind::ModemState, connection, {}, state});
  }
  wake();
}

void Outbox::wake() {
  uint64_t one = 1;
  // Only fails when the counter is saturated, and then a wake-up is pending.
  ssize_t n = write(fd_, &one, sizeof one);
  (void)n;
}

void Outbox::clear_wake() {
  uint64_t count;
  ssize_t n = read(fd_, &count, sizeof count);
  (void)n;
}

std::deque<Segment> Outbox::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::deque<Segment> out;
  out.swap(segments_);
  return out;
}

void Outbox::drop_data() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(segments_, [](const Segment& s) { return s.kind == Segment::Kind::Data; });
}

}  // namespace rfc2217
