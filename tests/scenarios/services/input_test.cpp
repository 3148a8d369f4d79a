// The controls as the host sees them: debounced button and switch events,
// encoder steps, and what is held at power-up, through the world and the
// host library.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host_link_scenario.h"
#include "vumo_host/input_client.h"
#include "world/controls.h"

namespace {

using host_link_scenario::at_ms;
using host_link_scenario::LinkRun;
using host_link_scenario::logged;
using vumo_host::IntercomHost;
namespace controls = world::controls;

constexpr uint8_t kInput = static_cast<uint8_t>(vumo_host::Channel::Input);
constexpr uint8_t kStatusLights = static_cast<uint8_t>(vumo_host::Channel::StatusLights);

struct Arrival {
  uint64_t time_ms;
  std::string event;
  vumo_host::InputEvent decoded;
};
std::vector<Arrival> g_events;
std::unique_ptr<vumo_host::InputClient> g_client;

std::string describe(const std::vector<Arrival>& events) {
  std::string s;
  for (const auto& e : events) s += std::to_string(e.time_ms) + " ms: " + e.event + "\n";
  return s;
}

std::vector<std::string> names(const std::vector<Arrival>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.event);
  return out;
}

// The events that arrived from `from` ms on, and before `to` ms.
std::vector<Arrival> since(uint64_t from, uint64_t to = UINT64_MAX) {
  std::vector<Arrival> out;
  for (const auto& e : g_events) {
    if (e.time_ms >= from && e.time_ms < to) out.push_back(e);
  }
  return out;
}

// The host opens the Input channel, decodes every record and notes when it
// arrived; `world` sets up the controls and schedules what the user does.
LinkRun input_run(uint64_t run_ms, std::function<void()> world) {
  LinkRun run;
  run.run_ms = run_ms;
  run.host.announce = {kInput, kStatusLights};
  static std::function<void()> scheduled;
  scheduled = std::move(world);
  run.at_boot = [](IntercomHost& host) {
    g_client = std::make_unique<vumo_host::InputClient>(
        host,
        [](const vumo_host::InputEvent& e) { g_events.push_back({host_link_scenario::now_ms(), vumo_host::describe(e), e}); },
        [](std::span<const uint8_t>) { ADD_FAILURE() << "the chip sent an input record that does not decode"; });
    scheduled();
  };
  return run;
}

using Check = std::function<void(const std::string& log)>;
void run(LinkRun r, Check check) {
  static Check checker;
  checker = std::move(check);
  r.check = [](IntercomHost& host, const std::string& log, const host_link_scenario::ChipPeer&) {
    EXPECT_EQ(host.state(), vumo_host::LinkState::Up) << host.error();
    checker(log);
  };
  host_link_scenario::run_firmware(std::move(r));
}

TEST(Input, ButtonPressAndReleaseAfterDebounce) {
  run(input_run(3000,
                [] {
                  at_ms(1000, [] { controls::press(world::Button::Ok); });
                  at_ms(1500, [] { controls::release(world::Button::Ok); });
                }),
      [](const std::string&) {
        auto events = since(1000);
        ASSERT_EQ(names(events), (std::vector<std::string>{"button Ok press", "button Ok release"})) << describe(events);
        // Eleven 2 ms passes of the debounce timer, then the frame on the wire.
        EXPECT_GE(events[0].time_ms, 1000u + 20) << "press reported before the line settled";
        EXPECT_LE(events[0].time_ms, 1000u + 26) << "press reported late";
        EXPECT_GE(events[1].time_ms, 1500u + 20) << "release reported before the line settled";
        EXPECT_LE(events[1].time_ms, 1500u + 26) << "release reported late";
      });
}

TEST(Input, BounceThatReturnsEarlyGivesNothing) {
  run(input_run(3000,
                [] {
                  // Closed for 10 ms only (five debounce passes), twice.
                  at_ms(1000, [] { controls::press(world::Button::Back); });
                  at_ms(1010, [] { controls::release(world::Button::Back); });
                  at_ms(1030, [] { controls::press(world::Button::Back); });
                  at_ms(1040, [] { controls::release(world::Button::Back); });
                  // A real press later is still seen: the counter came back to rest.
                  at_ms(2000, [] { controls::press(world::Button::Back); });
                }),
      [](const std::string&) {
        auto events = since(1000);
        EXPECT_EQ(names(events), std::vector<std::string>{"button Back press"}) << describe(events);
        if (!events.empty()) {
          EXPECT_GE(events[0].time_ms, 2020u) << describe(events);
        }
      });
}

