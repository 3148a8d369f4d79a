/*
 * Timers are kept ordered by due time and then by id, so equal due times run in the order they
 * were set. run_until takes the earliest due timer, sets the time to its due time and runs it, so
 * timers that callbacks add run in the same call when they fall due. A write is recorded and
 * reaches the peer after the latency. There it waits while the peer's RTS is inactive and is
 * handed out in the set chunk sizes.
 */
#include "fake_link.h"

#include <algorithm>

namespace host_test {

vumo_host::HostClock::TimerId FakeClock::call_after(uint64_t delay_us, std::function<void()> fn) {
  TimerId id = next_id_++;
  timers_.emplace(std::make_pair(now_ + delay_us, id), std::move(fn));
  return id;
}

void FakeClock::cancel(TimerId id) {
  std::erase_if(timers_, [id](const auto& entry) { return entry.first.second == id; });
}

void FakeClock::run_until(uint64_t until_us) {
  while (!timers_.empty() && timers_.begin()->first.first <= until_us) {
    // The timer is taken out of the map before it runs, so its callback may set or cancel timers
    // without disturbing the loop.
    auto node = timers_.extract(timers_.begin());
    now_ = node.key().first;
    node.mapped()();
  }
  // If until_us is earlier than the present, the time stays where it is and never goes back.
  now_ = std::max(now_, until_us);
}

void FakeEnd::write(std::span<const uint8_t> bytes) {
  written_.insert(written_.end(), bytes.begin(), bytes.end());
  if (!peer_) return;
  FakeEnd* peer = peer_;
  clock_.call_after(latency_us_, [peer, data = std::vector<uint8_t>(bytes.begin(), bytes.end())]() mutable {
    peer->arrive(std::move(data));
  });
}

void FakeEnd::set_rts(bool active) {
  rts_ = active;
  if (peer_ && peer_->cts_handler_) peer_->cts_handler_(active);
  if (active) deliver_held();
}

void FakeEnd::arrive(std::vector<uint8_t> bytes) {
  held_.insert(held_.end(), bytes.begin(), bytes.end());
  if (rts_) deliver_held();
}

void FakeEnd::deliver_held() {
  while (rts_ && !held_.empty()) {
    size_t size = held_.size();
    if (!chunks_.empty()) size = std::min(size, chunks_[next_chunk_++ % chunks_.size()]);
    std::vector<uint8_t> chunk(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(size));
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(size));
    if (handler_) handler_(chunk);
  }
}

}  // namespace host_test
