// What the store costs: writes, reads and repacks of the firmware's store
// through the flash controller on the simulated chip (simulated flash time
// and wall time), and the same on the NOR array directly (the library's own
// wall cost, no controller, no simulated time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "FreeRTOS.h"
#include "chip/flash.h"
#include "model/flash_model.h"
#include "nor_flash_hal.h"
#include "nvm3.h"
#include "quor/core/log.h"
#include "quor/core/thread.h"
#include "quor/quor.h"
#include "firmware_thread.h"
#include "rtos_sim.h"
#include "task.h"

namespace {

constexpr size_t kBond = 118;  // the BLE bond record
constexpr uint32_t kKeys = 8;

struct Figures {
  uint64_t sim_cycles = 0;  // simulated time inside the measured calls
  double wall_seconds = 0;  // wall time inside the measured calls
  uint64_t erases = 0;
};

// Runs `body` as a firmware thread on a fresh kernel, in virtual time.
void on_chip(std::function<void()> body) { runtime_test::run_as_firmware_thread(std::move(body), 16384); }

// Times one call on both clocks.
template <typename Fn>
void timed(Figures& f, Fn&& fn) {
  const uint64_t sim = rtos_sim::now_cycles();
  const auto wall = std::chrono::steady_clock::now();
  fn();
  f.wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  f.sim_cycles += rtos_sim::now_cycles() - sim;
}

void report(benchmark::State& state, const Figures& f, const char* what) {
  const double n = static_cast<double>(state.iterations());
  const double sim_seconds = static_cast<double>(f.sim_cycles) / rtos_sim::kCyclesPerSecond;
  if (f.sim_cycles > 0) {
    state.counters["per_sim_s"] = n / sim_seconds;
    state.counters["sim_us_each"] = sim_seconds * 1e6 / n;
  }
  state.counters["wall_us_each"] = f.wall_seconds * 1e6 / n;
  state.counters["erases"] = static_cast<double>(f.erases);
  state.SetLabel(what);
}

// Runs `body` on the chip with the firmware's store opened on a blank area
// and a bond record at hand; counts the erases it makes.
void with_default_store(Figures& f, const std::function<void(std::vector<uint8_t>& bond)>& body) {
  on_chip([&] {
    std::vector<uint8_t> blank(NVM3_DEFAULT_AREA_SIZE, 0xFF);
    chip_sim::app_flash().force_bytes(NVM3_DEFAULT_AREA_ADDRESS - CHIP_FLASH_BASE, blank.data(),
                                      NVM3_DEFAULT_AREA_SIZE);
    nvm3_initDefault();
    std::vector<uint8_t> bond(kBond, 0x5A);
    const uint64_t erases = chip_sim::app_flash().erases();
    body(bond);
    f.erases = chip_sim::app_flash().erases() - erases;
    nvm3_deinitDefault();
  });
}

// Writes of a bond-sized record over 8 keys, repacks included as they come.
void BM_WriteThroughController(benchmark::State& state) {
  Figures f;
  with_default_store(f, [&](std::vector<uint8_t>& bond) {
    uint32_t i = 0;
    for (auto _ : state) {
      bond[0] = static_cast<uint8_t>(i);
      timed(f, [&] { benchmark::DoNotOptimize(nvm3_writeData(nvm3_defaultHandle, i++ % kKeys, bond.data(), kBond)); });
    }
  });
  report(state, f, "118-byte writes over 8 keys, repacks included");
}

void BM_ReadThroughController(benchmark::State& state) {
  Figures f;
  with_default_store(f, [&](std::vector<uint8_t>& bond) {
    for (uint32_t k = 0; k < kKeys; k++) nvm3_writeData(nvm3_defaultHandle, k, bond.data(), kBond);
    uint32_t i = 0;
    for (auto _ : state) {
      timed(f, [&] { benchmark::DoNotOptimize(nvm3_readData(nvm3_defaultHandle, i++ % kKeys, bond.data(), kBond)); });
    }
  });
  report(state, f, "118-byte reads: memory-mapped, no simulated time");
}

// One page repacked per nvm3_repack call (the writes that make it needed
// are not timed).
void BM_RepackThroughController(benchmark::State& state) {
  Figures f;
  with_default_store(f, [&](std::vector<uint8_t>& bond) {
    uint32_t i = 0;
    for (auto _ : state) {
      while (!nvm3_repackNeeded(nvm3_defaultHandle)) nvm3_writeData(nvm3_defaultHandle, i++ % 40, bond.data(), kBond);
      timed(f, [&] { benchmark::DoNotOptimize(nvm3_repack(nvm3_defaultHandle)); });
    }
  });
  report(state, f, "one page repacked (40 live 118-byte objects)");
}

// The same writes on the array directly: the library's own cost.
void BM_WriteDirect(benchmark::State& state) {
  chip_sim::PowerRail rail;
  nvm3_test::NorFlashHal hal(10, rail);
  const nvm3_Init_t init = hal.init();
  nvm3_Handle_t h{};
  nvm3_open(&h, &init);
  std::vector<uint8_t> bond(kBond, 0x5A);
  uint32_t i = 0;
  for (auto _ : state) {
    bond[0] = static_cast<uint8_t>(i);
    benchmark::DoNotOptimize(nvm3_writeData(&h, i++ % kKeys, bond.data(), kBond));
  }
  state.counters["erases"] = static_cast<double>(hal.flash().erases());
  nvm3_close(&h);
  state.SetLabel("118-byte writes on the array, no controller");
}

void BM_ReadDirect(benchmark::State& state) {
  chip_sim::PowerRail rail;
  nvm3_test::NorFlashHal hal(10, rail);
  const nvm3_Init_t init = hal.init();
  nvm3_Handle_t h{};
  nvm3_open(&h, &init);
  std::vector<uint8_t> bond(kBond, 0x5A);
  for (uint32_t k = 0; k < 200; k++) nvm3_writeCounter(&h, 1000 + k, k);  // a full cache to look through
  for (uint32_t k = 0; k < kKeys; k++) nvm3_writeData(&h, k, bond.data(), kBond);
  uint32_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(nvm3_readData(&h, i++ % kKeys, bond.data(), kBond));
  nvm3_close(&h);
  state.SetLabel("118-byte reads among 208 objects");
}

// Opening a full default-sized area: the scan that builds the cache.
void BM_OpenDirect(benchmark::State& state) {
  chip_sim::PowerRail rail;
  nvm3_test::NorFlashHal hal(10, rail);
  const nvm3_Init_t init = hal.init();
  nvm3_Handle_t h{};
  nvm3_open(&h, &init);
  std::vector<uint8_t> value(60, 0x11);
  for (uint32_t k = 0; k < 1000; k++) nvm3_writeData(&h, k % 190, value.data(), value.size());
  nvm3_close(&h);
  for (auto _ : state) {
    benchmark::DoNotOptimize(nvm3_open(&h, &init));
    nvm3_close(&h);
  }
  state.SetLabel("open of a 40 KiB area holding 190 objects");
}

BENCHMARK(BM_WriteThroughController)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadThroughController)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepackThroughController)->Iterations(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteDirect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadDirect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenDirect)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
