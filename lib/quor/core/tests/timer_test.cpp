// Kernel timers: callbacks in the kernel's timer task, restarts and stops,
// flushing behind a busy timer task, and the misuse that stops the chip.
#include "quor/core/timer.h"

#include <string>
#include <vector>

#include "quor/core/kernel.h"
#include "quor/core/semaphore.h"
#include "runtime_fixture.h"
#include "task.h"

namespace runtime_test {
namespace {

// Exit predicate shared by the death tests: a halted chip ends the process with this status.
const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);

// Timer callbacks are plain function pointers with no capture, so they write through this pointer,
// which SetUp aims at the running fixture's trace.
std::vector<std::string>* g_trace;

// "name@tick in task".
void note(const char* what) {
  g_trace->push_back(std::string(what) + "@" + std::to_string(quor_get_tick()) + " in " + pcTaskGetName(nullptr));
}

// Sleeps to an absolute tick. A tick already passed returns at once, which is how a then_at of 0
// means right away.
void sleep_until(uint32_t tick) {
  uint32_t now = quor_get_tick();
  if (tick > now) quor_delay_tick(tick - now);
}

// The context is the label C string passed when the timer was allocated.
void note_fired(void* context) { note(static_cast<const char*>(context)); }

class KernelTimers : public RuntimeTest {
 protected:
  // g_trace is pointed here before run_in_thread, so every callback appends to this test's trace.
  void SetUp() override {
    RuntimeTest::SetUp();
    g_trace = &trace_;
  }
  std::vector<std::string> trace_;
};

// ---- firing, restarting, stopping --------------------------------------------------------------

enum class Then { Nothing, Start, Stop };

struct FiringCase {
  const char* name;
  QuorTimerType type;
  uint32_t period;
  uint32_t then_at;  // tick of the second call
  Then then;
  uint32_t then_period;
  std::vector<std::string> fired;  // until tick 33
};

void PrintTo(const FiringCase& c, std::ostream* os) { *os << c.name; }

class Firing : public KernelTimers, public ::testing::WithParamInterface<FiringCase> {};

// One timer labelled "T" is started, optionally restarted or stopped at then_at, and watched until
// tick 33. Every entry must name TimersSrv, the kernel's timer task.
TEST_P(Firing, CallbacksRunInTheTimerTask) {
  const FiringCase& c = GetParam();
  run_in_thread([&] {
    // The context parameter is not const, so the literal label is cast; note only reads it.
    QuorTimer* timer = quor_timer_alloc(note_fired, c.type, const_cast<char*>("T"));
    EXPECT_EQ(quor_timer_start(timer, c.period), QuorStatusOk);
    sleep_until(c.then_at);
    if (c.then == Then::Start) {
      EXPECT_EQ(quor_timer_start(timer, c.then_period), QuorStatusOk);
    } else if (c.then == Then::Stop) {
      EXPECT_EQ(quor_timer_stop(timer), QuorStatusOk);
    }
    sleep_until(33);
    quor_timer_free(timer);
  });
  EXPECT_EQ(trace_, c.fired);
}

// A one-shot timer restarted at tick 5 for 10 ticks fires once at 15 and not at 10. The periodic
// timer fires at 10, is restarted at 15 with period 4, then fires at 19, 23, 27 and 31; its next
// firing, 35, lies past 33. Stopping the periodic timer at 25 removes its firing at 30.
INSTANTIATE_TEST_SUITE_P(
    Runtime, Firing,
    ::testing::Values(
        FiringCase{"Once", QuorTimerTypeOnce, 10, 0, Then::Nothing, 0, {"T@10 in TimersSrv"}},
        FiringCase{"Periodic",
                   QuorTimerTypePeriodic,
                   10,
                   0,
                   Then::Nothing,
                   0,
                   {"T@10 in TimersSrv", "T@20 in TimersSrv", "T@30 in TimersSrv"}},
        FiringCase{"OnceRestartedBeforeItFired", QuorTimerTypeOnce, 10, 5, Then::Start, 10, {"T@15 in TimersSrv"}},
        FiringCase{"PeriodicRestartedWithANewPeriod",
                   QuorTimerTypePeriodic,
                   10,
                   15,
                   Then::Start,
                   4,
                   {"T@10 in TimersSrv", "T@19 in TimersSrv", "T@23 in TimersSrv", "T@27 in TimersSrv",
                    "T@31 in TimersSrv"}},
        FiringCase{"PeriodicStopped",
                   QuorTimerTypePeriodic,
                   10,
                   25,
                   Then::Stop,
                   0,
                   {"T@10 in TimersSrv", "T@20 in TimersSrv"}}),
    [](const ::testing::TestParamInfo<FiringCase>& info) { return std::string(info.param.name); });

// ---- flushing behind a busy timer task -----------------------------------------------------------

// Timer A's callback holds the timer task from tick 10 until a helper
// releases it at tick 30. At tick 12 the test stops or frees timer B (due
// at 20): the command waits in the timer task's queue, and the call that
// flushes returns only at tick 30, once the timer task has handled it; B
// never fires.
enum class Withdraw { StopThenFlush, Free };

struct FlushCase {
  const char* name;
  Withdraw withdraw;
};

void PrintTo(const FlushCase& c, std::ostream* os) { *os << c.name; }

// Shared by A's callback and the helper through a global because both are captureless.
QuorSemaphore* g_gate;

class FlushBehindABusyTimerTask : public KernelTimers, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(FlushBehindABusyTimerTask, ReturnsOnceEarlierCommandsWereHandled) {
  const FlushCase& c = GetParam();
  run_in_thread([&] {
    g_gate = quor_semaphore_alloc(1, 0);
    // A's callback runs in the timer task and blocks it on the gate, so commands sent to the timer
    // task from tick 10 on wait in its queue.
    QuorTimer* a = quor_timer_alloc(
        [](void*) {
          note("A");
          EXPECT_EQ(quor_semaphore_acquire(g_gate, QuorWaitForever), QuorStatusOk);
        },
        QuorTimerTypeOnce, nullptr);
    QuorTimer* b = quor_timer_alloc(note_fired, QuorTimerTypeOnce, const_cast<char*>("B"));
    quor_timer_start(a, 10);
    quor_timer_start(b, 20);
    QuorThread* helper = quor_thread_alloc_ex(
        "helper", 2048,
        [](void*) -> int32_t {
          sleep_until(30);
          quor_semaphore_release(g_gate);
          return 0;
        },
        nullptr);
    quor_thread_start(helper);
    // By tick 12, A has fired and holds the timer task, while B, due at 20, is still pending.
    sleep_until(12);
    if (c.withdraw == Withdraw::StopThenFlush) {
      quor_timer_stop(b);
      quor_timer_flush();
      note("flushed");
    } else {
      // Freeing also waits for the timer task, so the note after it carries tick 30 just as in the
      // flush case.
      quor_timer_free(b);
      note("freed");
      // Cleared so the clean-up below does not free B a second time.
      b = nullptr;
    }
    sleep_until(40);
    quor_thread_join(helper);
    quor_thread_free(helper);
    quor_timer_free(a);
    if (b) quor_timer_free(b);
    quor_semaphore_free(g_gate);
  });
  // The tick in the note shows the withdrawing call returned only at 30, and the absence of B
  // shows its firing was removed.
  const char* done = c.withdraw == Withdraw::StopThenFlush ? "flushed@30 in test" : "freed@30 in test";
  EXPECT_EQ(trace_, (std::vector<std::string>{"A@10 in TimersSrv", done}));
}

INSTANTIATE_TEST_SUITE_P(Runtime, FlushBehindABusyTimerTask,
                         ::testing::Values(FlushCase{"StopThenFlush", Withdraw::StopThenFlush},
                                           FlushCase{"Free", Withdraw::Free}),
                         [](const ::testing::TestParamInfo<FlushCase>& info) { return std::string(info.param.name); });

TEST_F(KernelTimers, FlushWithNothingQueuedReturnsAtOnce) {
  // Starts at 1 so the check fails if the body never ran.
  uint32_t spent = 1;
  run_in_thread([&] {
    uint32_t start = quor_get_tick();
    quor_timer_flush();
    spent = quor_get_tick() - start;
  });
  EXPECT_EQ(spent, 0u);
}

// ---- misuse ------------------------------------------------------------------------------------

struct MisuseCase {
  const char* name;
  void (*body)();
  const char* condition;  // the check that must fail, in lib/quor/core/timer.cpp
};

void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }

