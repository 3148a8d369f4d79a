// The SDK's command path on the simulated core, in host time: a firmware
// thread asks the NWP for its firmware version (the shortest command),
// reads 1,024 bytes of common flash, and, joined to an open network of the
// air, sends 1,514-byte frames onto it, back to back.
//
// The SDK keeps its kernel objects for the program's lifetime, so the
// whole program is one run of the kernel: each benchmark runs a fixed
// number of iterations inside the one firmware thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "FreeRTOS.h"
#include "nwp/nwp.h"
#include "quor/core/thread.h"
#include "quor/quor.h"
#include "rtos_sim.h"
#include "sl_si91x_driver.h"
#include "sl_wifi.h"
#include "task.h"
#include "world/air.h"

namespace {

constexpr uint64_t kIterations = 20000;

struct Measured {
  double wall_seconds_per_command[3];
  double simulated_us_per_command[3];
};
Measured g_measured;

template <typename Fn>
void measure(int which, Fn command) {
  auto start = std::chrono::steady_clock::now();
  uint64_t start_cycles = rtos_sim::now_cycles();
  for (uint64_t i = 0; i < kIterations; i++) command();
  std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  g_measured.wall_seconds_per_command[which] = wall.count() / kIterations;
  g_measured.simulated_us_per_command[which] =
      static_cast<double>(rtos_sim::ns_from_cycles(rtos_sim::now_cycles() - start_cycles)) / 1000.0 / kIterations;
}

int32_t body(void*) {
  sl_wifi_device_configuration_t config{};
  if (sl_wifi_init(&config, nullptr, nullptr) != SL_STATUS_OK) std::abort();
  measure(0, [] {
    sl_wifi_firmware_version_t version;
    if (sl_wifi_get_firmware_version(&version) != SL_STATUS_OK) std::abort();
  });
  measure(1, [] {
    static uint8_t buffer[1024];
    if (sl_si91x_command_to_read_common_flash(0, sizeof buffer, buffer) != SL_STATUS_OK) std::abort();
  });
  sl_wifi_client_configuration_t open{};
  open.ssid = {{'B', 'e', 'n', 'c', 'h'}, 5};
  if (sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &open, 120000) != SL_STATUS_OK) std::abort();
  measure(2, [] {
    static uint8_t frame[1514] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0, 1, 0x08, 0x00};
    if (sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame, sizeof frame) != SL_STATUS_OK) std::abort();
  });
  vTaskEndScheduler();
  return 0;
}

void run_once() {
  static bool done = false;
  if (done) return;
  done = true;
  rtos_sim::reset();
  rtos_sim::set_firmware_startup(true);
  quor_init();
  nwp_sim::nwp().chip_power_on();
  world::AccessPointConfig bench;
  bench.ssid = "Bench";
  bench.security = 0;
  world::air().add(bench)->lan().on_frame([](const world::Lan::Frame&) {});  // frames go nowhere
  QuorThread* reaper = quor_thread_alloc_ex("Init", 2048, [](void*) -> int32_t { quor_thread_scrub(); }, nullptr);
  quor_thread_start(reaper);
  quor_thread_start(quor_thread_alloc_ex("bench", 8192, body, nullptr));
  rtos_sim::set_time_limit(0);
  vTaskStartScheduler();
  rtos_sim::set_firmware_startup(false);
}

void report(benchmark::State& state, int which) {
  run_once();
  for (auto _ : state) state.SetIterationTime(g_measured.wall_seconds_per_command[which]);
  state.counters["simulated_us"] = g_measured.simulated_us_per_command[which];
}

void BM_FirmwareVersionQuery(benchmark::State& state) { report(state, 0); }
void BM_CommonFlashRead1024(benchmark::State& state) { report(state, 1); }
void BM_WifiFrameSend1514(benchmark::State& state) { report(state, 2); }

}  // namespace

BENCHMARK(BM_FirmwareVersionQuery)->UseManualTime()->Iterations(1);
BENCHMARK(BM_CommonFlashRead1024)->UseManualTime()->Iterations(1);
BENCHMARK(BM_WifiFrameSend1514)->UseManualTime()->Iterations(1);
BENCHMARK_MAIN();
