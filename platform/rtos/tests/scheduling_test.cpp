// Who runs when: preemption, interrupts, masking, time slicing, suspension,
// the kernel's own tasks.
#include <cstring>

#include "failed_check.h"
#include "kernel_fixture.h"

// Counters kept outside this file. The kernel-task test expects each of them to rise by exactly
// one over a single run of the scheduler.
extern int g_idle_memory_requests;
extern int g_timer_memory_requests;

namespace kernel_test {
namespace {

using Events = std::vector<std::string>;

// Adds nothing to KernelTest. The spawn, log, events, ticks and run used below all come from that
// fixture.
class Scheduling : public KernelTest {};

TEST_F(Scheduling, GiveFromLowerPriorityTaskRunsTheWaiterFirst) {
  // A binary semaphore starts empty, so high's take blocks until low gives.
  SemaphoreHandle_t sem = xSemaphoreCreateBinary();
  // High is spawned first and at the higher priority, so it runs first and blocks, which lets low
  // start.
  spawn("high", 20, [&] {
    log("high waits");
    xSemaphoreTake(sem, portMAX_DELAY);
    log("high woke");
  });
  spawn("low", 10, [&] {
    log("low gives");
    // The give readies high, which outranks low and runs before low's next step. That is why "high
    // woke" comes before "low after give".
    xSemaphoreGive(sem);
    log("low after give");
    vTaskEndScheduler();
  });
  // Ended means the run stopped through vTaskEndScheduler, not through a time limit or a stall.
  EXPECT_EQ(run(), rtos_sim::StopReason::Ended);
  EXPECT_EQ(events, (Events{"high waits", "low gives", "high woke", "low after give"}));
  vSemaphoreDelete(sem);
}

TEST_F(Scheduling, NotifyFromLowerPriorityTaskPreempts) {
  TaskHandle_t high = spawn("high", 20, [&] {
    // With pdTRUE the take returns the count it saw and leaves the count at zero. Here that is 1,
    // from the single give on index 1.
    uint32_t v = ulTaskNotifyTakeIndexed(1, pdTRUE, portMAX_DELAY);
    log("high got " + std::to_string(v));
  });
  spawn("low", 10, [&] {
    // The give readies high, which preempts low at once, so "high got 1" is logged before "low
    // continues".
    xTaskNotifyGiveIndexed(high, 1);
    log("low continues");
    vTaskEndScheduler();
  });
  run();
  EXPECT_EQ(events, (Events{"high got 1", "low continues"}));
}

TEST_F(Scheduling, CreatingAHigherPriorityTaskRunsItAtOnce) {
  spawn("parent", 10, [&] {
    log("parent creates");
    // The child at 11 outranks the parent at 10, so it runs to the end of its body inside this
    // spawn call.
    spawn("child", 11, [&] { log("child runs"); });
    log("parent continues");
    vTaskEndScheduler();
  });
  run();
  EXPECT_EQ(events, (Events{"parent creates", "child runs", "parent continues"}));
}

// An interrupt handler that wakes a higher-priority task: with a yield
// request the task runs as the handler returns; without one it waits for
// the next tick, as on the real core.
struct IsrCase {
  // Whether notify_isr turns a wake-up into a switch request on its way out.
  bool yield_from_isr;
  // The expected outcome: high wakes before the tick that follows the interrupt, rather than at or
  // after it.
  bool high_runs_before_next_tick;
};

// Names each parameter in test output by its yield mode.
void PrintTo(const IsrCase& c, std::ostream* os) { *os << (c.yield_from_isr ? "yield" : "no-yield"); }

class InterruptWake : public KernelTest, public ::testing::WithParamInterface<IsrCase> {};

// The handler takes no arguments, so the task to notify and the yield mode reach it through these
// globals, which are set before the interrupt is raised.
TaskHandle_t g_isr_target;
bool g_isr_yield;
void notify_isr() {
  BaseType_t woken = pdFALSE;
  // woken comes back pdTRUE when the notified task outranks the interrupted one. Only with
  // g_isr_yield does that become a switch request; otherwise the switch waits for the tick.
  vTaskNotifyGiveIndexedFromISR(g_isr_target, 1, &woken);
  if (g_isr_yield) portYIELD_FROM_ISR(woken);
}

TEST_P(InterruptWake, FromInterrupt) {
  const IsrCase c = GetParam();
  g_isr_yield = c.yield_from_isr;
  // Handler and priority are set before the line is enabled, so the first raise already goes to
  // notify_isr.
  port_irq_set_handler(7, notify_isr);
  port_irq_set_priority(7, 0x40);
  port_irq_enable(7);
  uint64_t woke_at_cycles = 0, raised_at_cycles = 0;
  // High runs first and blocks on index 1 before low gets the core.
  g_isr_target = spawn("high", 20, [&] {
    ulTaskNotifyTakeIndexed(1, pdTRUE, portMAX_DELAY);
    woke_at_cycles = rtos_sim::now_cycles();
    log("high");
  });
  spawn("low", 10, [&] {
    // Mid-tick, so the next tick is well after the interrupt.
    rtos_sim::consume_cycles(rtos_sim::kCyclesPerTick / 4);
    raised_at_cycles = rtos_sim::now_cycles();
    // The interrupt is raised from task context. In the yield case, high takes over before low
    // logs.
    port_irq_set_pending(7);
    log("low");
    // Two more ticks of busy work keep low on the core past the next tick. In the no-yield case,
    // high is woken at that tick and logs before the run ends.
    rtos_sim::consume_cycles(rtos_sim::kCyclesPerTick * 2);
    vTaskEndScheduler();
  });
  run();
  ASSERT_EQ(events.size(), 2u);
  // next_tick is the start of the tick after the raise. For example, with raised_at_cycles at 5/4
  // of a tick, the division gives 1 and next_tick is two ticks' worth of cycles.
  uint64_t next_tick = (raised_at_cycles / rtos_sim::kCyclesPerTick + 1) * rtos_sim::kCyclesPerTick;
  if (c.high_runs_before_next_tick) {
    EXPECT_EQ(events, (Events{"high", "low"}));
    EXPECT_LT(woke_at_cycles, next_tick);
  } else {
    EXPECT_EQ(events, (Events{"low", "high"}));
    EXPECT_GE(woke_at_cycles, next_tick);
  }
}

// Only the two consistent pairs are run: yielding wakes high before the tick, and not yielding
// wakes it at or after the tick.
INSTANTIATE_TEST_SUITE_P(Kernel, InterruptWake,
                         ::testing::Values(IsrCase{true, true}, IsrCase{false, false}));

// A critical section holds off interrupts at or below the kernel's level;
// a more urgent one still gets through. Held-off ones run at the exit.
struct MaskCase {
  uint8_t priority;
  // True when the handler should run while the task is still inside the critical section.
  bool runs_inside_critical_section;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << "priority " << int{c.priority}; }

class CriticalSection : public KernelTest, public ::testing::WithParamInterface<MaskCase> {};

// The handler has no arguments, so it logs through this pointer, which is aimed at the current
// test's events before the line is enabled.
std::vector<std::string>* g_mask_log;
void logging_isr() { g_mask_log->push_back("isr"); }

TEST_P(CriticalSection, HoldsOffInterruptsByPriority) {
  const MaskCase c = GetParam();
  g_mask_log = &events;
  port_irq_set_handler(9, logging_isr);
  port_irq_set_priority(9, c.priority);
  port_irq_enable(9);
  spawn("t", 10, [&] {
    taskENTER_CRITICAL();
    // The line is raised while masked. A line urgent enough runs here, before "inside"; a held-off
    // one runs as taskEXIT_CRITICAL lowers the mask, before "after".
    port_irq_set_pending(9);
    log("inside");
    taskEXIT_CRITICAL();
    log("after");
    vTaskEndScheduler();
  });
  run();
  if (c.runs_inside_critical_section) {
    EXPECT_EQ(events, (Events{"isr", "inside", "after"}));
  } else {
    EXPECT_EQ(events, (Events{"inside", "isr", "after"}));
  }
}

// The kernel's own level and 0xF0 are held off while 0x10 gets through, so here a smaller number
// means more urgent.
INSTANTIATE_TEST_SUITE_P(Kernel, CriticalSection,
                         ::testing::Values(MaskCase{configMAX_SYSCALL_INTERRUPT_PRIORITY, false},
                                           MaskCase{0xF0, false}, MaskCase{0x10, true}));

TEST_F(Scheduling, PrimaskHoldsOffEveryInterruptUntilCleared) {
  g_mask_log = &events;
  port_irq_set_handler(3, logging_isr);
  // Priority 0 would get through a critical section, but PRIMASK still holds it off.
  port_irq_set_priority(3, 0);
  port_irq_enable(3);
  spawn("t", 10, [&] {
    port_set_primask(1);
    port_irq_set_pending(3);
    log("masked");
    // Clearing PRIMASK lets the pending handler run before the task's next step, which gives the
    // order masked, isr, unmasked.
    port_set_primask(0);
    log("unmasked");
    vTaskEndScheduler();
  });
  run();
  EXPECT_EQ(events, (Events{"masked", "isr", "unmasked"}));
}

TEST_F(Scheduling, EqualPrioritiesRotateOnTheTick) {
  // Two busy tasks of one priority: each tick hands the core to the other.
  std::string order;
  // Each call builds one task body. name is copied in because busy's parameter is gone once busy
  // returns, while order is shared by both tasks.
  auto busy = [&](char name) {
    return [&, name] {
      while (order.size() < 8) {
        // Only a change of task adds a letter, so order records who held the core in turn, not how
        // many steps each task took.
        if (order.empty() || order.back() != name) order.push_back(name);
        // Each step costs a tenth of a tick, so each task runs several steps per slice and the
        // tick switches it out mid-loop. Task a was spawned first and so runs first; whichever
        // task sees eight letters ends the run.
        rtos_sim::consume_cycles(rtos_sim::kCyclesPerTick / 10);
      }
      vTaskEndScheduler();
    };
  };
  spawn("a", 12, busy('a'));
  spawn("b", 12, busy('b'));
  run();
  EXPECT_EQ(order, "abababab");
}

TEST_F(Scheduling, SuspendAllHoldsOffOtherTasksUntilResume) {
  spawn("high", 20, [&] {
    // High sleeps until tick 2, so low runs from tick 0.
    vTaskDelay(2);
    log("high at " + std::to_string(ticks()));
  });
  spawn("low", 10, [&] {
    // While all tasks are suspended the tick count does not advance, so high's wake-up at tick 2
    // cannot happen yet.
    vTaskSuspendAll();
    log("suspended at " + std::to_string(ticks()));
    // Five ticks of work: the tick count stands still, high's wake-up waits.
    rtos_sim::consume_cycles(5 * rtos_sim::kCyclesPerTick);
    log("still " + std::to_string(ticks()));
    // Resuming processes the five held-back ticks at once. The count becomes 5 and high, now ready
    // and outranking low, runs and logs "high at 5" inside this call. The call then returns 1 for
    // the switch it caused.
    BaseType_t yielded = xTaskResumeAll();
    log("resumed yielded=" + std::to_string(yielded));
    vTaskEndScheduler();
  });
  run();
  EXPECT_EQ(events, (Events{"suspended at 0", "still 0", "high at 5", "resumed yielded=1"}));
}

TEST_F(Scheduling, SuspendedTaskRunsOnlyAfterResume) {
  TaskHandle_t worker = spawn("worker", 15, [&] {
    log("worker suspends itself");
    // nullptr suspends the calling task. It stays off the core until another task resumes it,
    // however much time passes.
    vTaskSuspend(nullptr);
    log("worker resumed");
  });
  spawn("boss", 10, [&] {
    // Worker, at 15, ran first and suspended itself before boss, at 10, got the core.
    EXPECT_EQ(eTaskGetState(worker), eSuspended);
    // Ten ticks pass with worker still not running.
    vTaskDelay(10);
    log("boss resumes");
    // Worker outranks boss, so it runs and logs before "boss done".
    vTaskResume(worker);
    log("boss done");
    vTaskEndScheduler();
  });
  run();
  EXPECT_EQ(events, (Events{"worker suspends itself", "boss resumes", "worker resumed", "boss done"}));
}

TEST_F(Scheduling, DeletingABlockedTaskTakesItOffTheQueue) {
  QueueHandle_t q = xQueueCreate(1, sizeof(int));
  TaskHandle_t victim = spawn("victim", 15, [&] {
    int v;
    // Victim runs first, at 15, and blocks here on the empty queue.
    xQueueReceive(q, &v, portMAX_DELAY);
    log("victim received");
  });
  spawn("killer", 10, [&] {
    EXPECT_EQ(eTaskGetState(victim), eBlocked);
    UBaseType_t before = uxTaskGetNumberOfTasks();
    // Deleting a blocked task also removes it from the queue's waiting receivers.
    vTaskDelete(victim);
    EXPECT_EQ(uxTaskGetNumberOfTasks(), before - 1);
    int v = 5;
    // The send finds no waiter, so the item stays queued and "victim received" is never logged.
    xQueueSend(q, &v, 0);
    EXPECT_EQ(uxQueueMessagesWaiting(q), 1u);  // nobody took it
    log("killer done");
    vTaskEndScheduler();
  });
  run();
  EXPECT_EQ(events, (Events{"killer done"}));
  vQueueDelete(q);
}

TEST_F(Scheduling, KernelTasksAreCreatedByTheSchedulerStart) {
  int idle_before = g_idle_memory_requests, timer_before = g_timer_memory_requests;
  spawn("probe", 10, [&] {
    TaskStatus_t status[8];
    configRUN_TIME_COUNTER_TYPE total = 0;
    // Three tasks exist: probe, plus the idle and timer tasks created by the scheduler start.
    UBaseType_t n = uxTaskGetSystemState(status, 8, &total);
    ASSERT_EQ(n, 3u);
    bool idle = false, timers = false;
    for (UBaseType_t i = 0; i < n; i++) {
      // pxEndOfStack and pxStackBase address the last and first 4-byte words, so the span plus 4
      // is the size in bytes. For example, with base 0x1000 and end 0x17FC the size is 0x7FC + 4 =
      // 2048.
      uint32_t stack_bytes = static_cast<uint32_t>(
          reinterpret_cast<uintptr_t>(status[i].pxEndOfStack) - reinterpret_cast<uintptr_t>(status[i].pxStackBase) + 4);
      // The idle task, at priority 0, is ready but not running while probe has the core.
      if (std::strcmp(status[i].pcTaskName, "(-_-)") == 0) {
        idle = true;
        EXPECT_EQ(status[i].uxCurrentPriority, 0u);
        EXPECT_EQ(stack_bytes, 2048u);
        EXPECT_EQ(status[i].eCurrentState, eReady);
      }
      // The timer task, at priority 30, is blocked at this point.
      if (std::strcmp(status[i].pcTaskName, "TimersSrv") == 0) {
        timers = true;
        EXPECT_EQ(status[i].uxCurrentPriority, 30u);
        EXPECT_EQ(stack_bytes, 2048u);
        EXPECT_EQ(status[i].eCurrentState, eBlocked);
      }
      if (std::strcmp(status[i].pcTaskName, "probe") == 0) {
        EXPECT_EQ(status[i].eCurrentState, eRunning);
      }
    }
    EXPECT_TRUE(idle);
    EXPECT_TRUE(timers);
    vTaskEndScheduler();
  });
  run();
  // Starting the scheduler asked once for the idle task's memory and once for the timer task's.
  EXPECT_EQ(g_idle_memory_requests, idle_before + 1);
  EXPECT_EQ(g_timer_memory_requests, timer_before + 1);
}

TEST_F(Scheduling, TaskNamesAreCutTo31Characters) {
  const char* long_name = "a-name-of-forty-characters-for-the-task";
  TaskHandle_t h = spawn(long_name, 5, [] {});
  // A name longer than 31 characters keeps only its first 31, and a shorter one is kept whole. The
  // names are readable before any run.
  EXPECT_STREQ(pcTaskGetName(h), std::string(long_name).substr(0, 31).c_str());
  TaskHandle_t s = spawn("short", 5, [] {});
  EXPECT_STREQ(pcTaskGetName(s), "short");
}

TEST_F(Scheduling, RunTimeCountersAddUpToTheCyclesEachTaskUsed) {
  TaskHandle_t worker = nullptr;
  // Worker, at 10, gets the core only after the higher watcher goes to sleep at tick 0.
  worker = spawn("worker", 10, [&] {
    rtos_sim::consume_cycles(3 * rtos_sim::kCyclesPerTick);
    // Worker sleeps until about tick 13, so it is off the core when watcher checks at tick 8.
    vTaskDelay(10);
    rtos_sim::consume_cycles(rtos_sim::kCyclesPerTick);
    vTaskEndScheduler();
  });
  spawn("watcher", 11, [&] {
    vTaskDelay(8);  // worker has used its first three ticks, then sleeps
    uint32_t used = ulTaskGetRunTimeCounter(worker);
    // The worker's count should be three ticks of cycles, plus less than a tenth of a tick of
    // overhead.
    EXPECT_GE(used, 3 * rtos_sim::kCyclesPerTick);
    EXPECT_LT(used, 3 * rtos_sim::kCyclesPerTick + rtos_sim::kCyclesPerTick / 10);
    // The idle task ran for the rest.
    uint32_t idle = ulTaskGetRunTimeCounter(xTaskGetIdleTaskHandle());
    // From tick 3 to tick 8 only idle was ready, and at least four of those five ticks are
    // credited to it.
    EXPECT_GE(idle, 4 * rtos_sim::kCyclesPerTick);
    log("checked");
  });
  run();
  EXPECT_EQ(events, (Events{"checked"}));
}

// noinline keeps the buffer in a frame of its own on the task's stack, and volatile keeps the
// writes from being dropped. The loop stops at bytes or at the buffer's size, whichever is
// smaller.
void __attribute__((noinline)) touch_stack(size_t bytes) {
  volatile uint8_t buffer[8192];
  for (size_t i = 0; i < bytes && i < sizeof buffer; i++) buffer[i] = static_cast<uint8_t>(i);
}

TEST_F(Scheduling, StackHighWaterMarkFollowsTheMemoryReallyUsed) {
  // 16 KiB requested: a deep frame of 8 KiB lowers the least-ever free
  // stack by at least that much, and it never rises again.
  spawn("deep", 10, [&] {
    // The mark is the least free stack ever seen, counted in 4-byte words, as the check below
    // divides bytes by 4.
    UBaseType_t before = uxTaskGetStackHighWaterMark(nullptr);
    touch_stack(8192);
    UBaseType_t after = uxTaskGetStackHighWaterMark(nullptr);
    // The calls' own frames had touched a little below the caller already.
    EXPECT_LE(after + (8192 - 256) / 4, before);
    // The 8 KiB frame still left some of the 16 KiB stack free.
    EXPECT_GT(after, 0u);
    // Reading again without going deeper gives the same value, because the mark only falls.
    EXPECT_EQ(uxTaskGetStackHighWaterMark(nullptr), after);
    vTaskEndScheduler();
  }, 4096);
  run();
}

TEST_F(Scheduling, ThreadLocalStorageSlotsArePerTask) {
  static int a_value = 1, b_value = 2;
  TaskHandle_t a = spawn("a", 10, [&] {
    // This sets slot 2 of the calling task; the same index used in b refers to b's own slot.
    vTaskSetThreadLocalStoragePointer(nullptr, 2, &a_value);
    // Sleeping one tick lets b set its own slot 2 in between.
    vTaskDelay(1);
    EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 2), &a_value);
    log("a checked");
  });
  spawn("b", 10, [&] {
    vTaskSetThreadLocalStoragePointer(nullptr, 2, &b_value);
    // Reading through a's handle still yields a's pointer after b has set its own slot 2.
    EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(a, 2), &a_value);
    // Keeps the run going past tick 1, when a wakes and checks its slot.
    vTaskDelay(2);
    vTaskEndScheduler();
  });
  run();
  EXPECT_EQ(events, (Events{"a checked"}));
}

TEST_F(Scheduling, EveryTaskBlockedForeverIsAStall) {
  SemaphoreHandle_t sem = xSemaphoreCreateBinary();
  spawn("waiter", 10, [&] { xSemaphoreTake(sem, portMAX_DELAY); });
  // With no time limit and the only task blocked forever, the run reports Stalled instead of
  // waiting.
  EXPECT_EQ(run(0), rtos_sim::StopReason::Stalled);  // no time limit
  vSemaphoreDelete(sem);
}

using SchedulingDeathTest = Scheduling;

TEST_F(SchedulingDeathTest, BlockingInsideAnInterruptIsAKernelAssertion) {
  EXPECT_DEATH(
      {
        static SemaphoreHandle_t sem = xSemaphoreCreateBinary();
        port_irq_set_handler(4, [] { xSemaphoreTake(sem, 10); });
        port_irq_enable(4);
        spawn("t", 10, [] { port_irq_set_pending(4); });
        run();
      },
      rtos_test::failed_check("!in_isr()", "platform/rtos/src/queue.cpp"));
}

}  // namespace
}  // namespace kernel_test