TEST(Input, SwitchStatusToAppsGivesOneEvent) {
  run(input_run(3000,
                [] {
                  at_ms(1000, [] { controls::set_switch(world::SwitchPosition::Status); });
                  at_ms(1500, [] { controls::set_switch(world::SwitchPosition::Apps); });
                }),
      [](const std::string&) {
        EXPECT_EQ(names(since(1000, 1500)), std::vector<std::string>{"switch Status"}) << describe(since(1000));
        EXPECT_EQ(names(since(1500)), std::vector<std::string>{"switch Apps"})
            << "leaving Status must say nothing, arriving at Apps once:\n"
            << describe(since(1500));
      });
}

TEST(Input, HeldAtPowerUpReachesTheHostTwice) {
  run(input_run(2000, [] { controls::press(world::Button::Ok); }),
      [](const std::string&) {
        // Each line active at start (Ok held, the switch at Off) is reported
        // when the pins are first read and again once the channel is open;
        // all four wait in the queue until the link is up.
        EXPECT_EQ(names(g_events),
                  (std::vector<std::string>{"button Ok press", "switch Off", "button Ok press", "switch Off"}))
            << describe(g_events);
      });
}

TEST(Input, TwoButtonsTogether) {
  run(input_run(3000,
                [] {
                  at_ms(1000, [] {
                    controls::press(world::Button::Ok);
                    controls::press(world::Button::Back);
                  });
                  at_ms(1500, [] { controls::release(world::Button::Back); });
                }),
      [](const std::string&) {
        EXPECT_EQ(names(since(1000)),
                  (std::vector<std::string>{"button Ok press", "button Back press", "button Back release"}))
            << describe(since(1000));
      });
}

// A line that has settled waits while a line before it in the table is still
// moving: Back (pressed first) is reported in the same pass as Ok, after it.
TEST(Input, SettledLineWaitsForAnEarlierLineStillMoving) {
  run(input_run(3000,
                [] {
                  at_ms(1000, [] { controls::press(world::Button::Back); });
                  at_ms(1008, [] { controls::press(world::Button::Ok); });
                }),
      [](const std::string&) {
        auto events = since(1000);
        ASSERT_EQ(names(events), (std::vector<std::string>{"button Ok press", "button Back press"})) << describe(events);
        EXPECT_GE(events[1].time_ms, 1008u + 20) << "Back was reported before Ok had settled";
      });
}

// Encoder turns: each report is a signed step count; the reports add up to
// the turn, clockwise positive.
struct Turn {
  const char* name;
  int32_t steps;
  uint32_t step_us;
};
const Turn kTurns[] = {
    {"ClockwiseSlow", 3, 40000},
    {"CounterClockwiseSlow", -4, 40000},
    {"ClockwiseFast", 25, 2000},
    {"CounterClockwiseFast", -25, 2000},
};
void PrintTo(const Turn& t, std::ostream* out) { *out << t.name; }

class InputEncoder : public testing::TestWithParam<Turn> {};

TEST_P(InputEncoder, TurnsGiveSignedDeltas) {
  static Turn t = GetParam();
  LinkRun r = input_run(3000, [] { at_ms(1000, [] { controls::turn_encoder(t.steps, t.step_us); }); });
  run(std::move(r), [](const std::string&) {
    std::vector<int> deltas;
    for (const auto& a : since(1000)) {
      EXPECT_EQ(a.decoded.device, vumo_host::InputDevice::Encoder) << describe(g_events);
      deltas.push_back(a.decoded.delta);
    }
    ASSERT_FALSE(deltas.empty()) << "no encoder event reached the host";
    int sum = 0;
    for (int d : deltas) {
      EXPECT_EQ(d > 0, t.steps > 0) << "a report against the direction of the turn: " << describe(g_events);
      sum += d;
    }
    EXPECT_EQ(sum, t.steps) << describe(g_events);
    if (t.step_us >= 20000) {
      EXPECT_EQ(deltas.size(), static_cast<size_t>(std::abs(t.steps))) << "slow detents one by one";
    }
    if (t.step_us <= 2000) {
      EXPECT_LT(deltas.size(), static_cast<size_t>(std::abs(t.steps))) << "fast turns add up";
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Input, InputEncoder, testing::ValuesIn(kTurns),
                         [](const testing::TestParamInfo<Turn>& info) { return info.param.name; });

}  // namespace
