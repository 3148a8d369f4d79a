/*
 * Runs one control line on the simulated core and turns it into a single reply line that starts
 * with "ok" (or "led" for an LED reading) or "error: ". execute splits the line into words,
 * lowercases the verb and passes the remaining words, case kept, to a handler that checks them and
 * then acts on world::controls, device, the crypto fault switches or the ap/phone/ble commands.
 * Session turns the LED observer's samples into pushed "led R G B" lines, at most one per
 * kLedPushIntervalUs, and skips lines equal to the last one sent. Its callbacks capture `this`, so
 * a watching Session must stay where it is.
 */
#include "control/control_commands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "control/command_words.h"
#include "rtos_sim.h"
#include "device/device.h"
#include "nwp/crypto_faults.h"
#include "world/board.h"
#include "world/seed.h"
#include "world/led_observer.h"

namespace sim_control {
namespace {

using world::Button;
using world::SwitchPosition;

// Client times are given in ms or µs; these turn them into the core's cycle clock for scheduled
// events and push spacing.
constexpr uint64_t kCyclesPerMs = rtos_sim::kCyclesPerSecond / 1000u;
constexpr uint64_t kCyclesPerUs = rtos_sim::kCyclesPerSecond / 1000000u;
constexpr int64_t kDefaultClickMs = 100;
constexpr int64_t kMaxClickMs = 60000;
constexpr int64_t kMaxTurnSteps = 1000;
constexpr int64_t kDefaultStepUs = 20000;
constexpr int64_t kMinStepUs = 4;

// The text begins with "ok" so the help reply follows the same reply format as every other
// command.
const char* const kHelp =
    "ok commands: press, release, click, switch, turn, led, watch led, unwatch led, reset, power off, power on, "
    "power cut N, ap add|remove|vanish|appear|passphrase|drop|list, crypto fail|nowrap|trng-repeat on|off, crypto, "
    "phone [NAME] scan|connect|mtu|discover|read|write|write-command|subscribe|pair|encrypt|forget|disconnect|status, "
    "phone list, ble record FILE|off, help";
constexpr int64_t kMaxPowerCutOperation = 1000000000;
const char* const kButtons = "ok, back or start";
const char* const kPositions = "vumo, status, off, apps or settings";

// Matching ignores case; the word "start" selects the StartPause button.
std::optional<Button> button(const std::string& word) {
  std::string w = lower(word);
  if (w == "ok") return Button::Ok;
  if (w == "back") return Button::Back;
  if (w == "start") return Button::StartPause;
  return std::nullopt;
}

// An index into kNames is cast straight to SwitchPosition, so kNames must hold
// kSwitchPositionCount names in the enum's order.
std::optional<SwitchPosition> position(const std::string& word) {
  static constexpr const char* kNames[] = {"vumo", "status", "off", "apps", "settings"};
  std::string w = lower(word);
  for (size_t i = 0; i < world::kSwitchPositionCount; i++) {
    if (w == kNames[i]) return static_cast<SwitchPosition>(i);
  }
  return std::nullopt;
}

// press, release and click: the button, then for click the hold time.
std::string button_command(const std::string& verb, const std::vector<std::string>& args) {
  // The argument count is checked before the button name: "press ok back" is a usage error, not an
  // unknown button.
  bool click = verb == "click";
  size_t max_args = click ? 2 : 1;
  std::string usage = click ? "click takes a button (" + std::string(kButtons) + ") and optionally a hold time in ms"
                            : verb + " takes one button: " + kButtons;
  if (args.empty() || args.size() > max_args) return error(usage);
  std::optional<Button> b = button(args[0]);
  if (!b) return error("unknown button " + quoted(args[0]) + ": give " + kButtons);
  if (verb == "press") {
    world::controls::press(*b);
  } else if (verb == "release") {
    world::controls::release(*b);
  } else {
    int64_t ms = kDefaultClickMs;
    if (args.size() == 2) {
      std::optional<int64_t> given = integer(args[1], 1, kMaxClickMs);
      if (!given) return error("click takes a hold time of 1..60000 ms, not " + quoted(args[1]));
      ms = *given;
    }
    // The press happens now and the release is scheduled on the core's clock. With the default 100
    // ms the release falls at now + 100 * kCyclesPerMs cycles. The button is copied into the
    // lambda because `b` is gone by the time it runs.
    world::controls::press(*b);
    Button held = *b;
    rtos_sim::schedule_event(rtos_sim::now_cycles() + static_cast<uint64_t>(ms) * kCyclesPerMs,
                             [held] { world::controls::release(held); });
  }
  return "ok";
}

std::string switch_command(const std::vector<std::string>& args) {
  if (args.size() != 1) return error(std::string("switch takes one position: ") + kPositions);
  std::optional<SwitchPosition> p = position(args[0]);
  if (!p) return error("unknown switch position " + quoted(args[0]) + ": give " + kPositions);
  world::controls::set_switch(*p);
  return "ok";
}

std::string turn_command(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) {
    return error("turn takes STEPS (-1000..1000, not 0; positive turns clockwise) and optionally STEP_US "
                 "(microseconds per detent, at least 4, default 20000)");
  }
  std::optional<int64_t> steps = integer(args[0], -kMaxTurnSteps, kMaxTurnSteps);
  // Zero passes the range check, so it is rejected here.
  if (!steps || *steps == 0) {
    return error("turn takes STEPS, a whole number of detents -1000..1000 other than 0 (positive: clockwise), not " +
                 quoted(args[0]));
  }
  int64_t step_us = kDefaultStepUs;
  if (args.size() == 2) {
    // The upper bound UINT32_MAX, together with the ±1000 step range, keeps both casts at the
    // turn_encoder call free of truncation.
    std::optional<int64_t> given = integer(args[1], kMinStepUs, UINT32_MAX);
    if (!given) {
      return error("turn takes STEP_US, the microseconds per detent, a whole number of at least 4, not " +
                   quoted(args[1]));
    }
    step_us = *given;
  }
  world::controls::turn_encoder(static_cast<int32_t>(*steps), static_cast<uint32_t>(step_us));
  return "ok";
}

std::string watch_command(const std::string& verb, const std::vector<std::string>& args, Session& session) {
  // Only "watch" and "unwatch" reach this handler. Anything other than the single word "led" gets
  // the usage error.
  if (args.size() != 1 || lower(args[0]) != "led") return error(verb + " takes what to watch: led (" + verb + " led)");
  if (verb == "watch") {
    session.watch_led();
  } else {
    session.unwatch_led();
  }
  return "ok";
}

}  // namespace

