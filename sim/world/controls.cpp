/*
 * Turns a person's actions into drives on the chip's pads. Each action checks its argument on the
 * calling thread and posts the change to the simulated core, where button and switch lines are
 * held low or released as the board says. Encoder turns queue in one Encoder that steps a
 * four-state phase cycle through scheduled events, one edge at a time, each turn starting when the
 * earlier ones end. led() reads each colour from the PWM driving its pad, or else from the pad's
 * level.
 */
#include "world/controls.h"

#include <deque>

#include "model/gpio_model.h"
#include "model/mcpwm_model.h"
#include "rtos_sim.h"

namespace world::controls {
namespace {

using chip_sim::Drive;

constexpr uint64_t kCyclesPerMicrosecond = rtos_sim::kCyclesPerSecond / 1000000u;
constexpr uint32_t kEdgesPerDetent = 4;

// A held contact pulls its line low; a released one returns to what the board leaves it at, pulled
// up or floating.
void set_line(Pad pad, bool held) {
  chip_sim::set_external_drive(pad.kind, pad.pad, held ? Drive::Low : board::released_drive(pad));
}

// Runs `fn` on the simulated core; what it allocates is the host's.
void on_core(rtos_sim::EventFn fn) {
  rtos_sim::HostScope host;
  rtos_sim::post(std::move(fn));
}

// The encoder's contacts: where in the phase cycle it stands, and the turns
// still to make. Touched on the simulated core only.
struct Encoder {
  struct Turn {
    uint64_t edges;
    int direction;
    uint64_t edge_cycles;
  };
  uint32_t index = 0;  // (A, B) = (1,1), (0,1), (0,0), (1,0): a detent sits at 0
  std::deque<Turn> turns;
  bool moving = false;
  uint64_t event = 0;

  // A high phase leaves its contact open and a low phase closes it to ground; at index 0 both
  // contacts are open.
  void apply() {
    static constexpr bool kA[] = {true, false, false, true};
    static constexpr bool kB[] = {true, true, false, false};
    set_line(board::encoder_a_pad(), !kA[index]);
    set_line(board::encoder_b_pad(), !kB[index]);
  }

  void add(Turn turn) {
    turns.push_back(turn);
    if (!moving) next_edge_later();
  }

  void next_edge_later() {
    moving = !turns.empty();
    if (!moving) return;
    // One edge is pending at a time; each edge schedules the next at the front turn's spacing.
    event = rtos_sim::schedule_event(rtos_sim::now_cycles() + turns.front().edge_cycles, [this] { edge(); });
  }

  void edge() {
    Turn& turn = turns.front();
    // Clockwise adds 1, counter-clockwise adds 3, which is -1 mod 4: from 0, forward reaches 1 (A
    // closes first), backward reaches 3 (B closes first).
    index = (index + (turn.direction > 0 ? 1u : 3u)) % 4u;
    apply();
    if (--turn.edges == 0) turns.pop_front();
    next_edge_later();
  }

  // Cancels a pending edge and leaves both contacts open at a detent.
  void reset() {
    if (moving) rtos_sim::cancel_event(event);
    turns.clear();
    moving = false;
    index = 0;
    apply();
  }
};

Encoder& encoder() {
  static Encoder e;
  return e;
}

bool valid(Button b) { return static_cast<size_t>(b) < kButtonCount; }
bool valid(SwitchPosition p) { return static_cast<size_t>(p) < kSwitchPositionCount; }

void select(SwitchPosition position) {
  for (size_t i = 0; i < kSwitchPositionCount; i++) {
    auto p = static_cast<SwitchPosition>(i);
    if (p != position) set_line(board::switch_pad(p), false);
  }
  set_line(board::switch_pad(position), true);  // break before make
}

double chip_level(Pad pad) { return chip_sim::chip_drive(pad.kind, pad.pad) == Drive::High ? 1.0 : 0.0; }

}  // namespace

bool press(Button button) {
  if (!valid(button)) return false;
  on_core([button] { set_line(board::button_pad(button), true); });
  return true;
}

bool release(Button button) {
  if (!valid(button)) return false;
  on_core([button] { set_line(board::button_pad(button), false); });
  return true;
}

bool set_switch(SwitchPosition position) {
  if (!valid(position)) return false;
  on_core([position] { select(position); });
  return true;
}

bool turn_encoder(int32_t steps, uint32_t step_us) {
  if (step_us < kEdgesPerDetent) return false;
  if (steps == 0) return true;
  // Negated in 64 bits so that INT32_MIN also has a magnitude.
  uint64_t detents = steps > 0 ? static_cast<uint64_t>(steps) : static_cast<uint64_t>(-static_cast<int64_t>(steps));
  Encoder::Turn turn{detents * kEdgesPerDetent, steps > 0 ? 1 : -1,
                     uint64_t{step_us} * kCyclesPerMicrosecond / kEdgesPerDetent};
  on_core([turn] { encoder().add(turn); });
  return true;
}

Led led() {
  Led led{};
  for (size_t i = 0; i < kLedColourCount; i++) {
    Pad pad = board::led_pad(static_cast<LedColour>(i));
    LedChannel& c = led.colour[i];
    chip_sim::PwmPadSignal pwm{};
    // Only HP pads are asked for a PWM; a PWM that is not driving leaves the level to the pad's
    // drive, 1 when high and 0 otherwise.
    bool has_pwm = pad.kind == chip_sim::PadKind::Hp && chip_sim::pwm_on_pad(pad.pad, &pwm);
    if (has_pwm) {
      c.duty = pwm.duty;
      c.period = pwm.period;
    }
    c.level = has_pwm && pwm.driving ? pwm.high_fraction : chip_level(pad);
  }
  return led;
}

void power_on() {
  for (size_t i = 0; i < kButtonCount; i++) set_line(board::button_pad(static_cast<Button>(i)), false);
  select(SwitchPosition::Off);
  encoder().reset();
}

}  // namespace world::controls
