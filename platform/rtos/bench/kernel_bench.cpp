// Kernel costs on the simulated core, in host time: a context switch, a
// queue round trip between two tasks, and how fast virtual time runs when
// every task is idle.
#include <benchmark/benchmark.h>

#include "FreeRTOS.h"
#include "queue.h"
#include "rtos_sim.h"
#include "task.h"
#include "timers.h"

namespace {

struct Pair {
  benchmark::State* state;
  TaskHandle_t ping;
  TaskHandle_t pong;
  QueueHandle_t to_pong;
  QueueHandle_t to_ping;
};

void run_scheduler() {
  rtos_sim::set_time_limit(0);
  vTaskStartScheduler();
  rtos_sim::reset();
}

// Two tasks hand the core to each other with notifications: two switches
// per iteration.
void BM_ContextSwitch(benchmark::State& state) {
  rtos_sim::reset();
  static Pair p;
  p.state = &state;
  xTaskCreate(
      [](void*) {
        for (;;) {
          ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
          xTaskNotifyGive(p.ping);
        }
      },
      "pong", 512, nullptr, 11, &p.pong);
  xTaskCreate(
      [](void*) {
        for (auto _ : *p.state) {
          xTaskNotifyGive(p.pong);  // pong preempts, gives back, blocks
          ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
        }
        vTaskEndScheduler();
      },
      "ping", 512, nullptr, 10, &p.ping);
  run_scheduler();
  state.SetItemsProcessed(state.iterations() * 2);
  state.SetLabel("items = context switches");
}
BENCHMARK(BM_ContextSwitch);

// One int to the other task and back, through two queues.
void BM_QueueRoundTrip(benchmark::State& state) {
  rtos_sim::reset();
  static Pair p;
  p.state = &state;
  p.to_pong = xQueueCreate(1, sizeof(int));
  p.to_ping = xQueueCreate(1, sizeof(int));
  xTaskCreate(
      [](void*) {
        int v;
        for (;;) {
          xQueueReceive(p.to_pong, &v, portMAX_DELAY);
          v++;
          xQueueSend(p.to_ping, &v, portMAX_DELAY);
        }
      },
      "pong", 512, nullptr, 10, nullptr);
  xTaskCreate(
      [](void*) {
        int v = 0;
        for (auto _ : *p.state) {
          xQueueSend(p.to_pong, &v, portMAX_DELAY);
          xQueueReceive(p.to_ping, &v, portMAX_DELAY);
        }
        vTaskEndScheduler();
      },
      "ping", 512, nullptr, 10, nullptr);
  run_scheduler();
  vQueueDelete(p.to_pong);
  vQueueDelete(p.to_ping);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueueRoundTrip);

// Virtual time with every task idle: each iteration is one simulated second.
// Arg 0: a single task sleeping a second at a time. Arg 1: also a 1 ms
// auto-reload timer, so the core wakes on every tick.
void BM_VirtualTimeIdle(benchmark::State& state) {
  rtos_sim::reset();
  static Pair p;
  p.state = &state;
  if (state.range(0) == 1) {
    TimerHandle_t t = xTimerCreate("tick", 1, pdTRUE, nullptr, [](TimerHandle_t) {});
    xTimerStart(t, 0);
  }
  xTaskCreate(
      [](void*) {
        for (auto _ : *p.state) vTaskDelay(1000);
        vTaskEndScheduler();
      },
      "sleeper", 512, nullptr, 10, nullptr);
  run_scheduler();
  state.counters["sim_s_per_wall_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                          benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VirtualTimeIdle)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