// For levels 1, 0.5 and 0 the line is "led 1.0000 0.5000 0.0000".
std::string format_led(const world::controls::Led& led) {
  char text[64];
  std::snprintf(text, sizeof text, "led %.4f %.4f %.4f", led.colour[0].level, led.colour[1].level,
                led.colour[2].level);
  return text;
}

Session::Session(std::function<void(const std::string&)> push_line) : push_line_(std::move(push_line)) {}

// Unwatching here stops the observer and cancels any scheduled push, since both hold `this`.
Session::~Session() { unwatch_led(); }

void Session::watch_led() {
  // A second watch does nothing, so the observer is never registered twice for one session.
  if (watch_id_ != 0) return;
  // The first sample arrives inside watch(): it waits in pending_ for an
  // event, so the client reads the "ok" of its command before it.
  watch_id_ = world::led_observer::watch([this](const world::led_observer::Sample& s) { led_changed(s.led); },
                                         kLedSamplePeriodUs);
}

void Session::unwatch_led() {
  world::led_observer::unwatch(watch_id_);
  watch_id_ = 0;
  // The pending push event captures `this` and must not fire after unwatching. pushed_before_ and
  // last_push_cycles_ are kept, so the spacing from the last push still holds after a later watch.
  rtos_sim::cancel_event(push_event_);
  push_event_ = 0;
  has_pending_ = false;
  // A later watch starts with the state as it is then, whatever was sent.
  last_line_.clear();
}

// Each sample overwrites pending_, so a burst of changes gives one line with the newest levels.
void Session::led_changed(const world::controls::Led& led) {
  pending_ = led;
  has_pending_ = true;
  if (push_event_ != 0) return;  // a push is due already and will take the latest state
  uint64_t at = rtos_sim::now_cycles();
  // The first push is scheduled for now, still as an event. Later pushes wait for the interval:
  // after a push at cycle T, the next is due at max(now, T + 10000 * kCyclesPerUs).
  if (pushed_before_) at = std::max(at, last_push_cycles_ + kLedPushIntervalUs * kCyclesPerUs);
  push_event_ = rtos_sim::schedule_event(at, [this] {
    // Clearing the id first lets the next change schedule a fresh push.
    push_event_ = 0;
    push_pending();
  });
}

