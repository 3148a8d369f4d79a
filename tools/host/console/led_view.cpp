/*
 * Turns the simulator's linear LED levels into sRGB text and limits how often a changing LED is
 * redrawn. parse_led_line reads a line into LedLevels. srgb_component feeds both the hex colour
 * and the swatch's escape sequence. LedThrottle keeps the last shown state and its time, plus at
 * most one held state: offer either shows a state or holds it, and release later hands the held
 * one over as shown.
 */
#include "led_view.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

uint8_t srgb_component(double level) {
  if (!(level > 0)) return 0;  // also NaN
  if (level >= 1) return 255;
  // IEC 61966-2-1: a linear segment near black, a 1/2.4 power above it.
  const double encoded = level <= 0.0031308 ? 12.92 * level : 1.055 * std::pow(level, 1 / 2.4) - 0.055;
  // Example: level 0.5 encodes to about 0.7354, and 0.7354 * 255 = 187.5 rounds to 188.
  return static_cast<uint8_t>(std::lround(encoded * 255));
}

std::optional<LedLevels> parse_led_line(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::string word;
  LedLevels led;
  if (!(in >> word) || word != "led" || !(in >> led.r >> led.g >> led.b)) return std::nullopt;
  if (in >> word) return std::nullopt;  // something after the three levels
  for (double v : {led.r, led.g, led.b}) {
    // The negated test also refuses NaN; a level above 1 is rejected here, not clamped.
    if (!(v >= 0 && v <= 1)) return std::nullopt;
  }
  return led;
}

std::string led_hex(const LedLevels& led) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", srgb_component(led.r), srgb_component(led.g),
                srgb_component(led.b));
  return text;
}

std::string led_plain_line(const LedLevels& led) {
  char levels[64];
  std::snprintf(levels, sizeof levels, " (r %.3f g %.3f b %.3f)", led.r, led.g, led.b);
  return "led " + led_hex(led) + levels;
}

std::string led_swatch_line(const LedLevels& led) {
  char swatch[48];
  std::snprintf(swatch, sizeof swatch, "\x1b[48;2;%u;%u;%um      \x1b[0m", srgb_component(led.r),
                srgb_component(led.g), srgb_component(led.b));
  const std::string plain = led_plain_line(led);  // "led #rrggbb (...)"
  // substr(3) drops the plain line's "led", so the swatch sits between "led" and " #rrggbb".
  return "led " + std::string(swatch) + plain.substr(3);
}

std::optional<LedLevels> LedThrottle::offer(const LedLevels& led, uint64_t now_us) {
  // This also drops a held state, so a flicker that returns to the shown colour within the
  // interval draws nothing.
  if (shown_ && *shown_ == led) {  // back to what is shown: nothing to show
    held_.reset();
    return std::nullopt;
  }
  // The first offer is always shown, because shown_at_ is still empty.
  if (!shown_at_ || now_us >= *shown_at_ + interval_us_) {
    held_.reset();
    shown_at_ = now_us;
    shown_ = led;
    return led;
  }
  held_ = led;
  return std::nullopt;
}

std::optional<uint64_t> LedThrottle::due() const {
  if (!held_) return std::nullopt;
  // held_ is only set after shown_at_ has been set, so dereferencing shown_at_ here is sound.
  return *shown_at_ + interval_us_;
}

std::optional<LedLevels> LedThrottle::release(uint64_t now_us) {
  if (!held_ || now_us < *due()) return std::nullopt;
  LedLevels led = *held_;
  held_.reset();
  shown_at_ = now_us;
  shown_ = led;
  return led;
}
