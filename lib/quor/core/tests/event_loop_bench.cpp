// Event-loop costs on the simulated core, in host time: messages through a
// queue that a loop is subscribed to, and arming and firing a loop timer.
//
// Each run starts the kernel afresh with two statically allocated kernel
// tasks, a reaper and a driver; the driver starts the runtime thread that
// owns the loop, joins and frees it, and ends the run, so that nothing is
// left on the firmware heap between runs but the reaper queue.
#include <benchmark/benchmark.h>

#include "FreeRTOS.h"
#include "quor/core/event_loop.h"
#include "quor/core/event_loop_timer.h"
#include "quor/core/message_queue.h"
#include "quor/core/thread.h"
#include "quor/quor.h"
#include "rtos_sim.h"
#include "task.h"

namespace {

constexpr uint32_t kStackWords = 1024;

struct StaticTask {
  StaticTask_t tcb;
  StackType_t stack[kStackWords];
};

StaticTask g_reaper_task;
StaticTask g_driver_task;
StaticTask g_producer_task;

benchmark::State* g_state;
QuorThreadCallback g_loop_body;

// The runtime once; then a fresh reaper queue for every run, as the old
// one still lists the previous run's reaper among its waiters.
void init_runtime() {
  static bool done = false;
  rtos_sim::set_firmware_startup(true);
  if (done) {
    quor_thread_init();
  } else {
    quor_init();
    done = true;
  }
  rtos_sim::set_firmware_startup(false);
}

void start_static_task(StaticTask& task, TaskFunction_t code, const char* name, UBaseType_t priority) {
  xTaskCreateStatic(code, name, kStackWords, nullptr, priority, task.stack, &task.tcb);
}

// Runs `loop_body` in a runtime thread "loop" at normal priority.
void run(benchmark::State& state, QuorThreadCallback loop_body) {
  rtos_sim::reset();
  init_runtime();
  g_state = &state;
  g_loop_body = loop_body;
  start_static_task(g_reaper_task, [](void*) { quor_thread_scrub(); }, "Init", QuorThreadPriorityNormal);
  start_static_task(
      g_driver_task,
      [](void*) {
        QuorThread* thread = quor_thread_alloc_ex("loop", 8192, g_loop_body, nullptr);
        quor_thread_start(thread);
        quor_thread_join(thread);
        quor_thread_free(thread);
        vTaskEndScheduler();
      },
      "driver", QuorThreadPriorityNormal);
  rtos_sim::set_time_limit(0);
  vTaskStartScheduler();
  rtos_sim::reset();
}

// ---- messages through a subscribed queue ------------------------------------------------------

constexpr uint32_t kLastMessage = 0xFFFFFFFFu;

QuorMessageQueue* g_queue;
QuorEventLoop* g_loop;

void take_message(void* object, void*) {
  uint32_t message = 0;
  quor_message_queue_get(static_cast<QuorMessageQueue*>(object), &message, 0);
  if (message == kLastMessage) quor_event_loop_stop(g_loop);
}

// A producer task puts one message per iteration, waiting while the queue
// is full; the loop's level callback takes one message per call. Arg 0 is
// the queue length, arg 1 the producer's priority above the loop's (0: the
// same, so the producer fills the queue before the loop runs; 1: higher, so
// every message that leaves makes room for the next at once).
void BM_QueueMessagesThroughALoop(benchmark::State& state) {
  static uint32_t length;
  static UBaseType_t producer_priority;
  length = static_cast<uint32_t>(state.range(0));
  producer_priority = QuorThreadPriorityNormal + static_cast<UBaseType_t>(state.range(1));
  run(state, [](void*) -> int32_t {
    g_queue = quor_message_queue_alloc(length, sizeof(uint32_t));
    g_loop = quor_event_loop_alloc();
    quor_event_loop_subscribe_message_queue(g_loop, g_queue, QuorEventLoopEventIn, take_message, nullptr);
    start_static_task(
        g_producer_task,
        [](void*) {
          uint32_t message = 1;
          for (auto _ : *g_state) quor_message_queue_put(g_queue, &message, QuorWaitForever);
          message = kLastMessage;
          quor_message_queue_put(g_queue, &message, QuorWaitForever);
          vTaskSuspend(nullptr);
        },
        "producer", producer_priority);
    quor_event_loop_run(g_loop);
    vTaskDelete(reinterpret_cast<TaskHandle_t>(&g_producer_task.tcb));
    quor_event_loop_unsubscribe(g_loop, g_queue);
    quor_event_loop_free(g_loop);
    quor_message_queue_free(g_queue);
    return 0;
  });
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("items = messages");
}
BENCHMARK(BM_QueueMessagesThroughALoop)->Args({1, 0})->Args({16, 0})->Args({16, 1});

// ---- arming and firing a timer ----------------------------------------------------------------

QuorEventLoopTimer* g_timer;
uint32_t g_interval;

void rearm(void*) {
  if (g_state->KeepRunning()) {
    quor_event_loop_timer_start(g_timer, g_interval);
  } else {
    quor_event_loop_stop(g_loop);
  }
}

// One iteration: a start request, the loop applying it (sorted insertion
// among arg 1 other armed timers that are far from due), and the firing.
// Arg 0 is the interval: 0 fires on the next pass, 1 lets the simulated
// core idle for a tick in between.
void BM_TimerArmAndFire(benchmark::State& state) {
  static uint32_t others;
  g_interval = static_cast<uint32_t>(state.range(0));
  others = static_cast<uint32_t>(state.range(1));
  run(state, [](void*) -> int32_t {
    g_loop = quor_event_loop_alloc();
    QuorEventLoopTimer* far[64];
    for (uint32_t i = 0; i < others; i++) {
      far[i] = quor_event_loop_timer_alloc(g_loop, [](void*) {}, QuorEventLoopTimerTypeOnce, nullptr);
      quor_event_loop_timer_start(far[i], 1000000 + i);
    }
    g_timer = quor_event_loop_timer_alloc(g_loop, rearm, QuorEventLoopTimerTypeOnce, nullptr);
    rearm(nullptr);
    quor_event_loop_run(g_loop);
    for (uint32_t i = 0; i < others; i++) quor_event_loop_timer_free(far[i]);
    quor_event_loop_timer_free(g_timer);
    quor_event_loop_free(g_loop);
    return 0;
  });
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("items = start + firing");
}
BENCHMARK(BM_TimerArmAndFire)->Args({0, 0})->Args({0, 16})->Args({0, 64})->Args({1, 0});

}  // namespace

BENCHMARK_MAIN();