void nothing(void*) {}

void alloc_in_interrupt() { quor_timer_alloc(nothing, QuorTimerTypeOnce, nullptr); }

// The check that both context-misuse cases must fail: a timer call from an interrupt, or with
// interrupts masked.
constexpr const char* kThreadContext = "!quor_kernel_is_irq_or_masked()";

class KernelTimerMisuse : public KernelTimers, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(KernelTimerMisuse, IsACheckFailure) {
  // Each body runs in the test thread and must halt the chip with the failed check attributed to
  // timer.cpp.
  EXPECT_EXIT(run_in_thread(GetParam().body), kHalted, failed_check(GetParam().condition, "lib/quor/core/timer.cpp"));
}

// A missing callback and a forever period are refused as given. The last two cases reach the
// context check, one from an interrupt handler that allocates and one from a flush inside a
// critical section.
INSTANTIATE_TEST_SUITE_P(
    Runtime, KernelTimerMisuse,
    ::testing::Values(MisuseCase{"NoCallback", [] { quor_timer_alloc(nullptr, QuorTimerTypeOnce, nullptr); },
                                 "callback != nullptr"},
                      MisuseCase{"StartForEver",
                                 [] {
                                   quor_timer_start(quor_timer_alloc(nothing, QuorTimerTypeOnce, nullptr),
                                                    QuorWaitForever);
                                 },
                                 "ticks != QuorWaitForever"},
                      MisuseCase{"FromAnInterrupt",
                                 [] {
                                   port_irq_set_handler(21, alloc_in_interrupt);
                                   port_irq_enable(21);
                                   // Pending the enabled line runs alloc_in_interrupt in interrupt
                                   // context, where the allocation fails the thread-context check.
                                   port_irq_set_pending(21);
                                 },
                                 kThreadContext},
                      MisuseCase{"WithInterruptsMasked",
                                 [] {
                                   __QuorCriticalInfo critical = __quor_critical_enter();
                                   // The flush runs with interrupts masked by the critical section
                                   // and halts before the exit below is reached.
                                   quor_timer_flush();
                                   __quor_critical_exit(critical);
                                 },
                                 kThreadContext}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace runtime_test
