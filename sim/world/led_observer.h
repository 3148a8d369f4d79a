// The status LED as someone watching it sees it change: samples of the
// three colours taken on simulated time, reported only when something
// changed. The simulator's control interface pushes these to its clients;
// tests use them to check what the LED showed and when.
//
// Everything here runs on the simulated core (a test body, a hardware
// event, or work posted there); callbacks run from hardware events.
#pragma once

#include <cstdint>
#include <functional>

#include "world/controls.h"

namespace world::led_observer {

struct Sample {
  uint64_t time_us;  // simulated time of the sample
  controls::Led led;  // duty/period/level of each colour, as controls::led() gives it
};
using Callback = std::function<void(const Sample&)>;

// Samples the LED every `period_us` of simulated time (0 counts as 1) and
// calls `callback` with the first sample at once, before watch returns, and
// then with every sample whose duty, period or level of any colour differs
// from the previous one. Returns an id for unwatch (never 0). A callback may
// unwatch itself or any other watcher.
uint32_t watch(Callback callback, uint32_t period_us = 1000);
// Stops a watcher; an id that watches nothing (already stopped, or from
// before a reset) is ignored.
void unwatch(uint32_t id);
// Forgets every watcher (called by world::reset()).
void reset();

}  // namespace world::led_observer
