#include "world/led_observer.h"

#include <map>
#include <utility>

#include "rtos_sim.h"

namespace world::led_observer {
namespace {

constexpr uint64_t kCyclesPerMicrosecond = rtos_sim::kCyclesPerSecond / 1000000u;

struct Watcher {
  Callback callback;
  uint64_t period_cycles;
  uint64_t next_at;  // the sampling grid starts at watch(), so samples fall on its multiples
  uint64_t event = 0;
  controls::Led last;
};

// Touched on the simulated core only. Ids keep counting across resets, so
// an id from before a reset never names a newer watcher.
struct Watchers {
  std::map<uint32_t, Watcher> by_id;
  uint32_t next_id = 1;
};

Watchers& watchers() {
  static Watchers w;
  return w;
}

bool same(const controls::Led& a, const controls::Led& b) {
  for (size_t i = 0; i < kLedColourCount; i++) {
    const controls::LedChannel& x = a.colour[i];
    const controls::LedChannel& y = b.colour[i];
    if (x.duty != y.duty || x.period != y.period || x.level != y.level) return false;
  }
  return true;
}

// The time is taken first: reading the PWM's registers costs the core cycles.
Sample sample_now() {
  uint64_t us = rtos_sim::now_cycles() / kCyclesPerMicrosecond;
  return Sample{us, controls::led()};
}

void schedule_next(uint32_t id, Watcher& w);

void take_sample(uint32_t id) {
  rtos_sim::HostScope host;
  auto it = watchers().by_id.find(id);
  if (it == watchers().by_id.end()) return;
  Watcher& w = it->second;
  w.event = 0;
  Sample s = sample_now();
  bool changed = !same(s.led, w.last);
  w.last = s.led;
  schedule_next(id, w);
  if (!changed) return;
  Callback callback = w.callback;  // the callback may unwatch, which destroys w
  callback(s);
}

void schedule_next(uint32_t id, Watcher& w) {
  // A core busy past a sample's time skips the samples it missed and stays
  // on the grid.
  uint64_t now = rtos_sim::now_cycles();
  w.next_at += w.period_cycles;
  if (w.next_at <= now) w.next_at += ((now - w.next_at) / w.period_cycles + 1) * w.period_cycles;
  w.event = rtos_sim::schedule_event(w.next_at, [id] { take_sample(id); });
}

}  // namespace

uint32_t watch(Callback callback, uint32_t period_us) {
  rtos_sim::HostScope host;  // a test body may be firmware code: the watcher is the host's memory
  Watchers& all = watchers();
  uint32_t id = all.next_id++;
  if (all.next_id == 0) all.next_id = 1;
  uint64_t start = rtos_sim::now_cycles();
  Sample first = sample_now();
  Watcher& w = all.by_id[id];
  w.callback = std::move(callback);
  w.period_cycles = uint64_t{period_us == 0 ? 1u : period_us} * kCyclesPerMicrosecond;
  w.next_at = start;
  w.last = first.led;
  schedule_next(id, w);
  Callback callback_copy = w.callback;
  callback_copy(first);
  return id;
}

void unwatch(uint32_t id) {
  rtos_sim::HostScope host;
  auto it = watchers().by_id.find(id);
  if (it == watchers().by_id.end()) return;
  rtos_sim::cancel_event(it->second.event);
  watchers().by_id.erase(it);
}

void reset() {
  rtos_sim::HostScope host;
  for (auto& [id, w] : watchers().by_id) rtos_sim::cancel_event(w.event);
  watchers().by_id.clear();
}

}  // namespace world::led_observer
