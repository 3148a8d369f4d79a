// The firmware heap's malloc and free against glibc's, in host time, on one
// reproducible mix of sizes and lifetimes: 64 slots, each step frees a
// random slot's block or gives it a new one of a size drawn from what the
// firmware typically asks for (small records up to kilobyte buffers).
//
// BM_FirmwareOverGlibc runs the same steps on both allocators in every
// iteration and reports the ratio of their times ("firmware_over_glibc");
// the other two report each allocator alone. The firmware heap does more per
// call (scheduler suspension, zero-filling on both ends), so a ratio above 1
// is expected; the figure to watch is how it moves.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "quor/core/heap_libc.h"

extern "C" void* __libc_malloc(size_t size);
extern "C" void __libc_free(void* ptr);

namespace {

constexpr size_t kSlots = 64;
constexpr size_t kStepsPerRound = 4096;
constexpr size_t kSizes[] = {8, 16, 24, 32, 40, 48, 64, 64, 96, 128, 128, 200, 256, 512, 1024, 1500};

struct Allocator {
  void* (*alloc)(size_t);
  void (*release)(void*);
};

const Allocator kFirmware = {firmware_malloc, firmware_free};
const Allocator kGlibc = {__libc_malloc, __libc_free};

// One round: the same pseudo-random steps every time, all blocks freed at
// the end so that rounds start alike.
void round_of_steps(const Allocator& allocator) {
  void* slots[kSlots] = {};
  uint32_t state = 0x9E3779B9u;
  for (size_t step = 0; step < kStepsPerRound; step++) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    size_t slot = state % kSlots;
    if (slots[slot] != nullptr) {
      allocator.release(slots[slot]);
      slots[slot] = nullptr;
    } else {
      size_t size = kSizes[(state >> 8) % (sizeof(kSizes) / sizeof(kSizes[0]))];
      slots[slot] = allocator.alloc(size);
      static_cast<volatile uint8_t*>(slots[slot])[0] = 1;  // touch it, as a caller would
    }
  }
  for (void* block : slots) {
    if (block != nullptr) allocator.release(block);
  }
}

double seconds_for_round(const Allocator& allocator) {
  auto start = std::chrono::steady_clock::now();
  round_of_steps(allocator);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report_steps(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStepsPerRound));
  state.SetLabel("items = malloc or free calls");
}

void BM_FirmwareHeap(benchmark::State& state) {
  for (auto _ : state) round_of_steps(kFirmware);
  report_steps(state);
}
BENCHMARK(BM_FirmwareHeap);

void BM_GlibcHeap(benchmark::State& state) {
  for (auto _ : state) round_of_steps(kGlibc);
  report_steps(state);
}
BENCHMARK(BM_GlibcHeap);

void BM_FirmwareOverGlibc(benchmark::State& state) {
  double firmware = 0;
  double glibc = 0;
  for (auto _ : state) {
    firmware += seconds_for_round(kFirmware);
    glibc += seconds_for_round(kGlibc);
  }
  double calls = static_cast<double>(state.iterations() * kStepsPerRound);
  state.counters["firmware_ns_per_call"] = firmware * 1e9 / calls;
  state.counters["glibc_ns_per_call"] = glibc * 1e9 / calls;
  state.counters["firmware_over_glibc"] = glibc > 0 ? firmware / glibc : 0;
}
BENCHMARK(BM_FirmwareOverGlibc);

}  // namespace

BENCHMARK_MAIN();
