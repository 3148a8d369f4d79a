// The device through resets and power cycles: the firmware boots again with
// its memory as a reset leaves it, the host link comes back up through the
// host library's new handshake, and traffic flows again.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "device/device.h"
#include "host_link_scenario.h"
#include "quor_hal/cortex.h"
#include "rtos_sim.h"
#include "timers.h"

namespace {

using host_link_scenario::ChipPeer;
using host_link_scenario::LinkRun;
using vumo_host::IntercomHost;
using vumo_host::LinkState;

constexpr uint8_t kDebug = 10;

size_t count_of(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
  return n;
}

void at_ms(uint64_t ms, std::function<void()> fn) {
  rtos_sim::HostScope host;
  rtos_sim::schedule_event(ms * rtos_sim::kCyclesPerTick, std::move(fn));
}

// How the chip goes down in each case, and how many starts the log shows.
struct Restart {
  const char* name;
  void (*at_1500_ms)();
};

const Restart kRestarts[] = {
    {"the firmware asks for a system reset",
     [] {
       // From firmware: the kernel's timer task runs the request (handed
       // over as a peripheral's interrupt would).
       BaseType_t woken = pdFALSE;
       xTimerPendFunctionCallFromISR([](void*, uint32_t) { quor_hal_cortex_system_reset(); }, nullptr, 0, &woken);
     }},
    {"the reset control", [] { device::reset(); }},
    {"a power cycle",
     [] {
       device::power_off();
       at_ms(1800, [] { device::power_on(); });
     }},
};

void PrintTo(const Restart& restart, std::ostream* os) { *os << restart.name; }

class Reboot : public testing::TestWithParam<Restart> {};

TEST_P(Reboot, TheLinkComesBackAndCarriesTrafficAgain) {
  static const Restart restart = GetParam();
  LinkRun run;
  run.host.announce = {kDebug};
  run.run_ms = 6000;
  static std::vector<LinkState> states;
  static uint64_t boots_seen = 0;
  run.on_state = [](LinkState state) { states.push_back(state); };
  run.at_boot = [](IntercomHost&) {
    at_ms(1500, restart.at_1500_ms);
    // After the restart, the host sends once the chip has opened Debug again.
    at_ms(4000, [] { boots_seen = device::boots(); });
  };
  run.on_up = [](IntercomHost& host) {
    std::vector<uint8_t> message(100, static_cast<uint8_t>(device::boots()));
    host.send(kDebug, message);
  };
  run.check = [](IntercomHost& host, const std::string& log, const ChipPeer& chip) {
    EXPECT_EQ(boots_seen, 2u) << "the firmware should have started twice";
    EXPECT_EQ(count_of(log, "Startup complete"), 2u) << "each start should reach the end of start-up";
    EXPECT_EQ(host.state(), LinkState::Up) << host.error();
    EXPECT_EQ(host.counters().chip_restarts, 1u);
    EXPECT_EQ(host.counters().bad_frames, 0u);
    EXPECT_TRUE(host.chip_channel_ready(kDebug)) << "the restarted chip never announced Debug";
    EXPECT_EQ(chip.bytes_received, 200u) << "one message per start should have reached the chip";
    std::vector<LinkState> expected{LinkState::Handshaking, LinkState::Up, LinkState::Handshaking, LinkState::Up};
    EXPECT_EQ(states, expected);
  };
  host_link_scenario::run_firmware(std::move(run));
}

INSTANTIATE_TEST_SUITE_P(Device, Reboot, testing::ValuesIn(kRestarts),
                         [](const testing::TestParamInfo<Restart>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; c++) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
