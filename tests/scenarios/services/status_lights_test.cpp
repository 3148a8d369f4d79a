// The status light driven by the host: each preset's sequence of PWM duty
// values over time, brightness, Off, malformed commands and a link error,
// as the LED shows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host_link_scenario.h"
#include "led_trace.h"
#include "toolbox/color.h"
#include "vumo_host/status_lights_client.h"

namespace {

using host_link_scenario::at_ms;
using host_link_scenario::LinkRun;
using host_link_scenario::logged;
using led_trace::Rgb;
using vumo_host::IntercomHost;
using vumo_host::LightColor;
using vumo_host::LightPreset;
using vumo_host::StatusLightsClient;

constexpr uint8_t kInput = static_cast<uint8_t>(vumo_host::Channel::Input);
constexpr uint8_t kStatusLights = static_cast<uint8_t>(vumo_host::Channel::StatusLights);
constexpr uint64_t kCommandAt = 1000;  // the link is long up by then

IntercomHost* g_host = nullptr;

// The brightness curve as the product promises it: gamma 1.85, 257 per step
// at full brightness, never below 4 for a lit component, at most 65535.
uint16_t brightness_value(uint8_t c, double brightness = 1.0) {
  if (c == 0) return 0;
  return static_cast<uint16_t>(std::min(c * std::pow(brightness, 1.85) * 257.0 + 4.5, 65535.0));
}
Rgb duty_of(uint8_t r, uint8_t g, uint8_t b) {
  return led_trace::duty_for(brightness_value(r), brightness_value(g), brightness_value(b));
}

// A run whose host announces the channels, records the LED and does
// `actions` at their times.
LinkRun light_run(uint64_t run_ms, std::function<void()> actions) {
  LinkRun run;
  run.run_ms = run_ms;
  run.host.announce = {kInput, kStatusLights};
  static std::function<void()> scheduled;
  scheduled = std::move(actions);
  run.at_boot = [](IntercomHost& host) {
    g_host = &host;
    led_trace::start();
    scheduled();
  };
  return run;
}

// Commands go out at their times: by then the chip has opened StatusLights.
const vumo_host::SendResult kSentInOneFrame{vumo_host::SendOutcome::Sent, 1};

void send_preset(uint64_t at, LightPreset preset, LightColor color) {
  at_ms(at, [preset, color] { EXPECT_EQ(StatusLightsClient(*g_host).run_preset(preset, color), kSentInOneFrame); });
}
void send_brightness(uint64_t at, uint8_t value) {
  at_ms(at, [value] { EXPECT_EQ(StatusLightsClient(*g_host).set_brightness(value), kSentInOneFrame); });
}
void send_raw(uint64_t at, std::vector<uint8_t> bytes) {
  at_ms(at, [bytes] { EXPECT_EQ(g_host->send(kStatusLights, bytes), kSentInOneFrame); });
}

// ---- each preset's sequence over time ----

struct PresetCase {
  const char* name;
  LightPreset preset;
  LightColor color;
  uint64_t step_ms;
  uint64_t watch_ms;                 // how long the sequence is compared
  std::vector<Rgb> (*expected)();    // the distinct duty values in order
};

std::vector<Rgb> static_expected() { return {duty_of(255, 0, 128)}; }

std::vector<Rgb> blink_expected() {
  std::vector<Rgb> out;
  for (int i = 0; i < 6; i++) out.push_back(i % 2 == 0 ? duty_of(255, 165, 0) : Rgb{0, 0, 0});
  return out;
}

// Base colour r 200, g 100, b 0: only red is at least 128, so only red moves,
// rising 1..128 then falling 127..0, then again.
std::vector<Rgb> fade_expected() {
  std::vector<Rgb> out;
  for (int t = 0; t < 256; t++) {
    const uint8_t level = static_cast<uint8_t>(t < 128 ? t + 1 : 255 - t);
    out.push_back(duty_of(level, 0, 0));
  }
  out.push_back(duty_of(1, 0, 0));  // the next cycle starts
  return out;
}

// Hue 1, 2, ... at saturation 255 and value 16, one step every 16 ms; the base
// colour plays no part. Neighbouring hues may look the same at so low a value.
std::vector<Rgb> rainbow_expected() {
  std::vector<Rgb> out;
  for (int h = 1; h <= 256 + 8; h++) {
    Color c = color_hsv_to_rgb(ColorHsv{static_cast<uint8_t>(h), 255, 16, 0});
    Rgb d = duty_of(c.r, c.g, c.b);
    if (out.empty() || !(out.back() == d)) out.push_back(d);
  }
  return out;
}

const PresetCase kPresets[] = {
    {"StaticColor", LightPreset::StaticColor, {255, 0, 128}, 1000, 3500, static_expected},
    {"Blink", LightPreset::Blink, {255, 165, 0}, 500, 2750, blink_expected},
    {"Fade", LightPreset::Fade, {200, 100, 0}, 10, 2565, fade_expected},
    {"RainbowGradient", LightPreset::RainbowGradient, {0, 0, 255}, 16, 4096 + 8 * 16 + 4, rainbow_expected},
};

void PrintTo(const PresetCase& c, std::ostream* out) { *out << c.name; }

class StatusLightsPreset : public testing::TestWithParam<PresetCase> {};

TEST_P(StatusLightsPreset, ShowsItsSequenceOnTime) {
  static PresetCase c = GetParam();
  LinkRun run = light_run(kCommandAt + c.watch_ms + 100, [] { send_preset(kCommandAt, c.preset, c.color); });
  run.check = [](IntercomHost&, const std::string& log, const host_link_scenario::ChipPeer&) {
    EXPECT_TRUE(led_trace::dark_at(kCommandAt)) << "the LED was lit before the host asked for anything";
    std::vector<led_trace::Change> shown;
    for (const auto& ch : led_trace::since(kCommandAt)) {
      if (ch.time_ms < kCommandAt + c.watch_ms) shown.push_back(ch);
    }
    ASSERT_FALSE(shown.empty()) << "the LED never changed after the command";
    EXPECT_LE(shown.front().time_ms, kCommandAt + 5) << "the first step was not shown at once";
    EXPECT_EQ(led_trace::duties(shown), c.expected()) << led_trace::describe(shown);
    // Every change falls on the preset's step grid.
    for (const auto& ch : shown) {
      EXPECT_EQ((ch.time_ms - shown.front().time_ms) % c.step_ms, 0u)
          << "a change at " << ch.time_ms << " ms is off the " << c.step_ms << " ms step grid";
    }
    EXPECT_FALSE(logged(log, "[W][StatusLights]")) << log;
  };
  host_link_scenario::run_firmware(std::move(run));
}

INSTANTIATE_TEST_SUITE_P(StatusLights, StatusLightsPreset, testing::ValuesIn(kPresets),
                         [](const testing::TestParamInfo<PresetCase>& info) { return info.param.name; });

// ---- brightness, Off, malformed commands, link errors ----

TEST(StatusLights, BrightnessZeroLeavesFourOnLitComponents) {
  LinkRun run = light_run(2500, [] {
    send_preset(kCommandAt, LightPreset::StaticColor, {255, 255, 255});
    send_brightness(1200, 0);
    send_brightness(1400, 100);
  });
  run.check = [](IntercomHost&, const std::string&, const host_link_scenario::ChipPeer&) {
    EXPECT_EQ(led_trace::at(1100).duty, led_trace::duty_for(65535, 65535, 65535));
    EXPECT_EQ(led_trace::at(1300).duty, led_trace::duty_for(4, 4, 4)) << "brightness 0 did not leave duty 4";
    EXPECT_TRUE(led_trace::at(1300).lit);
    EXPECT_EQ(led_trace::at(1500).duty, led_trace::duty_for(65535, 65535, 65535)) << "brightness 100 not restored";
  };
  host_link_scenario::run_firmware(std::move(run));
}

TEST(StatusLights, OffDarkensAndBrightnessThenChangesNothing) {
  LinkRun run = light_run(4000, [] {
    send_preset(kCommandAt, LightPreset::Blink, {0, 255, 0});
    send_preset(1700, LightPreset::Off, {});
    send_brightness(2000, 30);
  });
  run.check = [](IntercomHost&, const std::string&, const host_link_scenario::ChipPeer&) {
    EXPECT_TRUE(led_trace::at(1100).lit) << led_trace::describe(led_trace::changes());
    auto after_off = led_trace::since(1701);
    EXPECT_TRUE(led_trace::dark_at(1705)) << "Off did not darken the LED";
    EXPECT_LE(after_off.size(), 1u) << "the LED changed after Off (blink timer still running?):\n"
                                    << led_trace::describe(after_off);
  };
  host_link_scenario::run_firmware(std::move(run));
}

// Records that break the protocol are not acted on and are logged; the
// channel goes on working.
struct Malformed {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* warning;
};
const Malformed kMalformed[] = {
    {"SevenBytes", {0, 1, 0, 0, 255, 255, 0}, "Command of 7 bytes ignored, expected 6"},
    {"FiveBytes", {0, 1, 0, 0, 255}, "Command of 5 bytes ignored, expected 6"},
    {"PresetFive", {0, 5, 0, 0, 255, 255}, "Unknown preset 5, command ignored"},
    {"BrightnessAbove100", {1, 101, 0, 0, 0, 0}, "Brightness 101 above 100, command ignored"},
    {"CommandTwo", {2, 1, 0, 0, 255, 255}, "Unknown command 2 ignored"},
};

void PrintTo(const Malformed& c, std::ostream* out) { *out << c.name; }

class StatusLightsMalformed : public testing::TestWithParam<Malformed> {};

TEST_P(StatusLightsMalformed, IsNotActedOn) {
  static Malformed c = GetParam();
  LinkRun run = light_run(2000, [] {
    send_raw(kCommandAt, c.bytes);
    send_preset(1500, LightPreset::StaticColor, {0, 0, 255});  // the channel still works
  });
  run.check = [](IntercomHost&, const std::string& log, const host_link_scenario::ChipPeer&) {
    EXPECT_TRUE(led_trace::dark_at(1499)) << "acted on a malformed record:\n" << led_trace::describe(led_trace::changes());
    EXPECT_TRUE(logged(log, c.warning)) << "missing warning '" << c.warning << "' in:\n" << log;
    EXPECT_EQ(led_trace::at(1600).duty, duty_of(0, 0, 255)) << "the channel stopped working after a bad record";
  };
  host_link_scenario::run_firmware(std::move(run));
}

INSTANTIATE_TEST_SUITE_P(StatusLights, StatusLightsMalformed, testing::ValuesIn(kMalformed),
                         [](const testing::TestParamInfo<Malformed>& info) { return info.param.name; });

// Seeded random records on the channel (any size up to 12, any bytes):
// the chip never stops, the link stays up, and afterwards a valid command
// still shows exactly its colour.
TEST(StatusLights, RandomRecordsNeverBreakTheService) {
  LinkRun run = light_run(6000, [] {
    static std::mt19937 random(20261215);
    for (int i = 0; i < 400; i++) {
      std::vector<uint8_t> record(random() % 13);
      for (auto& b : record) b = static_cast<uint8_t>(random());
      if (record.size() == 6 && record[0] == 1) record[1] = static_cast<uint8_t>(101 + record[1] % 155);  // keep 100 %
      send_raw(kCommandAt + 10 * static_cast<uint64_t>(i), record);
    }
    send_preset(5200, LightPreset::StaticColor, {10, 200, 30});
  });
  run.check = [](IntercomHost& host, const std::string& log, const host_link_scenario::ChipPeer&) {
    EXPECT_EQ(host.state(), vumo_host::LinkState::Up) << host.error();
    EXPECT_FALSE(logged(log, "Unrecoverable")) << log;
    EXPECT_EQ(led_trace::at(5300).duty, duty_of(10, 200, 30)) << led_trace::describe(led_trace::since(5100));
  };
  host_link_scenario::run_firmware(std::move(run));
}

TEST(StatusLights, LinkErrorDarkensTheLight) {
  LinkRun run = light_run(3000, [] {
    send_preset(kCommandAt, LightPreset::Fade, {255, 255, 255});
    at_ms(1500, [] {
      const uint8_t data[] = {1, 2, 3};
      g_host->send_corrupt_frame(kStatusLights, data);
    });
  });
  run.check = [](IntercomHost&, const std::string& log, const host_link_scenario::ChipPeer&) {
    EXPECT_TRUE(led_trace::at(1400).lit);
    EXPECT_TRUE(logged(log, "Corrupt frame received"));
    auto after = led_trace::since(1520);
    EXPECT_TRUE(led_trace::dark_at(1520)) << "the light still shows after the link failed:\n"
                                          << led_trace::describe(led_trace::since(1490));
    EXPECT_TRUE(after.empty()) << "the fade went on after the link failed:\n" << led_trace::describe(after);
  };
  host_link_scenario::run_firmware(std::move(run));
}

}  // namespace
