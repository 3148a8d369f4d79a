// The start-up update indication: what the LED shows when Ok is held at
// power-up, for each way the boot can go.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host_link_scenario.h"
#include "led_trace.h"
#include "world/controls.h"

namespace {

using host_link_scenario::at_ms;
using host_link_scenario::LinkRun;
using host_link_scenario::logged;
using vumo_host::IntercomHost;
namespace controls = world::controls;

constexpr uint8_t kInput = static_cast<uint8_t>(vumo_host::Channel::Input);
constexpr uint8_t kStatusLights = static_cast<uint8_t>(vumo_host::Channel::StatusLights);

uint32_t full() { return led_trace::duty_for(65535); }
// Orange (255, 165, 0) at full brightness.
led_trace::Rgb orange() { return led_trace::duty_for(65535, static_cast<uint16_t>(165 * 257 + 4), 0); }
led_trace::Rgb red() { return {full(), 0, 0}; }

// Blinking: lit and dark in turn every 500 ms from `from` to `to` (ms).
void expect_blinking(uint64_t from, uint64_t to) {
  std::vector<led_trace::Change> shown;
  for (const auto& c : led_trace::since(from)) {
    if (c.time_ms < to && (c.lit || !shown.empty())) shown.push_back(c);  // from the first lit step
  }
  ASSERT_GE(shown.size(), 2u) << "no blinking between " << from << " and " << to << " ms:\n"
                              << led_trace::describe(led_trace::changes());
  for (size_t i = 0; i < shown.size(); i++) {
    if (shown[i].lit) {
      EXPECT_EQ(shown[i].duty, orange()) << "not orange at " << shown[i].time_ms << " ms";
    }
    if (i > 0) {
      EXPECT_NE(shown[i].lit, shown[i - 1].lit);
      EXPECT_EQ(shown[i].time_ms - shown[i - 1].time_ms, 500u) << led_trace::describe(shown);
    }
  }
}

// Boots with `held` pressed at power-up.
LinkRun dfu_run(uint64_t run_ms, std::vector<world::Button> held, bool start_host) {
  LinkRun run;
  run.run_ms = run_ms;
  run.start_host = start_host;
  run.host.announce = {kInput, kStatusLights};
  static std::vector<world::Button> buttons;
  buttons = std::move(held);
  run.at_boot = [](IntercomHost&) {
    led_trace::start();
    for (world::Button b : buttons) controls::press(b);
  };
  return run;
}

// Only Ok asks for the update indication: other buttons held at power-up
// leave the light alone, with or without a host.
struct Untouched {
  const char* name;
  std::vector<world::Button> held;
  bool start_host;
};
const Untouched kUntouched[] = {
    {"BackAndStartHeld", {world::Button::Back, world::Button::StartPause}, true},
    {"BackHeldSilentHost", {world::Button::Back}, false},
};
void PrintTo(const Untouched& c, std::ostream* out) { *out << c.name; }

class StartupDfuUntouched : public testing::TestWithParam<Untouched> {};

TEST_P(StartupDfuUntouched, LeavesTheLightAlone) {
  const Untouched& c = GetParam();
  LinkRun run = dfu_run(5000, c.held, c.start_host);
  run.check = [](IntercomHost&, const std::string&, const host_link_scenario::ChipPeer&) {
    EXPECT_TRUE(led_trace::changes().size() <= 1 && led_trace::dark_at(5000))
        << "the LED changed though Ok was not held:\n" << led_trace::describe(led_trace::changes());
  };
  host_link_scenario::run_firmware(std::move(run));
}

INSTANTIATE_TEST_SUITE_P(StartupDfu, StartupDfuUntouched, testing::ValuesIn(kUntouched),
                         [](const testing::TestParamInfo<Untouched>& info) { return info.param.name; });

TEST(StartupDfu, WithoutOkTheLightIsUntouchedAndNothingFails) {
  LinkRun run = dfu_run(5000, {}, true);
  run.check = [](IntercomHost&, const std::string& log, const host_link_scenario::ChipPeer&) {
    EXPECT_TRUE(led_trace::changes().size() <= 1 && led_trace::dark_at(5000))
        << "the LED changed though Ok was not held:\n" << led_trace::describe(led_trace::changes());
    EXPECT_FALSE(logged(log, "[E]")) << log;
  };
  host_link_scenario::run_firmware(std::move(run));
}

TEST(StartupDfu, LinkUpInTimeGivesOnlyAShortBlink) {
  // The host comes 200 ms after power-up: well inside the warning, and
  // after the hook has started it (a host already there when the hook looks
  // leaves nothing to warn about).
  LinkRun run = dfu_run(5000, {world::Button::Ok}, false);
  static std::function<void(IntercomHost&)> boot = run.at_boot;
  run.at_boot = [](IntercomHost& host) {
    boot(host);
    host_link_scenario::at_ms(200, [&host] { host.start(); });
  };
  run.check = [](IntercomHost&, const std::string&, const host_link_scenario::ChipPeer&) {
    const auto& all = led_trace::changes();
    ASSERT_GE(all.size(), 2u) << "no orange blink at all:\n" << led_trace::describe(all);
    auto first_lit = std::find_if(all.begin(), all.end(), [](const auto& c) { return c.lit; });
    ASSERT_NE(first_lit, all.end());
    EXPECT_EQ(first_lit->duty, orange());
    EXPECT_LT(first_lit->time_ms, 100u) << "the warning came late";
    EXPECT_TRUE(led_trace::dark_at(500)) << "still lit long after the link came up:\n" << led_trace::describe(all);
    EXPECT_TRUE(led_trace::since(500).empty()) << led_trace::describe(all);
  };
  host_link_scenario::run_firmware(std::move(run));
}

TEST(StartupDfu, ReleasingOkEarlyEndsTheBlink) {
  LinkRun run = dfu_run(5000, {world::Button::Ok}, false);
  static std::function<void(IntercomHost&)> boot = run.at_boot;
  run.at_boot = [](IntercomHost& host) {
    boot(host);
    at_ms(1200, [] { controls::release(world::Button::Ok); });
  };
  run.check = [](IntercomHost&, const std::string&, const host_link_scenario::ChipPeer&) {
    expect_blinking(0, 1200);
    EXPECT_TRUE(led_trace::dark_at(1250)) << led_trace::describe(led_trace::changes());
    EXPECT_TRUE(led_trace::since(1250).empty()) << "the light changed after the release was handled:\n"
                                                << led_trace::describe(led_trace::changes());
  };
  host_link_scenario::run_firmware(std::move(run));
}

// The host stays silent: the link gives up after its 2 s handshake window
// and, its errors being final, never comes up in this boot. The light blinks
// orange, goes dark with the link error, and turns steady red after 3 s of
// holding Ok: update mode, until a restart brings the host link back.
TEST(StartupDfu, HeldWithASilentHostEntersUpdateMode) {
  LinkRun run = dfu_run(10000, {world::Button::Ok}, false);
  run.check = [](IntercomHost&, const std::string& log, const host_link_scenario::ChipPeer&) {
    EXPECT_TRUE(logged(log, "No presence signal from the other side"));
    expect_blinking(0, 2000);
    const auto red_from = led_trace::since(3000);
    ASSERT_FALSE(red_from.empty()) << "no red after 3 s:\n" << led_trace::describe(led_trace::changes());
    EXPECT_LE(red_from.front().time_ms, 3050u) << "red came late:\n" << led_trace::describe(led_trace::changes());
    EXPECT_EQ(red_from.front().duty, red());
    EXPECT_TRUE(red_from.front().lit);
    EXPECT_EQ(red_from.size(), 1u) << "red is not steady:\n" << led_trace::describe(red_from);
  };
  host_link_scenario::run_firmware(std::move(run));
}

}  // namespace
