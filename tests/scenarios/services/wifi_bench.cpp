// The Wi-Fi tunnel with the real firmware: Ethernet frames per second and
// Mbit/s of simulated time from the host through the chip to the network
// behind the access point, and back, against what the host link can carry
// (11.25 Mbaud, 10 bits a byte, 1019 payload bytes in a 1024-byte frame);
// the simulator's wall-clock speed meanwhile; and how long a join takes.
// Each run boots the firmware in a child process of its own.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <array>
#include <memory>
#include <vector>

#include "host_link_scenario.h"
#include "rtos_sim.h"
#include "vumo_host/frame.h"
#include "vumo_host/wifi_client.h"
#include "world/air.h"

namespace {

using host_link_scenario::LinkRun;
using vumo_host::IntercomHost;

constexpr uint64_t kFrames = 2000;
constexpr uint8_t kControl = static_cast<uint8_t>(vumo_host::Channel::WifiControl);
constexpr uint8_t kData = static_cast<uint8_t>(vumo_host::Channel::WifiData);
constexpr double kLinkFramesPerSecond = 11250000.0 / 10.0 / 1024.0;
constexpr double kLinkPayloadMbits = kLinkFramesPerSecond * 1019 * 8 / 1e6;

const uint8_t kPeer[6] = {0x02, 0, 0, 0, 0, 0x99};

struct Arrivals {
  uint64_t frames = 0, bytes = 0;
  uint64_t first_us = 0, last_us = 0;
  std::chrono::steady_clock::time_point first_wall, last_wall;
  double first_cpu_s = 0, last_cpu_s = 0;
  void note(size_t size) {
    const auto wall = std::chrono::steady_clock::now();
    const double cpu = host_link_scenario::process_cpu_seconds();
    if (frames++ == 0) {
      first_us = host_link_scenario::now_us();
      first_wall = wall;
      first_cpu_s = cpu;
    } else {
      bytes += size;  // the first frame starts the clock
    }
    last_us = host_link_scenario::now_us();
    last_wall = wall;
    last_cpu_s = cpu;
  }
  void report(const char* direction, double link_frames_per_frame) const {
    if (frames < 2 || last_us <= first_us) {
      std::printf("%-13s only %llu frames arrived: no rate\n", direction, static_cast<unsigned long long>(frames));
      return;
    }
    const double sim_s = static_cast<double>(last_us - first_us) / 1e6;
    const double fps = static_cast<double>(frames - 1) / sim_s;
    const double mbits = static_cast<double>(bytes) * 8 / sim_s / 1e6;
    const double wall_s = std::chrono::duration<double>(last_wall - first_wall).count();
    std::printf(
        "%-13s %5llu frames  %7.1f frames/s  %5.2f Mbit/s simulated  %5.1f %% of the link's %.2f Mbit/s"
        "  simulator %.3f x real time (%.3f x per processor second)\n",
        direction, static_cast<unsigned long long>(frames), fps, mbits,
        100.0 * fps * link_frames_per_frame / kLinkFramesPerSecond, kLinkPayloadMbits, sim_s / wall_s,
        sim_s / (last_cpu_s - first_cpu_s));
    std::fflush(stdout);
  }
};

Arrivals g_arrivals;
world::AccessPoint* g_ap = nullptr;
std::unique_ptr<vumo_host::WifiControlClient> g_wifi;
std::unique_ptr<vumo_host::WifiDataClient> g_data;
uint64_t g_join_sent_us = 0, g_joined_us = 0;

// An IPv4 frame of `size` bytes (its IP length set) from `src` to `dst`.
std::vector<uint8_t> ipv4_frame(const uint8_t* dst, const uint8_t* src, size_t size) {
  std::vector<uint8_t> f(size, 0x5A);
  std::copy(dst, dst + 6, f.begin());
  std::copy(src, src + 6, f.begin() + 6);
  f[12] = 0x08;
  f[13] = 0x00;
  f[14] = 0x45;
  f[16] = static_cast<uint8_t>((size - 14) >> 8);
  f[17] = static_cast<uint8_t>(size - 14);
  return f;
}

// Boots, joins "Bench", and calls `joined` once the join is answered.
LinkRun joined_run(uint64_t run_ms, void (*joined)(IntercomHost& host)) {
  LinkRun run;
  run.run_ms = run_ms;
  run.host.announce = {kControl, kData};
  static void (*on_joined)(IntercomHost&) = nullptr;
  on_joined = joined;
  run.at_boot = [](IntercomHost& host) {
    world::AccessPointConfig config;
    config.ssid = "Bench";
    config.passphrase = "benchmark";
    g_ap = world::air().add(config);
    g_wifi = std::make_unique<vumo_host::WifiControlClient>(host, [&host](const vumo_host::WifiResponse& r) {
      if (r.type != vumo_host::WifiRequestType::Connect) return;
      if (r.status != vumo_host::WifiStatus::Ok) {
        ADD_FAILURE() << "the join failed: " << describe(r);
        return;
      }
      g_joined_us = host_link_scenario::now_us();
      on_joined(host);
    });
  };
  run.on_up = [](IntercomHost&) {
    g_join_sent_us = host_link_scenario::now_us();
    g_wifi->connect("Bench", "benchmark", vumo_host::WifiSecurityMode::Wpa2);
  };
  return run;
}

[[noreturn]] void host_to_lan() {
  LinkRun run = joined_run(15000 + kFrames * 2, [](IntercomHost& host) {
    g_ap->lan().on_frame([](const world::Lan::Frame& f) {
      if (f.size() == 1019) g_arrivals.note(f.size());
    });
    g_data = std::make_unique<vumo_host::WifiDataClient>(host, nullptr);
    // All queued at once; the link paces them as the chip's RTS allows.
    const auto frame = ipv4_frame(kPeer, kPeer, 1019);
    for (uint64_t i = 0; i < kFrames; i++) g_data->send(frame);
  });
  run.check = [](IntercomHost&, const std::string&, const host_link_scenario::ChipPeer&) {
    g_arrivals.report("host -> LAN", 1.0);
  };
  host_link_scenario::run_firmware(std::move(run));
}

// Frames the LAN keeps in flight toward the host.
constexpr uint64_t kWindow = 4;
uint64_t g_injected = 0;
const uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

void inject_next() {
  if (g_injected >= kFrames) return;
  g_injected++;
  g_ap->lan().inject(ipv4_frame(kBroadcast, kPeer, 1514));
}

[[noreturn]] void lan_to_host() {
  LinkRun run = joined_run(15000 + kFrames * 4, [](IntercomHost& host) {
    g_data = std::make_unique<vumo_host::WifiDataClient>(host, [](std::span<const uint8_t> f) {
      if (f.size() != 1514) return;
      g_arrivals.note(f.size());
      inject_next();
    });
    for (uint64_t i = 0; i < kWindow; i++) inject_next();
  });
  run.check = [](IntercomHost&, const std::string&, const host_link_scenario::ChipPeer&) {
    g_arrivals.report("LAN -> host", 2.0);  // a 1514-byte frame crosses as 1019 + 495
  };
  host_link_scenario::run_firmware(std::move(run));
}

[[noreturn]] void join_time() {
  LinkRun run = joined_run(10000, [](IntercomHost&) {});
  run.check = [](IntercomHost&, const std::string&, const host_link_scenario::ChipPeer&) {
    std::printf("join          %.1f ms simulated from the Connect request to its answer (WPA2, IPv6 address included)\n",
                static_cast<double>(g_joined_us - g_join_sent_us) / 1000.0);
    std::fflush(stdout);
  };
  host_link_scenario::run_firmware(std::move(run));
}

}  // namespace

int main() {
  int failures = 0;
  for (void (*run)() : {host_to_lan, lan_to_host, join_time}) {
    pid_t child = fork();
    if (child == 0) run();
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "wifi_bench: a run failed (status %d)\n", status);
      failures++;
    }
  }
  return failures ? 1 : 0;
}
