// The control commands on the simulated core, without sockets. The test
// body is the core (no kernel): the world's actions run at its next step,
// and stepping it a microsecond at a time moves virtual time, so events
// run within a microsecond of when they fall due.
#include "control/control_commands.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "led_pwm.h"
#include "model/pins.h"
#include "nwp/crypto_faults.h"
#include "rtos_sim.h"
#include "world/board.h"
#include "world/world.h"

namespace control_test {
namespace {

using chip_sim::Drive;
using sim_control::Session;
using world::Button;
using world::Pad;
using world::SwitchPosition;

// Virtual cycles per microsecond. now_us() divides by this and truncates, so a time reads as the
// whole microsecond it falls in.
constexpr uint64_t kCyclesPerUs = rtos_sim::kCyclesPerSecond / 1000000u;

uint64_t now_us() { return rtos_sim::now_cycles() / kCyclesPerUs; }

// Steps one microsecond at a time instead of jumping, so events that fall due are run within a
// microsecond of their time.
void run_for_us(uint64_t us) {
  for (uint64_t i = 0; i < us; i++) rtos_sim::advance(kCyclesPerUs);
}

// What the outside driver puts on the pad, as the board sees it from outside the chip.
Drive drive(Pad pad) { return chip_sim::external_drive(pad.kind, pad.pad); }

// Every change an outside driver makes on the pads, with its time.
struct PadChange {
  Pad pad;
  Drive drive;
  uint64_t us;
};

class ControlCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    rtos_sim::reset();
    world::reset();
    // The observer is added after the resets, so only changes caused by the test's own lines are
    // recorded. TearDown removes it because the lambda captures this fixture.
    observer_ = chip_sim::add_pad_observer([this](chip_sim::PadKind kind, uint8_t pad, Drive d) {
      changes.push_back({{kind, pad}, d, now_us()});
    });
  }
  void TearDown() override { chip_sim::remove_pad_observer(observer_); }

  // Runs `line` and lets the world act on it.
  std::string run(const std::string& line) {
    std::string reply = sim_control::execute(line, session);
    // The world acts at the core's next step. Without this step, a press would not yet be on its
    // pad when a test checks it.
    rtos_sim::advance(kCyclesPerUs);
    return reply;
  }

  // Keeps the changes in the order they were recorded, matching each one by both pad kind and pad
  // number.
  std::vector<PadChange> changes_of(std::initializer_list<Pad> pads) const {
    std::vector<PadChange> out;
    for (const PadChange& c : changes) {
      for (Pad p : pads) {
        if (c.pad.kind == p.kind && c.pad.pad == p.pad) out.push_back(c);
      }
    }
    return out;
  }

  // pushed and pushed_at_us grow together: entry i of one goes with entry i of the other.
  std::vector<std::string> pushed;
  std::vector<uint64_t> pushed_at_us;
  Session session{[this](const std::string& line) {
    pushed.push_back(line);
    pushed_at_us.push_back(now_us());
  }};
  std::vector<PadChange> changes;
  int observer_ = 0;
};

// A test name from a case's line: its letters and digits, numbered.
template <class Case>
std::string line_name(const ::testing::TestParamInfo<Case>& info) {
  // Starting with the index keeps names unique. Other characters are dropped, so "turn -1 1000" at
  // index 1 becomes "1turn__1_1000", and a tab adds nothing.
  std::string name = std::to_string(info.index);
  for (const char* c = info.param.line; *c; c++) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    if (*c == ' ' || *c == '-') name += '_';
  }
  return name;
}

// Lines whose reply is exact, with the button they leave held (if any) and
// where they leave the switch (Off, as at power-on, unless they move it).
struct LineCase {
  const char* line;
  const char* reply;
  std::optional<Button> held = std::nullopt;
  SwitchPosition switch_at = SwitchPosition::Off;
};

const char* const kHelp =
    "ok commands: press, release, click, switch, turn, led, watch led, unwatch led, reset, power off, power on, "
    "power cut N, ap add|remove|vanish|appear|passphrase|drop|list, crypto fail|nowrap|trng-repeat on|off, crypto, "
    "phone [NAME] scan|connect|mtu|discover|read|write|write-command|subscribe|pair|encrypt|forget|disconnect|status, "
    "phone list, ble record FILE|off, help";
