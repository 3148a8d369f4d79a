/*
 * Records LED colour changes from the world's LED observer as Changes keyed by millisecond,
 * dropping samples whose duty triple and lit flag match the previous entry. It also keeps the red
 * channel's last non-zero PWM period, so duty_for can turn 16-bit colour values into expected duty
 * counts. start clears the list and must run before samples arrive; since, at, duties and describe
 * only read it.
 */
#include "led_trace.h"

#include <cstdio>
#include <sstream>

namespace led_trace {
namespace {

std::vector<Change> g_changes;
uint32_t g_period = 0;

}  // namespace

void start() {
  g_changes.clear();
  world::led_observer::watch([](const world::led_observer::Sample& s) {
    using world::LedColour;
    const auto& led = s.led;
    if (led[LedColour::Red].period != 0) g_period = led[LedColour::Red].period;
    Change c{s.time_us / 1000,
             {led[LedColour::Red].duty, led[LedColour::Green].duty, led[LedColour::Blue].duty},
             led[LedColour::Red].level > 0 || led[LedColour::Green].level > 0 || led[LedColour::Blue].level > 0};
    // A dark LED's duty registers do not matter; report them as zero.
    if (!c.lit) c.duty = {0, 0, 0};
    // Consecutive identical states are dropped, so the list holds only transitions.
    if (!g_changes.empty() && g_changes.back().duty == c.duty && g_changes.back().lit == c.lit) return;
    g_changes.push_back(c);
  });
}

const std::vector<Change>& changes() { return g_changes; }

// Widened to 64 bits so period times value cannot overflow; for example, period 1000 and value
// 32768 give 1000*32768/65536 = 500.
uint32_t duty_for(uint16_t value) { return static_cast<uint32_t>(uint64_t{g_period} * value / 65536u); }
Rgb duty_for(uint16_t r, uint16_t g, uint16_t b) { return {duty_for(r), duty_for(g), duty_for(b)}; }

std::vector<Change> since(uint64_t from_ms) {
  std::vector<Change> out;
  for (const Change& c : g_changes) {
    if (c.time_ms >= from_ms) out.push_back(c);
  }
  return out;
}

std::vector<Rgb> duties(const std::vector<Change>& changes) {
  std::vector<Rgb> out;
  for (const Change& c : changes) {
    // Collapses adjacent equal duties, such as entries that differ only in lit state.
    if (out.empty() || !(out.back() == c.duty)) out.push_back(c.duty);
  }
  return out;
}

Change at(uint64_t ms) {
  Change shown{0, {0, 0, 0}, false};
  for (const Change& c : g_changes) {
    // Changes are in time order, so the last one at or before ms is what is shown; before any
    // change, the result is dark with zero duty.
    if (c.time_ms > ms) break;
    shown = c;
  }
  return shown;
}

bool dark_at(uint64_t ms) { return !at(ms).lit; }

std::string describe(const std::vector<Change>& changes, size_t max) {
  std::ostringstream s;
  size_t n = 0;
  for (const Change& c : changes) {
    // After max entries, prints the total count instead of the rest.
    if (n++ == max) {
      s << "... (" << changes.size() << " changes)\n";
      break;
    }
    s << c.time_ms << " ms: " << (c.lit ? "" : "dark ") << c.duty.r << " " << c.duty.g << " " << c.duty.b << "\n";
  }
  return s.str();
}

}  // namespace led_trace
