// Host link throughput with the real firmware: frames per second through the
// Debug channel, chip to host and host to chip, in simulated time, against
// the wire's limit (11.25 Mbaud, 10 bits a byte, 1024 bytes a frame), and
// how fast the simulator runs on the wall clock under that load. Each
// direction boots the firmware in a child process of its own (a firmware run
// ends its process).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host_link_scenario.h"
#include "rtos_sim.h"

namespace {

using host_link_scenario::ChipPeer;
using host_link_scenario::LinkRun;
using vumo_host::IntercomHost;

constexpr uint64_t kFrames = 2000;
constexpr uint8_t kDebug = 10;
constexpr double kWireFramesPerSecond = 11250000.0 / 10.0 / 1024.0;

struct Timing {
  uint64_t frames = 0;
  uint64_t first_us = 0, last_us = 0;
  std::chrono::steady_clock::time_point first_wall, last_wall;
  double first_cpu_s = 0, last_cpu_s = 0;
};
Timing g_host_rx;

uint64_t sim_us() { return rtos_sim::now_cycles() / (rtos_sim::kCyclesPerSecond / 1000000); }

void report(const char* direction, uint64_t frames, uint64_t first_us, uint64_t last_us, double wall_s,
            double cpu_s) {
  if (frames < 2 || last_us <= first_us) {
    std::printf("%-13s only %llu frames arrived: no rate\n", direction, static_cast<unsigned long long>(frames));
    return;
  }
  double sim_s = static_cast<double>(last_us - first_us) / 1e6;
  double fps = static_cast<double>(frames - 1) / sim_s;
  std::printf(
      "%-13s %6llu frames  %8.1f frames/s simulated  %5.1f %% of the wire's %.1f  simulator %.3f x real time"
      " (%.3f x per processor second)\n",
      direction, static_cast<unsigned long long>(frames), fps, 100.0 * fps / kWireFramesPerSecond, kWireFramesPerSecond,
      sim_s / wall_s, sim_s / cpu_s);
  std::fflush(stdout);
}

[[noreturn]] void chip_to_host() {
  LinkRun run;
  run.host.announce = {kDebug};
  run.chip_sends = kFrames * 1019;
  run.chip_message_size = 1019;
  run.run_ms = 2000 + kFrames * 2;
  run.on_up = [](IntercomHost& host) {
    host.on_receive(kDebug, [](std::span<const uint8_t>) {
      auto now = std::chrono::steady_clock::now();
      double cpu_s = host_link_scenario::process_cpu_seconds();
      if (g_host_rx.frames++ == 0) {
        g_host_rx.first_us = sim_us();
        g_host_rx.first_wall = now;
        g_host_rx.first_cpu_s = cpu_s;
      }
      g_host_rx.last_us = sim_us();
      g_host_rx.last_wall = now;
      g_host_rx.last_cpu_s = cpu_s;
    });
  };
  run.check = [](IntercomHost&, const std::string&, const ChipPeer&) {
    report("chip -> host", g_host_rx.frames, g_host_rx.first_us, g_host_rx.last_us,
           std::chrono::duration<double>(g_host_rx.last_wall - g_host_rx.first_wall).count(),
           g_host_rx.last_cpu_s - g_host_rx.first_cpu_s);
  };
  host_link_scenario::run_firmware(std::move(run));
}

[[noreturn]] void host_to_chip() {
  LinkRun run;
  run.host.announce = {kDebug};
  run.run_ms = 2000 + kFrames * 2;
  run.on_up = [](IntercomHost& host) {
    // Queued at once when the chip opens Debug (more than the host holds for
    // a channel not yet open); the wire paces them as the chip's RTS allows.
    host.on_chip_channel_ready([&host](uint8_t channel) {
      if (channel != kDebug) return;
      std::vector<uint8_t> message(kFrames * 1019, 0x3C);
      const vumo_host::SendResult sent = host.send(kDebug, message);
      if (sent.outcome != vumo_host::SendOutcome::Sent) {
        ADD_FAILURE() << "the host did not send the load: " << vumo_host::send_outcome_name(sent.outcome);
      }
    });
  };
  run.check = [](IntercomHost&, const std::string&, const ChipPeer& chip) {
    report("host -> chip", chip.frames_received, chip.first_rx_us, chip.last_rx_us,
           std::chrono::duration<double>(chip.last_rx_wall - chip.first_rx_wall).count(),
           chip.last_rx_cpu_s - chip.first_rx_cpu_s);
  };
  host_link_scenario::run_firmware(std::move(run));
}

}  // namespace

int main() {
  int failures = 0;
  for (void (*direction)() : {chip_to_host, host_to_chip}) {
    pid_t child = fork();
    if (child == 0) direction();
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "host_link_bench: a run failed (status %d)\n", status);
      failures++;
    }
  }
  return failures ? 1 : 0;
}