const char* const kPowerUsage =
    "error: power takes off, on, or cut N (N: the flash operation from now, 1..1000000000, that the power fails in; "
    "optional SEED for what it leaves)";

void PrintTo(const LineCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class Lines : public ControlCommands, public ::testing::WithParamInterface<LineCase> {};

TEST_P(Lines, GetTheirReplyAndEffect) {
  const LineCase& c = GetParam();
  EXPECT_EQ(run(c.line), c.reply) << "line '" << c.line << "'";
  // Buttons are active low: only the held button should be driven Low, and every other button
  // High.
  for (size_t i = 0; i < world::kButtonCount; i++) {
    auto b = static_cast<Button>(i);
    EXPECT_EQ(drive(world::board::button_pad(b)), c.held == b ? Drive::Low : Drive::High) << "button " << i;
  }
  for (size_t i = 0; i < world::kSwitchPositionCount; i++) {
    auto p = static_cast<SwitchPosition>(i);
    // Exactly one switch line is Low, the one for switch_at. All the others are not.
    EXPECT_EQ(drive(world::board::switch_pad(p)) == Drive::Low, p == c.switch_at) << "switch line " << i;
  }
  // None of these lines may move the encoder, and none may push anything.
  EXPECT_TRUE(changes_of({world::board::encoder_a_pad(), world::board::encoder_b_pad()}).empty());
  EXPECT_TRUE(pushed.empty()) << "nothing is pushed to a client that does not watch";
}

// In the replies, leading and trailing blanks and tabs are skipped, "start" names StartPause, and
// bytes outside printable ASCII are echoed as '?'.
INSTANTIATE_TEST_SUITE_P(
    Table, Lines,
    ::testing::Values(
        LineCase{"help", kHelp}, LineCase{"HeLp", kHelp},
        LineCase{"press ok", "ok", Button::Ok}, LineCase{"PRESS Back", "ok", Button::Back},
        LineCase{"  press\tstart  ", "ok", Button::StartPause},
        LineCase{"release ok", "ok"},
        LineCase{"switch apps", "ok", std::nullopt, SwitchPosition::Apps},
        LineCase{"Switch VUMO", "ok", std::nullopt, SwitchPosition::Vumo},
        LineCase{"switch settings", "ok", std::nullopt, SwitchPosition::Settings},
        LineCase{"press", "error: press takes one button: ok, back or start"},
        LineCase{"release ok back", "error: release takes one button: ok, back or start"},
        LineCase{"press up", "error: unknown button 'up': give ok, back or start"},
        LineCase{"click", "error: click takes a button (ok, back or start) and optionally a hold time in ms"},
        LineCase{"click ok 0", "error: click takes a hold time of 1..60000 ms, not '0'"},
        LineCase{"click ok 60001", "error: click takes a hold time of 1..60000 ms, not '60001'"},
        LineCase{"click ok 1.5", "error: click takes a hold time of 1..60000 ms, not '1.5'"},
        LineCase{"click ok 99999999999999999999", "error: click takes a hold time of 1..60000 ms, not '99999999999999999999'"},
        LineCase{"switch", "error: switch takes one position: vumo, status, off, apps or settings"},
        LineCase{"switch middle", "error: unknown switch position 'middle': give vumo, status, off, apps or settings"},
        LineCase{"turn",
                 "error: turn takes STEPS (-1000..1000, not 0; positive turns clockwise) and optionally STEP_US "
                 "(microseconds per detent, at least 4, default 20000)"},
        LineCase{"turn 0", "error: turn takes STEPS, a whole number of detents -1000..1000 other than 0 (positive: clockwise), not '0'"},
        LineCase{"turn 1001", "error: turn takes STEPS, a whole number of detents -1000..1000 other than 0 (positive: clockwise), not '1001'"},
        LineCase{"turn -x", "error: turn takes STEPS, a whole number of detents -1000..1000 other than 0 (positive: clockwise), not '-x'"},
        LineCase{"turn 1 3", "error: turn takes STEP_US, the microseconds per detent, a whole number of at least 4, not '3'"},
        LineCase{"turn 1 4294967296", "error: turn takes STEP_US, the microseconds per detent, a whole number of at least 4, not '4294967296'"},
        LineCase{"led red", "error: led takes nothing after it (watch led for changes)"},
        LineCase{"watch", "error: watch takes what to watch: led (watch led)"},
        LineCase{"unwatch switch", "error: unwatch takes what to watch: led (unwatch led)"},
        LineCase{"reset now", "error: reset takes nothing after it"},
        LineCase{"power", kPowerUsage}, LineCase{"power down", kPowerUsage}, LineCase{"power off now", kPowerUsage},
        LineCase{"power cut", kPowerUsage},
        LineCase{"power cut 0", "error: power cut takes N, a flash operation 1..1000000000 from now, not '0'"},
        LineCase{"power cut 1000000001", "error: power cut takes N, a flash operation 1..1000000000 from now, not '1000000001'"},
        LineCase{"power cut 5 x", "error: power cut takes SEED as a number (decimal or 0x hex), not 'x'"},
        LineCase{"crypto fail", "error: crypto takes fail, nowrap or trng-repeat and on or off (or nothing, to show the faults that are on)"},
        LineCase{"crypto fail maybe", "error: crypto 'fail' takes on or off, not 'maybe'"},
        LineCase{"crypto f\xdbil ok", "error: crypto 'f?il' takes on or off, not 'ok'"},
        LineCase{"crypto melt on", "error: unknown crypto fault 'melt': give fail, nowrap or trng-repeat"},
        LineCase{"crypto", "ok crypto faults: none"},
        LineCase{"jump", "error: unknown command 'jump' (try help)"},
        LineCase{"Jump high", "error: unknown command 'Jump' (try help)"},
        LineCase{"\x01\x7f\xff", "error: unknown command '?\?\?' (try help)"},
        LineCase{" \t ", "error: empty command (try help)"}), line_name<LineCase>);

// The cases run in order and build on each other, so the faults pile up. The shown list always
// uses the order fail, nowrap, trng-repeat, whatever order they were switched on in.
TEST_F(ControlCommands, CryptoSwitchesTheAcceleratorsFaults) {
  struct Case {
    const char* line;
    const char* shown;
    nwp_sim::CryptoFaults expected;
  } cases[] = {
      {"crypto fail on", "ok crypto faults: fail", {true, false, false}},
      {"crypto NOWRAP on", "ok crypto faults: fail nowrap", {true, true, false}},
      {"crypto trng-repeat on", "ok crypto faults: fail nowrap trng-repeat", {true, true, true}},
      {"crypto fail off", "ok crypto faults: nowrap trng-repeat", {false, true, true}},
      {"crypto nowrap off", "ok crypto faults: trng-repeat", {false, false, true}},
      {"crypto trng-repeat off", "ok crypto faults: none", {false, false, false}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(run(c.line), "ok") << c.line;
    const nwp_sim::CryptoFaults& f = nwp_sim::crypto_faults();
    EXPECT_EQ(f.fail, c.expected.fail) << c.line;
    EXPECT_EQ(f.no_wrapping, c.expected.no_wrapping) << c.line;
    EXPECT_EQ(f.trng_repeat, c.expected.trng_repeat) << c.line;
    EXPECT_EQ(run("crypto"), c.shown) << c.line;
  }
}

TEST_F(ControlCommands, ReleaseLetsAPressedButtonGo) {
  Pad back = world::board::button_pad(Button::Back);
  ASSERT_EQ(run("press back"), "ok");
  EXPECT_EQ(drive(back), Drive::Low);
  ASSERT_EQ(run("release BACK"), "ok");
  EXPECT_EQ(drive(back), Drive::High);
}

struct ClickCase {
  const char* line;
  Button button;
  uint64_t hold_us;
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class Click : public ControlCommands, public ::testing::WithParamInterface<ClickCase> {};

// hold_us is the hold time expected in microseconds. For example, "CLICK start 1" means 1 ms,
// which is 1000 us.
TEST_P(Click, PressesAtOnceAndReleasesAfterTheHoldTime) {
  const ClickCase& c = GetParam();
  Pad pad = world::board::button_pad(c.button);
  uint64_t start = now_us();
  ASSERT_EQ(run(c.line), "ok");
  // A margin of 100 us past the hold time, so the release has happened before the changes are
  // read.
  run_for_us(c.hold_us + 100);
  std::vector<PadChange> seen = changes_of({pad});
  ASSERT_EQ(seen.size(), 2u) << "one press and one release";
  EXPECT_EQ(seen[0].drive, Drive::Low);
  // start is read before run() takes its one-microsecond step, so the press lands at start or
  // start + 1.
  EXPECT_LE(seen[0].us, start + 1) << "pressed at once";
  EXPECT_EQ(seen[1].drive, Drive::High);
  EXPECT_GE(seen[1].us, start + c.hold_us) << "released no earlier than the hold time";
  // The two microseconds of slack cover run()'s own step and the truncation in now_us().
  EXPECT_LE(seen[1].us, start + c.hold_us + 2) << "released when the hold time is up";
}

// "click ok" gives no time and so uses the 100 ms default, 100000 us. "click back 250" holds for
// 250000 us.
INSTANTIATE_TEST_SUITE_P(Table, Click,
                         ::testing::Values(ClickCase{"click ok", Button::Ok, 100000},
                                           ClickCase{"CLICK start 1", Button::StartPause, 1000},
                                           ClickCase{"click back 250", Button::Back, 250000}), line_name<ClickCase>);

struct TurnCase {
  const char* line;
  bool clockwise;
  uint64_t detents;
  uint64_t step_us;
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class Turn : public ControlCommands, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(Turn, MovesTheEncoderPhasesDetentByDetent) {
  const TurnCase& c = GetParam();
  Pad a = world::board::encoder_a_pad();
  Pad b = world::board::encoder_b_pad();
  uint64_t start = now_us();
  ASSERT_EQ(run(c.line), "ok");
  // The turn lasts detents × step_us. The extra 1000 us leaves time for the last edge to be
  // recorded.
  run_for_us(c.detents * c.step_us + 1000);
  std::vector<PadChange> edges = changes_of({a, b});
  // For example, "turn 2 400" should give 8 edges, the last at start + 800 us.
  ASSERT_EQ(edges.size(), 4 * c.detents) << "four edges a detent";
  // Clockwise, phase A leads: it is the first to move from the detent.
  EXPECT_EQ(edges[0].pad.pad, c.clockwise ? a.pad : b.pad);
  EXPECT_GE(edges.back().us, start + c.detents * c.step_us) << "the last edge ends the turn";
  EXPECT_LE(edges.back().us, start + c.detents * c.step_us + 2);
}

// "turn +3" accepts a leading plus sign and uses the default 20000 us per detent. "TURN -2 4" uses
// the smallest step the command accepts.
INSTANTIATE_TEST_SUITE_P(Table, Turn,
                         ::testing::Values(TurnCase{"turn 2 400", true, 2, 400}, TurnCase{"turn -1 1000", false, 1, 1000},
                                           TurnCase{"turn +3", true, 3, 20000}, TurnCase{"TURN -2 4", false, 2, 4}), line_name<TurnCase>);

TEST_F(ControlCommands, LedGivesEachColoursLevelToFourDecimals) {
  EXPECT_EQ(run("led"), "led 0.0000 0.0000 0.0000") << "dark at power-on";
  // The expected levels are duty over 60000, rounded to four decimals: 38820 gives 0.6470, 15000
  // gives 0.2500, 59999 rounds up to 1.0000 and 1 rounds down to 0.0000.
  light_led(kLedPeriod, 38820, 0);  // orange: green at 0.647
  EXPECT_EQ(run("LED"), "led 1.0000 0.6470 0.0000");
  light_led(15000, 1, 59999);
  EXPECT_EQ(run("led"), "led 0.2500 0.0000 1.0000") << "rounded to 4 decimals";
}

TEST_F(ControlCommands, AWatchingClientGetsTheLedAtMostEveryTenMillisecondsWithTheLatestState) {
  // execute() is called directly here, not run(), so that pushed can be checked before the core
  // takes a step.
  ASSERT_EQ(sim_control::execute("watch led", session), "ok");
  EXPECT_TRUE(pushed.empty()) << "the state comes after the reply, at the core's next step";
  run_for_us(1);
  ASSERT_EQ(pushed, std::vector<std::string>{"led 0.0000 0.0000 0.0000"}) << "the state at once";
  uint64_t first_at = pushed_at_us[0];
  // A second watch gives only the reply, with no extra state line. The later counts depend on
  // this.
  ASSERT_EQ(run("watch led"), "ok") << "watching again changes nothing";

  // A change every millisecond: one line 10 ms after the first, with the
  // state as it is then.
  for (uint32_t duty = 6000; duty <= 54000; duty += 6000) {
    // Nine changes one millisecond apart, with duties 6000..54000. The last one, 54000, reads as
    // 0.9000.
    light_led(duty, 0, 0);
    run_for_us(1000);
  }
  run_for_us(2000);
  ASSERT_EQ(pushed.size(), 2u) << "coalesced into one line";
  EXPECT_EQ(pushed[1], "led 0.9000 0.0000 0.0000") << "the latest state wins";
  // The second line waits a full 10 ms after the first, within the two microseconds of step slack.
  EXPECT_GE(pushed_at_us[1], first_at + 10000);
  EXPECT_LE(pushed_at_us[1], first_at + 10002);

  // After a quiet time a change goes out at the next sample; the last
  // change of a burst is never lost: it comes once 10 ms have passed.
  run_for_us(10000);
  uint64_t change_at = now_us();
  // Green at 6000 reads 0.1000. The change 1.5 ms later, to 12000, reads 0.2000 and has to wait
  // out the 10 ms.
  light_led(0, 6000, 0);
  run_for_us(1500);
  light_led(0, 12000, 0);
  run_for_us(20000);
  ASSERT_EQ(pushed.size(), 4u);
  EXPECT_EQ(pushed[2], "led 0.0000 0.1000 0.0000");
  EXPECT_LE(pushed_at_us[2], change_at + 1000) << "sent at the next sample: 10 ms had passed";
  EXPECT_EQ(pushed[3], "led 0.0000 0.2000 0.0000");
  EXPECT_GE(pushed_at_us[3], pushed_at_us[2] + 10000) << "held back to 10 ms after the one before";
  EXPECT_LE(pushed_at_us[3], pushed_at_us[2] + 10002);

  // A change that leaves every level as it was is not news to the client.
  MCPWM->CH[2].DUTY = 6000;
  MCPWM->CH[2].PERIOD = kLedPeriod / 2;
  run_for_us(20000);
  EXPECT_EQ(pushed.size(), 4u) << pushed.back();
  EXPECT_EQ(world::controls::led()[world::LedColour::Green].duty, 6000u) << "the registers did change";

  ASSERT_EQ(run("unwatch led"), "ok");
  // Full brightness on all three colours while unwatched. The line pushed on watching again must
  // show it.
  light_led(60000, 60000, 60000);
  run_for_us(20000);
  EXPECT_EQ(pushed.size(), 4u) << "nothing after unwatch";
  // "Watch LED" shows that the watch words are matched regardless of case.
  ASSERT_EQ(run("Watch LED"), "ok");
  run_for_us(1);
  ASSERT_EQ(pushed.size(), 5u);
  EXPECT_EQ(pushed[4], "led 1.0000 1.0000 1.0000") << "watching again starts with the state as it is";
}

TEST_F(ControlCommands, ASessionThatEndsStopsWatching) {
  std::vector<std::string> lines;
  {
    // lines lives outside the block and outlives the session, so any push after the session ends
    // would show up in its count.
    Session gone([&lines](const std::string& line) { lines.push_back(line); });
    ASSERT_EQ(sim_control::execute("watch led", gone), "ok");
    run_for_us(1);
    ASSERT_EQ(lines.size(), 1u);
    // This change is made just before the session ends, while the 10 ms wait after the first line
    // is still running.
    light_led(30000, 0, 0);
  }  // the change is still waiting to be seen
  run_for_us(20000);
  EXPECT_EQ(lines.size(), 1u) << "a session that ended still got lines";
}

}  // namespace
}  // namespace control_test
