// What the serial port and DMA models cost the host: the host link's
// transfers (1024-byte frames at 11.25 Mbaud, by DMA, flow control on) in
// both directions, per byte and per frame, and how fast simulated time runs
// while they do.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "FreeRTOS.h"
#include "quor/core/log.h"
#include "quor/core/thread.h"
#include "quor/quor.h"
#include "quor_hal/clock.h"
#include "quor_hal/dma.h"
#include "quor_hal/hal.h"
#include "quor_hal/serial.h"
#include "firmware_thread.h"
#include "rtos_sim.h"
#include "task.h"
#include "world/uart_wire.h"
#include "world/world.h"

namespace {

constexpr uint32_t kLinkBaud = 11250000;
constexpr size_t kFrame = 1024;

struct Run {
  benchmark::State* state;
  bool receive;  // the peer sends, the chip receives by DMA
  TaskHandle_t waiter;
  uint64_t sim_cycles;
  double wall_seconds;
  uint64_t bytes;
  double cycles_per_byte;
};
Run g_run;

void on_done(QuorHalSerialHandle*, int, void*) {
  BaseType_t woken = pdFALSE;
  vTaskNotifyGiveFromISR(g_run.waiter, &woken);
  portYIELD_FROM_ISR(woken);
}
void on_tx(QuorHalSerialHandle* h, QuorHalSerialTxEvent e, void* c) { on_done(h, e, c); }
void on_rx(QuorHalSerialHandle* h, QuorHalSerialRxEvent e, void* c) { on_done(h, e, c); }

void measure() {
  g_run.waiter = xTaskGetCurrentTaskHandle();
  quor_hal_init_early();
  quor_hal_clock_init();  // the 180 MHz the link's divisor is computed for
  static QuorHalSerialHandle handle{QuorHalSerialIdUsart0, true};
  quor_hal_serial_init(&handle, kLinkBaud);
  quor_hal_serial_set_hw_flow_control(&handle, QuorHalSerialHwFlowControlRtsCts);
  quor_hal_serial_dma_init(&handle);
  int context = 0;
  quor_hal_serial_set_tx_callback(&handle, on_tx, &context);
  quor_hal_serial_set_rx_callback(&handle, on_rx, &context);

  world::UartWire wire(chip_sim::UartPort::Usart0);
  uint64_t received = 0;
  uint64_t first_end = 0, last_end = 0;
  // As the host library listens: whole frames, each byte with its time.
  wire.on_chip_frames([&](const chip_sim::UartTxFrames& frames) {
    if (received == 0) first_end = frames.end_cycles(0);
    received += frames.count;
    last_end = frames.end_cycles(frames.count - 1);
    wire.want_chip_bytes(kFrame - received % kFrame);
  });
  wire.want_chip_bytes(kFrame);
  static uint8_t frame[kFrame];
  for (size_t i = 0; i < kFrame; i++) frame[i] = static_cast<uint8_t>(i * 7);

  uint64_t sim_start = rtos_sim::now_cycles();
  auto wall_start = std::chrono::steady_clock::now();
  for (auto _ : *g_run.state) {
    if (g_run.receive) {
      quor_hal_serial_dma_rx_start(&handle, frame, kFrame);
      wire.send(frame, kFrame);
    } else {
      quor_hal_serial_dma_tx(&handle, frame, kFrame);
    }
    ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
  }
  if (!g_run.receive) quor_hal_serial_tx_wait_complete(&handle, 10);
  g_run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  g_run.sim_cycles = rtos_sim::now_cycles() - sim_start;
  g_run.bytes = g_run.receive ? wire.delivered() : received;
  if (received > 1) g_run.cycles_per_byte = static_cast<double>(last_end - first_end) / static_cast<double>(received - 1);
  quor_hal_serial_deinit(&handle);  // the next run brings it up again
}

void run_link(benchmark::State& state, bool receive) {
  g_run = Run{&state, receive, nullptr, 0, 0, 0, 0};
  // measure() returns, so that its wire detaches, before the run ends.
  runtime_test::run_as_firmware_thread(measure, 8192, [] { world::reset(); });
  state.SetBytesProcessed(static_cast<int64_t>(g_run.bytes));
  double sim_seconds = static_cast<double>(g_run.sim_cycles) / rtos_sim::kCyclesPerSecond;
  state.counters["frames_per_sim_s"] = static_cast<double>(state.iterations()) / sim_seconds;
  state.counters["sim_s_per_wall_s"] = sim_seconds / g_run.wall_seconds;
  state.counters["sim_cycles"] = static_cast<double>(g_run.sim_cycles);
  state.counters["cyc_per_byte"] = g_run.cycles_per_byte;
  state.counters["bytes_per_frame"] = static_cast<double>(g_run.bytes) / static_cast<double>(state.iterations());
  state.counters["wall_us_per_byte"] = g_run.wall_seconds * 1e6 / static_cast<double>(g_run.bytes);
  state.SetLabel("items = 1024-byte frames by DMA at 11.25 Mbaud");
}

void BM_LinkTransmitFrame(benchmark::State& state) { run_link(state, false); }
void BM_LinkReceiveFrame(benchmark::State& state) { run_link(state, true); }
BENCHMARK(BM_LinkTransmitFrame)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinkReceiveFrame)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
