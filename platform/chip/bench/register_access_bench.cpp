// What one register access of the firmware costs the host: the bus lookup,
// the check against the block's register map, and the model's own work, for
// a status read and a plain write of a UART (the host link's driver polls
// the one and programs the other).
#include <benchmark/benchmark.h>

#include "chip/uart.h"
#include "rtos_sim.h"
#include "world/world.h"

namespace {

void BM_RegisterRead(benchmark::State& state) {
  rtos_sim::reset();
  world::reset();
  uint32_t sum = 0;
  for (auto _ : state) sum += USART0->USR;
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegisterRead);

void BM_RegisterWrite(benchmark::State& state) {
  rtos_sim::reset();
  world::reset();
  uint32_t value = 0;
  for (auto _ : state) USART0->SCR = value++ & 0xFFu;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegisterWrite);

}  // namespace
