// The command line over the host link with the real firmware, in simulated
// time: a key's echo round trip (the host sends one Data byte, the chip's
// echo arrives) and `log` streaming throughput (the chip's log lines to the
// host while the host makes the chip log: one refused message a
// millisecond, each logged as a warning). Each run boots the firmware in a
// child process of its own.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli_scenario.h"

namespace {

using cli_scenario::CliRun;
using cli_scenario::kPrompt;
using cli_scenario::seen;
using cli_scenario::type;

constexpr int kKeys = 200;
constexpr uint64_t kLogMessages = 1000;  // offered one a millisecond
// Each line also goes to the log port (230400 baud, about 4 ms a line), which
// sets the pace: the flood lasts about 4.2 s.
constexpr uint64_t kFloodMs = 6000;
// The channel's capacity chip to host: 63 bytes in each 1024-byte frame at
// 11.25 Mbaud, 10 bits a byte.
constexpr double kChannelBytesPerSecond = 11250000.0 / 10.0 / 1024.0 * 63.0;

[[noreturn]] void echo_round_trip() {
  CliRun run;
  run.run_ms = 8000;
  run.steps.push_back(cli_scenario::open_session());
  for (int i = 0; i < kKeys; i++) run.steps.push_back(type("x", "x", 1));
  run.check = [](const std::string&) {
    std::vector<uint64_t> rtt;
    for (size_t i = 1; i < seen().step_done_us.size(); i++) {
      rtt.push_back(seen().step_done_us[i] - seen().step_start_us[i]);
    }
    std::sort(rtt.begin(), rtt.end());
    if (rtt.empty()) {
      std::printf("echo          no key came back\n");
      return;
    }
    std::printf("echo          %zu keys: round trip min %.3f ms, median %.3f ms, max %.3f ms simulated\n", rtt.size(),
                rtt.front() / 1000.0, rtt[rtt.size() / 2] / 1000.0, rtt.back() / 1000.0);
    std::fflush(stdout);
  };
  cli_scenario::run(std::move(run));
}

void send_refused(uint64_t left) {
  if (left == 0) return;
  const uint8_t refused[] = {0xC0};
  cli_scenario::host()->send(static_cast<uint8_t>(vumo_host::Channel::Cli), refused);
  host_link_scenario::at_ms(host_link_scenario::now_ms() + 1, [left] { send_refused(left - 1); });
}

[[noreturn]] void log_throughput() {
  CliRun run;
  run.run_ms = 4000 + kFloodMs;
  run.steps = {cli_scenario::open_session(), type("log\r", "Press CTRL+C to stop...\r\n")};
  cli_scenario::Step flood;
  flood.act = [](vumo_host::CliClient&) { send_refused(kLogMessages); };
  run.steps.push_back(flood);
  run.steps.push_back(cli_scenario::pause(kFloodMs));
  run.steps.push_back(type("\x03", kPrompt));
  run.check = [](const std::string& log) {
    // From the first Data message of the flood's step to the last before Ctrl+C.
    const uint64_t from = seen().step_start_us.at(2), to = seen().step_start_us.at(4);
    uint64_t first = 0, last = 0, bytes = 0, messages = 0;
    for (size_t i = 0; i < seen().data_us.size(); i++) {
      const uint64_t t = seen().data_us[i];
      if (t < from || t > to) continue;
      if (messages++ == 0) {
        first = t;
      } else {
        bytes += seen().data_sizes[i];
      }
      last = t;
    }
    size_t lines = 0;
    for (size_t at = log.find("ignored: message type 3"); at != std::string::npos;
         at = log.find("ignored: message type 3", at + 1)) {
      lines++;
    }
    if (messages < 2 || last <= first) {
      std::printf("log           no stream arrived\n");
      return;
    }
    const double seconds = (last - first) / 1e6;
    std::printf(
        "log           %llu bytes in %llu messages over %.3f s simulated: %.0f bytes/s (%.1f %% of channel Cli's "
        "%.0f bytes/s to the host); %zu lines on the log port\n",
        static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(messages), seconds, bytes / seconds,
        100.0 * bytes / seconds / kChannelBytesPerSecond, kChannelBytesPerSecond, lines);
    std::fflush(stdout);
  };
  cli_scenario::run(std::move(run));
}

}  // namespace

int main() {
  int failures = 0;
  for (void (*run)() : {echo_round_trip, log_throughput}) {
    pid_t child = fork();
    if (child == 0) run();
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "cli_bench: a run failed (status %d)\n", status);
      failures++;
    }
  }
  return failures ? 1 : 0;
}
