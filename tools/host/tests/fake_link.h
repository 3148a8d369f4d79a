// A deterministic stand-in for a serial link and its clock, for the host
// library's unit tests: two ends joined back to back, bytes delivered after
// a fixed latency in chosen chunk sizes, held while the receiver's RTS is
// inactive, and timers run in virtual microseconds.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "vumo_host/transport.h"

namespace host_test {

class FakeClock final : public vumo_host::HostClock {
 public:
  uint64_t now_us() const override { return now_; }
  TimerId call_after(uint64_t delay_us, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  // Runs every timer due up to `until_us` in time order (ties in the order
  // they were set), then stands at `until_us`.
  void run_until(uint64_t until_us);
  void run_for(uint64_t us) { run_until(now_ + us); }
  size_t pending() const { return timers_.size(); }

 private:
  uint64_t now_ = 0;
  TimerId next_id_ = 1;
  std::map<std::pair<uint64_t, TimerId>, std::function<void()>> timers_;
};

class FakeEnd final : public vumo_host::HostTransport {
 public:
  FakeEnd(FakeClock& clock, uint64_t latency_us) : clock_(clock), latency_us_(latency_us) {}
  static void join(FakeEnd& a, FakeEnd& b) {
    a.peer_ = &b;
    b.peer_ = &a;
  }

  void write(std::span<const uint8_t> bytes) override;
  void on_bytes(BytesHandler handler) override { handler_ = std::move(handler); }
  void set_rts(bool active) override;
  bool cts() const override { return peer_ && peer_->rts_; }
  void on_cts(LineHandler handler) override { cts_handler_ = std::move(handler); }

  // Deliveries to this end are cut into chunks of these sizes, in turn.
  void set_chunking(std::vector<size_t> sizes) { chunks_ = std::move(sizes); }
  bool rts() const { return rts_; }
  // Everything written to this end so far.
  const std::vector<uint8_t>& written() const { return written_; }
  // Bytes for this end held because its RTS is inactive.
  size_t held() const { return held_.size(); }

 private:
  void arrive(std::vector<uint8_t> bytes);
  void deliver_held();

  FakeClock& clock_;
  uint64_t latency_us_;
  FakeEnd* peer_ = nullptr;
  bool rts_ = false;
  BytesHandler handler_;
  LineHandler cts_handler_;
  std::vector<uint8_t> written_;
  std::deque<uint8_t> held_;
  std::vector<size_t> chunks_;
  size_t next_chunk_ = 0;
};

}  // namespace host_test
