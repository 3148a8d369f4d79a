// The real firmware's host link driven through the host library: handshake,
// channel announcements and traffic, and each way a host can fail the link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_link_scenario.h"
#include "vumo_host/control_string.h"

namespace {

using host_link_scenario::ChipPeer;
using host_link_scenario::LinkRun;
using host_link_scenario::logged;
using vumo_host::IntercomHost;
using vumo_host::LinkState;

constexpr uint8_t kDebug = 10;

// The time stamp (ms) of the log line holding `text`, -1 if there is none.
long logged_at(const std::string& log, const std::string& text) {
  size_t at = log.find(text);
  if (at == std::string::npos) return -1;
  size_t line = log.rfind('\n', at);
  return std::stol(log.substr(line == std::string::npos ? 0 : line + 1));
}

TEST(HostLink, HandshakeAndChannelsBothWays) {
  LinkRun run;
  run.host.announce = {kDebug};
  run.chip_sends = 2500;
  run.chip_message_size = 2500;  // one intercom_tx, cut by the chip into 1019 + 1019 + 462
  run.run_ms = 3000;
  static std::vector<size_t> host_got;
  run.on_up = [](IntercomHost& host) {
    host.on_receive(kDebug, [](std::span<const uint8_t> p) { host_got.push_back(p.size()); });
    // The chip announces Debug only after the link is up: the frames wait for it.
    EXPECT_EQ(host.send(kDebug, std::vector<uint8_t>(1500, 0x5A)),
              (vumo_host::SendResult{vumo_host::SendOutcome::Held, 2}));
  };
  run.check = [](IntercomHost& host, const std::string& log, const ChipPeer& chip) {
    EXPECT_EQ(host.state(), LinkState::Up) << "host link state: " << host.error();
    EXPECT_TRUE(host.chip_channel_ready(kDebug)) << "the chip never announced its Debug channel";
    EXPECT_TRUE(logged(log, "THIS side ready: Debug")) << "the chip did not log its announcement";
    EXPECT_TRUE(logged(log, "OTHER side ready: Debug")) << "the chip did not see the host's announcement";
    EXPECT_EQ(chip.bytes_received, 1500u) << "the host's 1500 bytes did not reach the chip";
    EXPECT_FALSE(logged(log, "Receive callback is NOT set")) << "the host sent before the chip opened the channel";
    EXPECT_EQ(chip.frames_received, 2u) << "1500 bytes should arrive as two frames";
    EXPECT_EQ(host_got, (std::vector<size_t>{1019, 1019, 462})) << "the chip's 2500 bytes arrived cut wrongly";
    EXPECT_EQ(host.counters().bad_frames, 0u);
    EXPECT_FALSE(logged(log, "Unrecoverable")) << "the chip's link failed";
  };
  host_link_scenario::run_firmware(std::move(run));
}

// Each way the host can fail the link, and what the chip's log must say.
struct Failure {
  const char* name;
  void (*configure)(LinkRun& run);
  std::vector<const char*> log_lines;
  LinkState host_state;
};

const Failure kFailures[] = {
    {"AnotherVersion",
     [](LinkRun& run) { run.host.control_string = "0badc0de"; },
     {"Handshake failure, possible version mismatch", "Failed to sync with the other side",
      "Unrecoverable error encountered"},
     LinkState::HandshakeFailed},
    {"SilentHost",
     [](LinkRun& run) {
       run.start_host = false;
       run.check_extra = [](const std::string& log) {
         long at = logged_at(log, "No presence signal from the other side");
         // The window opens when the service starts, a few ms after boot.
         EXPECT_GE(at, 2000) << "presence given up before the 2000 ms window ended";
         EXPECT_LE(at, 2100) << "presence given up long after the 2000 ms window";
       };
     },
     {"No presence signal from the other side", "Failed to sync with the other side"},
     LinkState::Idle},
    {"CorruptFrame",
     [](LinkRun& run) {
       run.on_up = [](IntercomHost& host) {
         const uint8_t data[] = {1, 2, 3};
         host.send_corrupt_frame(kDebug, data);
       };
     },
     {"Corrupt frame received", "chan : 10", "check: 0x", "Unrecoverable error encountered"},
     LinkState::Up},
    {"HostStopsDraining",
     [](LinkRun& run) {
       run.run_ms = 10000;
       run.on_up = [](IntercomHost& host) { host.stop_draining(); };
       run.check_extra = [](const std::string& log) {
         // The next frame the chip sends (at the latest its heartbeat, 5 s
         // after the last) is caught by the 1000 ms transmit guard.
         long at = logged_at(log, "Other side is not responding");
         EXPECT_GE(at, 1000) << "transmit time-out reported before 1000 ms could pass";
         EXPECT_LE(at, 6100) << "transmit time-out reported later than heartbeat period plus guard";
       };
     },
     {"Other side is not responding", "Unrecoverable error encountered"},
     LinkState::Up},
};

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

LinkRun failure_run;  // the case's own checks, reachable from the stop hook

class HostLinkFailure : public testing::TestWithParam<Failure> {};

TEST_P(HostLinkFailure, ChipLogsAndStops) {
  static Failure failure = GetParam();
  LinkRun run;
  run.run_ms = 5000;
  failure.configure(run);
  failure_run.check_extra = run.check_extra;
  run.check = [](IntercomHost& host, const std::string& log, const ChipPeer&) {
    for (const char* line : failure.log_lines) EXPECT_TRUE(logged(log, line)) << "missing in the chip's log: " << line;
    if (failure_run.check_extra) failure_run.check_extra(log);
    EXPECT_EQ(host.state(), failure.host_state) << "host side ended " << vumo_host::link_state_name(host.state())
                                                << ": " << host.error();
  };
  host_link_scenario::run_firmware(std::move(run));
}

INSTANTIATE_TEST_SUITE_P(HostLink, HostLinkFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<Failure>& info) { return info.param.name; });

TEST(HostLink, StrayBytesBeforeTheHandshakeAreSkipped) {
  LinkRun run;
  run.host.stray_bytes = {0x00, 0xFF, 0xA5, 'x', '\r', '\n'};
  run.host.announce = {kDebug};
  run.run_ms = 3000;
  run.check = [](IntercomHost& host, const std::string& log, const ChipPeer&) {
    EXPECT_EQ(host.state(), LinkState::Up) << host.error();
    EXPECT_TRUE(logged(log, "OTHER side ready: Debug")) << "frames after the stray bytes were not understood";
    EXPECT_FALSE(logged(log, "Unrecoverable")) << "stray bytes broke the link";
  };
  host_link_scenario::run_firmware(std::move(run));
}

TEST(HostLink, StaysUpForAnHourOnHeartbeats) {
  LinkRun run;
  run.run_ms = 3600 * 1000 + 2000;
  run.check = [](IntercomHost& host, const std::string& log, const ChipPeer&) {
    EXPECT_EQ(host.state(), LinkState::Up) << host.error();
    // One heartbeat each way at link-up and every 5 s after: 721 in the hour.
    EXPECT_GE(host.counters().heartbeats_in, 720u) << "the chip's heartbeats stopped";
    EXPECT_LE(host.counters().heartbeats_in, 722u) << "the chip sends heartbeats too often";
    EXPECT_GE(host.counters().heartbeats_out, 720u);
    EXPECT_FALSE(logged(log, "Unrecoverable")) << "the link failed during the hour";
  };
  host_link_scenario::run_firmware(std::move(run));
}

}  // namespace