void Session::push_pending() {
  if (!has_pending_) return;
  has_pending_ = false;
  std::string line = format_led(pending_);
  // The client sees levels only: a change of duty and period that keeps
  // them is not news.
  if (line == last_line_) return;
  last_line_ = line;
  // Spacing counts only lines actually sent; a sample whose line repeats the last one does not
  // delay the next push.
  pushed_before_ = true;
  last_push_cycles_ = rtos_sim::now_cycles();
  push_line_(line);
}

// power off, power on, power cut N [SEED].
std::string power_command(const std::vector<std::string>& args) {
  const std::string usage = "power takes off, on, or cut N (N: the flash operation from now, 1..1000000000, that the "
                            "power fails in; optional SEED for what it leaves)";
  if (args.empty()) return error(usage);
  std::string what = lower(args[0]);
  // "off" and "on" must stand alone; "power off 3" falls through to the usage error.
  if ((what == "off" || what == "on") && args.size() == 1) {
    if (what == "off") {
      device::power_off();
    } else {
      device::power_on();
    }
    return "ok";
  }
  if (what != "cut" || args.size() < 2 || args.size() > 3) return error(usage);
  std::optional<int64_t> n = integer(args[1], 1, kMaxPowerCutOperation);
  if (!n) return error("power cut takes N, a flash operation 1..1000000000 from now, not " + quoted(args[1]));
  // Without a SEED argument, 0 is passed.
  uint64_t seed = 0;
  if (args.size() == 3 && !world::parse_seed(args[2].c_str(), seed)) {
    return error("power cut takes SEED as a number (decimal or 0x hex), not " + quoted(args[2]));
  }
  device::cut_power_at_flash_operation(static_cast<uint64_t>(*n), seed);
  return "ok";
}

// crypto FAULT on|off (FAULT: fail, nowrap, trng-repeat); crypto alone: the
// switches that are on.
std::string crypto_command(const std::vector<std::string>& args) {
  const std::string usage =
      "crypto takes fail, nowrap or trng-repeat and on or off (or nothing, to show the faults that are on)";
  // These switches are shared by all sessions and stay set until a command changes them.
  nwp_sim::CryptoFaults& faults = nwp_sim::crypto_faults();
  if (args.empty()) {
    std::string on;
    if (faults.fail) on += " fail";
    if (faults.no_wrapping) on += " nowrap";
    if (faults.trng_repeat) on += " trng-repeat";
    // With fail and trng-repeat on, the reply is "ok crypto faults: fail trng-repeat"; each name
    // carries its own leading space.
    return "ok crypto faults:" + (on.empty() ? std::string(" none") : on);
  }
  if (args.size() != 2) return error(usage);
  std::string fault = lower(args[0]), state = lower(args[1]);
  // The state word is checked before the fault name, so "crypto bogus maybe" reports the state and
  // not the unknown fault.
  if (state != "on" && state != "off") return error("crypto " + quoted(args[0]) + " takes on or off, not " + quoted(args[1]));
  bool on = state == "on";
  if (fault == "fail") {
    faults.fail = on;
  } else if (fault == "nowrap") {
    faults.no_wrapping = on;
  } else if (fault == "trng-repeat") {
    faults.trng_repeat = on;
  } else {
    return error("unknown crypto fault " + quoted(args[0]) + ": give fail, nowrap or trng-repeat");
  }
  return "ok";
}

std::string execute(const std::string& line, Session& session) {
  std::vector<std::string> w = words(line);
  if (w.empty()) return error("empty command (try help)");
  std::string verb = lower(w[0]);
  // Arguments keep their case; each handler lowercases only the keywords it compares.
  std::vector<std::string> args(w.begin() + 1, w.end());
  if (verb == "press" || verb == "release" || verb == "click") return button_command(verb, args);
  if (verb == "switch") return switch_command(args);
  if (verb == "turn") return turn_command(args);
  if (verb == "led") {
    if (!args.empty()) return error("led takes nothing after it (watch led for changes)");
    // This reply is the LED line itself, with no "ok" before it.
    return format_led(world::controls::led());
  }
  if (verb == "watch" || verb == "unwatch") return watch_command(verb, args, session);
  if (verb == "reset") {
    if (!args.empty()) return error("reset takes nothing after it");
    device::reset();
    return "ok";
  }
  if (verb == "power") return power_command(args);
  if (verb == "ap") return ap_command(args);
  if (verb == "crypto") return crypto_command(args);
  if (verb == "phone") return phone_command(args);
  if (verb == "ble") return ble_command(args);
  if (verb == "help") return kHelp;
  // The verb is quoted as the client sent it, before lowercasing.
  return error("unknown command " + quoted(w[0]) + " (try help)");
}

}  // namespace sim_control
