// Virtual time for the message layer's tests and fuzz target: a clock and a
// system layer whose timers fire, in deadline order, only as the caller
// moves time on. No test framework here (the fuzz target includes it).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "system/SystemClock.h"
#include "system/SystemLayer.h"

namespace vumo_test {

// Virtual time in milliseconds, starting at zero; only VirtualLayer's AdvanceTo, or a test writing
// it directly, moves it on. Microseconds are derived from it, so 1500 ms reads as 1,500,000 µs.
class VirtualClock final : public chip::System::Clock::ClockBase {
 public:
  uint64_t now_ms = 0;
  chip::System::Clock::Microseconds64 GetMonotonicMicroseconds64() override {
    return chip::System::Clock::Microseconds64(now_ms * 1000);
  }
  chip::System::Clock::Milliseconds64 GetMonotonicMilliseconds64() override {
    return chip::System::Clock::Milliseconds64(now_ms);
  }
  // Real time always reports not synced, so code under test that asks for wall-clock time gets an
  // error rather than a value.
  CHIP_ERROR GetClock_RealTime(chip::System::Clock::Microseconds64&) override { return CHIP_ERROR_REAL_TIME_NOT_SYNCED; }
  CHIP_ERROR GetClock_RealTimeMS(chip::System::Clock::Milliseconds64&) override {
    return CHIP_ERROR_REAL_TIME_NOT_SYNCED;
  }
  CHIP_ERROR SetClock_RealTime(chip::System::Clock::Microseconds64) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
};

// Timers fire, in deadline order, only when the test advances time;
// scheduled work runs first.
class VirtualLayer final : public chip::System::Layer {
 public:
  explicit VirtualLayer(VirtualClock& clock) : clock_(clock) {}
  CHIP_ERROR Init() override { return CHIP_NO_ERROR; }
  void Shutdown() override {}
  bool IsInitialized() const override { return true; }
  CHIP_ERROR StartTimer(chip::System::Clock::Timeout delay, chip::System::TimerCompleteCallback cb, void* state) override {
    // Starting a timer for a callback and state that already have one replaces it, so each (cb,
    // state) pair has at most one entry in timers_.
    CancelTimer(cb, state);
    // Deadlines are absolute: at now_ms 100, a delay of 30 ms is due at 130.
    timers_.push_back({clock_.now_ms + delay.count(), cb, state});
    return CHIP_NO_ERROR;
  }
  CHIP_ERROR ExtendTimerTo(chip::System::Clock::Timeout delay, chip::System::TimerCompleteCallback cb,
                           void* state) override {
    // Only ever lengthens a timer. With 50 ms remaining and 30 ms asked, it is left alone; with 20
    // ms remaining it restarts at 30 ms; an inactive one is started.
    if (!IsTimerActive(cb, state) || GetRemainingTime(cb, state) < delay) return StartTimer(delay, cb, state);
    return CHIP_NO_ERROR;
  }
  bool IsTimerActive(chip::System::TimerCompleteCallback cb, void* state) override { return find(cb, state) != timers_.end(); }
  chip::System::Clock::Timeout GetRemainingTime(chip::System::TimerCompleteCallback cb, void* state) override {
    auto t = find(cb, state);
    // Zero when no such timer is active; the remaining time is narrowed to 32 bits.
    return chip::System::Clock::Timeout(t == timers_.end() ? 0 : static_cast<uint32_t>(t->due - clock_.now_ms));
  }
  void CancelTimer(chip::System::TimerCompleteCallback cb, void* state) override {
    auto t = find(cb, state);
    if (t != timers_.end()) timers_.erase(t);
  }
  CHIP_ERROR ScheduleWork(chip::System::TimerCompleteCallback cb, void* state) override {
    // Work reuses Timer with a due of 0, which RunWork never reads.
    work_.push_back({0, cb, state});
    return CHIP_NO_ERROR;
  }

  void RunWork() {
    while (!work_.empty()) {
      // Copied and erased before the call, so a callback can schedule more work; the same loop
      // then runs it, in the order it was scheduled.
      Timer w = work_.front();
      work_.erase(work_.begin());
      w.cb(this, w.state);
    }
  }
  // Moves time on to `ms`, firing every timer due by then at its deadline.
  void AdvanceTo(uint64_t ms) {
    RunWork();
    for (;;) {
      // Rescanned on every pass because callbacks may start or cancel timers. On equal deadlines
      // min_element returns the earlier entry, so the timer started first fires first.
      auto next = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) { return a.due < b.due; });
      if (next == timers_.end() || next->due > ms) break;
      const Timer t = *next;
      timers_.erase(next);
      // The clock is set to the timer's own deadline before its callback, so the callback sees the
      // time it was due; the max keeps time from going back.
      clock_.now_ms = std::max(clock_.now_ms, t.due);
      t.cb(this, t.state);
      RunWork();
    }
    // Time ends at `ms` even when no timer was due, unless it is already later.
    clock_.now_ms = std::max(clock_.now_ms, ms);
  }
  void Advance(uint64_t ms) { AdvanceTo(clock_.now_ms + ms); }

 private:
  struct Timer {
    uint64_t due;
    chip::System::TimerCompleteCallback cb;
    void* state;
  };
  // A timer is identified by callback and state together; the same callback with another state is
  // a separate timer.
  std::vector<Timer>::iterator find(chip::System::TimerCompleteCallback cb, void* state) {
    return std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.cb == cb && t.state == state; });
  }
  VirtualClock& clock_;
  std::vector<Timer> timers_;
  std::vector<Timer> work_;
};

}  // namespace vumo_test
