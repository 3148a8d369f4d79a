// What the status LED showed during a scenario: every change the world's
// LED observer saw (1 ms samples), with helpers that turn the PWM duty
// registers back into the firmware's 16-bit brightness values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "world/led_observer.h"

namespace led_trace {

struct Rgb {
  uint32_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

struct Change {
  uint64_t time_ms;
  Rgb duty;        // the duty registers
  bool lit;        // any colour lit at all (PWM driving with a duty above 0)
};

// Starts recording (call from LinkRun::at_boot).
void start();
const std::vector<Change>& changes();
// The duty register the PWM holds for a 16-bit brightness `value`: the
// share value / 65536 of the period the chip programmed.
uint32_t duty_for(uint16_t value);
Rgb duty_for(uint16_t r, uint16_t g, uint16_t b);
// The changes from `from_ms` on (inclusive).
std::vector<Change> since(uint64_t from_ms);
// The duties of the changes, in order, dropping consecutive repeats.
std::vector<Rgb> duties(const std::vector<Change>& changes);
// Dark: nothing lit.
bool dark_at(uint64_t ms);
// The state shown at `ms` (the last change at or before it).
Change at(uint64_t ms);
std::string describe(const std::vector<Change>& changes, size_t max = 40);

}  // namespace led_trace
