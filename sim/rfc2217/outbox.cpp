/*
 * Implements the outbox that the simulated core and the socket thread share: a mutex-guarded deque
 * of segments that the core appends to and the socket thread empties in one swap. Consecutive chip
 * bytes for the same connection merge into one data segment. The eventfd waker is signalled when
 * the deque stops being empty and on every modem change.
 */
#include "rfc2217/outbox.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rfc2217 {

Outbox::Outbox() {
  // Without its eventfd the socket thread could never be woken, so the process exits with status
  // 2.
  if (waker_.fd() < 0) {
    std::fprintf(stderr, "serial server: cannot create its wake-up eventfd: %s (raise the process's file limit)\n",
                 std::strerror(errno));
    std::exit(2);
  }
}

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

std::deque<Segment> Outbox::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::deque<Segment> out;
  // Swapping leaves the box empty, so the next push_data signals the waker again.
  out.swap(segments_);
  return out;
}

void Outbox::drop_data() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(segments_, [](const Segment& s) { return s.kind == Segment::Kind::Data; });
}

}  // namespace rfc2217
