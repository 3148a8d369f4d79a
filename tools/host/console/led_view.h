// The status LED as a person sees it. The simulator reports each colour's
// level: the share of time it is lit, i.e. linear light. A screen expects
// sRGB, so each level goes through the sRGB transfer function before it
// becomes a swatch or a hex colour. Everything here is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct LedLevels {
  double r = 0, g = 0, b = 0;  // 0..1
  bool operator==(const LedLevels&) const = default;
};

// A linear level (clamped to 0..1) as an sRGB component 0..255, rounded.
uint8_t srgb_component(double level);
// "led R G B" as the simulator's controls send it; nullopt for anything else.
std::optional<LedLevels> parse_led_line(std::string_view line);
// "#rrggbb" after the transfer function.
std::string led_hex(const LedLevels& led);
// "led #ffa500 (r 1.000 g 0.376 b 0.000)": the plain line for a non-terminal.
std::string led_plain_line(const LedLevels& led);
// The same with a true-colour swatch in front, for the terminal's status line.
std::string led_swatch_line(const LedLevels& led);

// Lets LED changes through at most once per `interval_us`, and never loses
// the last one: a change inside the interval is held and due when it ends.
// Times are whatever clock the caller uses, so it is tested without waiting.
class LedThrottle {
 public:
  explicit LedThrottle(uint64_t interval_us) : interval_us_(interval_us) {}

  // A new state at `now_us`: returns it when it may be shown now; otherwise
  // it is held (replacing any held one) and due() says when.
  std::optional<LedLevels> offer(const LedLevels& led, uint64_t now_us);
  // When the held state may be shown; nullopt when nothing is held.
  std::optional<uint64_t> due() const;
  // At or after due(): the held state, now shown. nullopt if nothing is held
  // or it is too early.
  std::optional<LedLevels> release(uint64_t now_us);

 private:
  uint64_t interval_us_;
  std::optional<uint64_t> shown_at_;
  std::optional<LedLevels> shown_;
  std::optional<LedLevels> held_;
};
