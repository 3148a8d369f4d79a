// Ticks, delays, software timers, pended calls, hardware events, and the
// determinism of a run.
#include <thread>

#include "kernel_fixture.h"

namespace kernel_test {
namespace {

using Events = std::vector<std::string>;

class Time : public KernelTest {};

TEST_F(Time, AnHourLongTimeoutElapsesExactly) {
  SemaphoreHandle_t never = xSemaphoreCreateBinary();
  constexpr TickType_t kHour = 60 * 60 * 1000;
  spawn("waiter", 10, [&] {
    uint64_t start = ticks();
    EXPECT_EQ(xSemaphoreTake(never, kHour), pdFALSE);
    EXPECT_EQ(ticks() - start, kHour);
    vTaskEndScheduler();
  });
  EXPECT_EQ(run(2 * kHour), rtos_sim::StopReason::Ended);
  EXPECT_GE(rtos_sim::now_cycles(), uint64_t{kHour} * rtos_sim::kCyclesPerTick);
  vSemaphoreDelete(never);
}

TEST_F(Time, DelayWakesOnTheTickItAskedFor) {
  spawn("sleeper", 10, [&] {
    for (TickType_t d : {TickType_t{1}, TickType_t{2}, TickType_t{250}}) {
      uint64_t before = ticks();
      vTaskDelay(d);
      EXPECT_EQ(ticks() - before, d);
    }
    vTaskEndScheduler();
  });
  run();
}

TEST_F(Time, DelayUntilKeepsAFixedPeriodDespiteWork) {
  std::vector<uint64_t> wakes;
  spawn("periodic", 10, [&] {
    TickType_t last = xTaskGetTickCount();
    for (int i = 0; i < 4; i++) {
      rtos_sim::consume_cycles(3 * rtos_sim::kCyclesPerTick);  // work inside the period
      xTaskDelayUntil(&last, 10);
      wakes.push_back(ticks());
    }
    vTaskEndScheduler();
  });
  run();
  EXPECT_EQ(wakes, (std::vector<uint64_t>{10, 20, 30, 40}));
}

TEST_F(Time, TimeLimitEndsARunThatNeverStops) {
  spawn("spinner", 10, [] {
    for (;;) vTaskDelay(7);
  });
  EXPECT_EQ(run(1000), rtos_sim::StopReason::TimeLimit);
  EXPECT_EQ(rtos_sim::now_ticks(), 1000u);
}

struct TimerLog {
  std::vector<std::string>* events;
  std::string name;
};

void log_timer(TimerHandle_t t) {
  auto* l = static_cast<TimerLog*>(pvTimerGetTimerID(t));
  l->events->push_back(l->name + "@" + std::to_string(ticks()) + " in " + pcTaskGetName(nullptr));
}

TEST_F(Time, OneShotTimerFiresOnceInTheTimerTask) {
  TimerLog l{&events, "once"};
  StaticTimer_t timer_buffer;
  TimerHandle_t t = xTimerCreateStatic("once", 100, pdFALSE, &l, log_timer, &timer_buffer);
  spawn("t", 10, [&] {
    EXPECT_EQ(xTimerStart(t, 0), pdPASS);
    EXPECT_EQ(xTimerIsTimerActive(t), pdTRUE);  // the timer task (priority 30) took the command already
    vTaskDelay(500);
    EXPECT_EQ(xTimerIsTimerActive(t), pdFALSE);
    vTaskEndScheduler();
  });
  run();
  EXPECT_EQ(events, (Events{"once@100 in TimersSrv"}));
}

TEST_F(Time, AutoReloadTimerKeepsItsPeriodUntilStopped) {
  TimerLog l{&events, "tick"};
  StaticTimer_t timer_buffer;
  TimerHandle_t t = xTimerCreateStatic("tick", 30, pdTRUE, &l, log_timer, &timer_buffer);
  spawn("t", 10, [&] {
    xTimerStart(t, 0);
    vTaskDelay(100);
    xTimerStop(t, 0);
    vTaskDelay(100);
    vTaskEndScheduler();
  });
  run();
  EXPECT_EQ(events, (Events{"tick@30 in TimersSrv", "tick@60 in TimersSrv", "tick@90 in TimersSrv"}));
}

TEST_F(Time, AutoReloadTimerHeldOffCatchesUpOnEveryMissedPeriod) {
  // The timer task cannot run while the scheduler is suspended; when it can,
  // the late timer fires once per missed period, then keeps its phase.
  TimerLog l{&events, "p"};
  StaticTimer_t timer_buffer;
  TimerHandle_t t = xTimerCreateStatic("p", 10, pdTRUE, &l, log_timer, &timer_buffer);
  spawn("hog", 10, [&] {
    xTimerStart(t, 0);
    vTaskSuspendAll();
    rtos_sim::consume_cycles(35 * rtos_sim::kCyclesPerTick);
    xTaskResumeAll();
    vTaskDelay(10);
    xTimerStop(t, 0);
    vTaskEndScheduler();
  });
  run();
  // Due at 10, 20 and 30, all fired at 35; then on its phase at 40.
  EXPECT_EQ(events, (Events{"p@35 in TimersSrv", "p@35 in TimersSrv", "p@35 in TimersSrv", "p@40 in TimersSrv"}));
}

TEST_F(Time, ResetRestartsTheTimerFromTheResetTick) {
  TimerLog l{&events, "r"};
  StaticTimer_t timer_buffer;
  TimerHandle_t t = xTimerCreateStatic("r", 50, pdFALSE, &l, log_timer, &timer_buffer);
  spawn("t", 10, [&] {
    xTimerStart(t, 0);
    vTaskDelay(40);
    xTimerReset(t, 0);  // now due at 90
    vTaskDelay(100);
    vTaskEndScheduler();
  });
  run();
  EXPECT_EQ(events, (Events{"r@90 in TimersSrv"}));
}

void pended(void* events, uint32_t value) {
  static_cast<std::vector<std::string>*>(events)->push_back("pended " + std::to_string(value) + " in " +
                                                            pcTaskGetName(nullptr));
}

TEST_F(Time, PendedFunctionCallRunsInTheTimerTask) {
  spawn("t", 10, [&] {
    EXPECT_EQ(xTimerPendFunctionCall(pended, &events, 42, 0), pdPASS);
    log("after pend");
    vTaskEndScheduler();
  });
  run();
  EXPECT_EQ(events, (Events{"pended 42 in TimersSrv", "after pend"}));
}

TEST_F(Time, HardwareEventsRunAtTheirCycleAndWakeTheIdleCore) {
  static SemaphoreHandle_t sem = xSemaphoreCreateBinary();
  port_irq_set_handler(20, [] {
    BaseType_t woken = pdFALSE;
    xSemaphoreGiveFromISR(sem, &woken);
    portYIELD_FROM_ISR(woken);
  });
  port_irq_enable(20);
  uint64_t at = 1234567;  // between two ticks
  rtos_sim::schedule_event(at, [] { port_irq_set_pending(20); });
  uint64_t cancelled_ran = 0;
  uint64_t cancelled = rtos_sim::schedule_event(at - 10, [&] { cancelled_ran++; });
  rtos_sim::cancel_event(cancelled);
  uint64_t woke_at = 0;
  spawn("t", 10, [&] {
    xSemaphoreTake(sem, portMAX_DELAY);
    woke_at = rtos_sim::now_cycles();
    vTaskEndScheduler();
  });
  run();
  EXPECT_GE(woke_at, at);
  EXPECT_LT(woke_at, at + 2000);  // within the handler's and the switch's cost
  EXPECT_EQ(cancelled_ran, 0u);
}

TEST_F(Time, PostFromAnotherHostThreadRunsOnTheCore) {
  // An outside thread (a socket of the world, say) posts work; the core runs
  // it between two steps, where it may raise an interrupt.
  static SemaphoreHandle_t sem = xSemaphoreCreateBinary();
  port_irq_set_handler(21, [] { xSemaphoreGiveFromISR(sem, nullptr); });
  port_irq_enable(21);
  rtos_sim::set_external_sources(true);
  std::thread outside([] { rtos_sim::post([] { port_irq_set_pending(21); }); });
  bool got = false;
  spawn("t", 10, [&] {
    got = xSemaphoreTake(sem, portMAX_DELAY) == pdPASS;
    vTaskEndScheduler();
  });
  // No time limit: with one, the idle core would jump straight to it when
  // the outside thread has not posted yet (a loaded machine), and the run
  // would end without the post. Without one it waits for the post.
  run(0);
  outside.join();
  EXPECT_TRUE(got);
}

// A scenario with every source of ordering: priorities, queues, a timer, an
// interrupt from a hardware event, time slicing.
std::vector<std::string> run_mixed_scenario(KernelTest* fixture, std::function<TaskHandle_t(const char*, UBaseType_t, std::function<void()>)> spawn_fn) {
  (void)fixture;
  std::vector<std::string> trace;
  rtos_sim::set_trace([&](uint64_t cycles, const char* from, const char* to) {
    trace.push_back(std::to_string(cycles) + " " + (from ? from : "-") + ">" + to);
  });
  static QueueHandle_t q;
  q = xQueueCreate(4, sizeof(int));
  static SemaphoreHandle_t irq_sem;
  irq_sem = xSemaphoreCreateBinary();
  port_irq_set_handler(30, [] {
    BaseType_t w = pdFALSE;
    xSemaphoreGiveFromISR(irq_sem, &w);
    portYIELD_FROM_ISR(w);
  });
  port_irq_enable(30);
  for (uint64_t i = 1; i <= 5; i++) {
    rtos_sim::schedule_event(i * 7 * rtos_sim::kCyclesPerTick + 333, [] { port_irq_set_pending(30); });
  }
  static StaticTimer_t timer_buffer;
  TimerHandle_t timer = xTimerCreateStatic(
      "tm", 9, pdTRUE, nullptr,
      [](TimerHandle_t) {
        int v = 100;
        xQueueSend(q, &v, 0);
      },
      &timer_buffer);
  spawn_fn("producer", 12, [] {
    for (int i = 0; i < 10; i++) {
      xQueueSend(q, &i, portMAX_DELAY);
      vTaskDelay(3);
    }
  });
  spawn_fn("consumer", 11, [] {
    int v;
    for (int i = 0; i < 20 && xQueueReceive(q, &v, 50) == pdPASS; i++) rtos_sim::consume_cycles(v * 1000);
    vTaskEndScheduler();
  });
  spawn_fn("irq-waiter", 14, [] {
    for (int i = 0; i < 5; i++) xSemaphoreTake(irq_sem, portMAX_DELAY);
  });
  spawn_fn("spin-a", 11, [] {
    for (int i = 0; i < 20; i++) rtos_sim::consume_cycles(rtos_sim::kCyclesPerTick / 3);
  });
  xTimerStart(timer, 0);
  rtos_sim::set_time_limit(10000);
  vTaskStartScheduler();
  EXPECT_EQ(rtos_sim::stop_reason(), rtos_sim::StopReason::Ended);
  rtos_sim::set_trace(nullptr);
  vQueueDelete(q);
  vSemaphoreDelete(irq_sem);
  return trace;
}

TEST_F(Time, TheSameScenarioGivesTheSameTraceTwice) {
  auto spawn_fn = [this](const char* n, UBaseType_t p, std::function<void()> b) { return spawn(n, p, std::move(b)); };
  std::vector<std::string> first = run_mixed_scenario(this, spawn_fn);
  TearDown();
  SetUp();
  std::vector<std::string> second = run_mixed_scenario(this, spawn_fn);
  EXPECT_GT(first.size(), 50u);
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace kernel_test

// Wall time and simulated cycles convert exactly both ways, also past the
// 102 s where a plain product of nanoseconds and cycles per second overflows
// (a real-time run used to stop there).
TEST(TimeConversion, NanosecondsAndCyclesBothWaysAtAnySpan) {
  struct Case {
    uint64_t ns;
    uint64_t cycles;
  };
  const Case cases[] = {
      {0, 0},
      {1000, 180},                                        // 1 µs
      {1000000000ull, 180000000ull},                      // 1 s
      {103000000000ull, 18540000000ull},                  // 103 s
      {3600000000000ull, 648000000000ull},                // 1 h
      {86400000000000ull * 365, 5676480000000000ull},  // a year
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rtos_sim::cycles_from_ns(c.ns), c.cycles) << c.ns << " ns";
    EXPECT_EQ(rtos_sim::ns_from_cycles(c.cycles), c.ns) << c.cycles << " cycles";
  }
  EXPECT_EQ(rtos_sim::cycles_from_ns(5), 0u) << "part of a cycle rounds down";
  EXPECT_EQ(rtos_sim::ns_from_cycles(1), 5u);
}
