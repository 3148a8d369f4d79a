// Event-loop timers and the loop's tick: the order of due timers, one firing
// per pass, the catch-up of periodic timers, requests applied by the loop,
// and the misuse that stops the chip.
#include "quor/core/event_loop_timer.h"

#include <string>
#include <vector>

#include "quor/core/event_loop.h"
#include "quor/core/kernel.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

// Exit predicate for the death tests: a failed check makes the port exit with its halt status.
const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);

// Points at the current fixture's trace, set in SetUp, because the callbacks are plain functions
// with no other way to reach the test object.
std::vector<std::string>* g_trace;
// The loop under test, set at the start of each thread body before any callback that reads it can
// run.
QuorEventLoop* g_loop;

// Appends "what@tick", e.g. "b@10" when timer b fires at tick 10, so each expected trace checks
// both order and time.
void note(const std::string& what) { g_trace->push_back(what + "@" + std::to_string(quor_get_tick())); }

void stop_loop(void* context) { quor_event_loop_stop(static_cast<QuorEventLoop*>(context)); }

// Bounds a run with a one-shot timer that stops the loop after `ticks`; the caller owns the
// returned timer and frees it after the run.
QuorEventLoopTimer* stop_after(QuorEventLoop* loop, uint32_t ticks) {
  QuorEventLoopTimer* timer = quor_event_loop_timer_alloc(loop, stop_loop, QuorEventLoopTimerTypeOnce, loop);
  quor_event_loop_timer_start(timer, ticks);
  return timer;
}

// Notes its name (the context) when it fires.
void note_name(void* context) { note(static_cast<const char*>(context)); }

// Notes its name, and pends a callback that notes "p" and the name: the
// pending callback runs in the pass after the firing, so a firing that
// comes before it happened in a later pass.
void note_and_pend(void* context) {
  note(static_cast<const char*>(context));
  // The lambda captures nothing, so it converts to a plain callback, and the timer's name travels
  // as its context.
  quor_event_loop_pend_callback(
      g_loop, [](void* name) { note(std::string("p") + static_cast<const char*>(name)); }, context);
}

// A fresh fixture per test gives an empty trace_, and SetUp points g_trace at it after the base
// set-up.
class LoopTimers : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    g_trace = &trace_;
  }
  std::vector<std::string> trace_;
};

// ---- the order of due timers --------------------------------------------------------------

struct Arming {
  const char* name;
  uint32_t interval;
};

struct OrderCase {
  const char* name;
  std::vector<Arming> armed;  // in the order of the start calls, all in one callback
  // Expected trace: each firing followed by the "p" entry its pending callback adds.
  std::vector<std::string> fired;
};

// Gives gtest the case's name to print instead of a byte dump.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class DueOrder : public LoopTimers, public ::testing::WithParamInterface<OrderCase> {};

// Because each firing's pended "p" entry appears before the next firing, even at the same tick,
// the trace shows that the firings happened in separate passes.
TEST_P(DueOrder, OneTimerFiresPerPassSoonestFirstThenInArmingOrder) {
  const OrderCase& c = GetParam();
  run_in_thread([&] {
    g_loop = quor_event_loop_alloc();
    std::vector<QuorEventLoopTimer*> timers;
    for (const Arming& arming : c.armed) {
      timers.push_back(quor_event_loop_timer_alloc(g_loop, note_and_pend, QuorEventLoopTimerTypeOnce,
                                                   const_cast<char*>(arming.name)));
    }
    // The pended lambda cannot capture, so the case and the timers reach it through function
    // statics set just before the loop runs.
    static const OrderCase* armed_case;
    static std::vector<QuorEventLoopTimer*>* armed_timers;
    armed_case = &c;
    armed_timers = &timers;
    // All started in one pending callback, so in one pass.
    quor_event_loop_pend_callback(
        g_loop,
        [](void*) {
          for (size_t i = 0; i < armed_case->armed.size(); i++) {
            quor_event_loop_timer_start((*armed_timers)[i], armed_case->armed[i].interval);
          }
        },
        nullptr);
    // At 100 ticks, well after the longest arming of 30, so every armed timer fires before the
    // stop.
    QuorEventLoopTimer* stopper = stop_after(g_loop, 100);
    quor_event_loop_run(g_loop);
    // Timers are freed after the run and before their loop.
    for (QuorEventLoopTimer* timer : timers) quor_event_loop_timer_free(timer);
    quor_event_loop_timer_free(stopper);
    quor_event_loop_free(g_loop);
  });
  EXPECT_EQ(trace_, c.fired);
}

// Example, TwoPairs arms a20, b10, c20, d10: the 10-tick pair fires first in arming order (b, then
// d), and then a and c fire at 20.
INSTANTIATE_TEST_SUITE_P(
    Runtime, DueOrder,
    ::testing::Values(
        OrderCase{"SameIntervalKeepsStartOrder",
                  {{"b", 10}, {"a", 10}, {"c", 10}},
                  {"b@10", "pb@10", "a@10", "pa@10", "c@10", "pc@10"}},
        OrderCase{"SoonestFirst", {{"a", 30}, {"b", 10}, {"c", 20}}, {"b@10", "pb@10", "c@20", "pc@20", "a@30", "pa@30"}},
        OrderCase{"EqualOneGoesBehindTheEarlierEqualOne",
                  {{"a", 10}, {"b", 20}, {"c", 10}},
                  {"a@10", "pa@10", "c@10", "pc@10", "b@20", "pb@20"}},
        OrderCase{"TwoPairs",
                  {{"a", 20}, {"b", 10}, {"c", 20}, {"d", 10}},
                  {"b@10", "pb@10", "d@10", "pd@10", "a@20", "pa@20", "c@20", "pc@20"}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// ---- periodic catch-up -------------------------------------------------------------------------

struct CatchUpCase {
  const char* name;
  uint32_t blocked_until;  // a callback at tick 10 holds the loop until then; 0: none
  std::vector<std::string> fired;
};

void PrintTo(const CatchUpCase& c, std::ostream* os) { *os << c.name; }

class PeriodicCatchUp : public LoopTimers, public ::testing::WithParamInterface<CatchUpCase> {};

// A 100-tick periodic timer armed at tick 0. After a late firing it skips
// the periods it missed and keeps its phase.
TEST_P(PeriodicCatchUp, FiresOnceLateThenBackOnItsPhase) {
  const CatchUpCase& c = GetParam();
  run_in_thread([&] {
    g_loop = quor_event_loop_alloc();
    // Static so the capture-less callback can count it, and reset here because a static keeps its
    // value from one case to the next.
    static int fired;
    fired = 0;
    QuorEventLoopTimer* periodic = quor_event_loop_timer_alloc(
        g_loop,
        [](void*) {
          note("periodic");
          // Stopping on the third firing gives each case exactly three trace entries.
          if (++fired == 3) quor_event_loop_stop(g_loop);
        },
        QuorEventLoopTimerTypePeriodic, nullptr);
    quor_event_loop_timer_start(periodic, 100);
    static uint32_t blocked_until;
    blocked_until = c.blocked_until;
    // Delays by blocked_until minus the current tick, so the loop is held until exactly
    // blocked_until; fired at 10 with 250, it delays 240 ticks.
    QuorEventLoopTimer* blocker = quor_event_loop_timer_alloc(
        g_loop, [](void*) { quor_delay_tick(blocked_until - quor_get_tick()); }, QuorEventLoopTimerTypeOnce,
        nullptr);
    // With 0 the blocker is allocated but never started, so OnTime runs unheld and the free below
    // finds it unarmed.
    if (c.blocked_until != 0) quor_event_loop_timer_start(blocker, 10);
    quor_event_loop_run(g_loop);
    // Unlike a one-shot, a periodic timer is still running after its firings and the stop.
    EXPECT_TRUE(quor_event_loop_timer_is_running(periodic));
    quor_event_loop_timer_free(periodic);
    quor_event_loop_timer_free(blocker);
    quor_event_loop_free(g_loop);
  });
  EXPECT_EQ(trace_, c.fired);
}

// BlockedFor250: due at 100 but held until 250, it fires once late at 250, skips the 200 period
// and then fires at 300 and 400 on its phase. Held until 199, it fires at 199 and then at 200,
// because 200 is a later period. Held until exactly 300, it fires at 300 once, not three times.
INSTANTIATE_TEST_SUITE_P(
    Runtime, PeriodicCatchUp,
    ::testing::Values(CatchUpCase{"OnTime", 0, {"periodic@100", "periodic@200", "periodic@300"}},
                      CatchUpCase{"BlockedFor250", 250, {"periodic@250", "periodic@300", "periodic@400"}},
                      CatchUpCase{"BlockedJustShortOfTwoPeriods", 199, {"periodic@199", "periodic@200", "periodic@300"}},
                      CatchUpCase{"BlockedForExactlyThreePeriods", 300, {"periodic@300", "periodic@400", "periodic@500"}}),
    [](const ::testing::TestParamInfo<CatchUpCase>& info) { return std::string(info.param.name); });

// ---- requests filed while a timer is due ----------------------------------------------------

// Timer A (10 ticks) is due while a pending callback holds the loop until
// tick 15 and then files a request on A. A stop or a free keeps A from
// firing in that pass; a new start does not, and arms A again.
enum class LateRequest { Stop, Free, Start };

struct LateRequestCase {
  const char* name;
  LateRequest request;
  std::vector<std::string> fired;
};

void PrintTo(const LateRequestCase& c, std::ostream* os) { *os << c.name; }

class DueTimerWithRequest : public LoopTimers, public ::testing::WithParamInterface<LateRequestCase> {};

TEST_P(DueTimerWithRequest, FiresOnlyWithoutAStopOrFree) {
  const LateRequestCase& c = GetParam();
  run_in_thread([&] {
    g_loop = quor_event_loop_alloc();
    // Statics, because the nested pending callback captures nothing.
    static QuorEventLoopTimer* a;
    static LateRequest request;
    request = c.request;
    a = quor_event_loop_timer_alloc(g_loop, note_name, QuorEventLoopTimerTypeOnce, const_cast<char*>("A"));
    // A is armed at tick 0, so it is due at 10.
    quor_event_loop_timer_start(a, 10);
    // B fires at 5 and pends the callback that holds the loop.
    QuorEventLoopTimer* b = quor_event_loop_timer_alloc(
        g_loop,
        [](void*) {
          // The holder runs as a pending callback in the pass after B fires at tick 5, so A's
          // deadline passes while it holds the loop.
          quor_event_loop_pend_callback(
              g_loop,
              [](void*) {
                // Delays until the current tick is 15, past A's deadline of 10.
                quor_delay_tick(15 - quor_get_tick());
                switch (request) {
                  case LateRequest::Stop:
                    quor_event_loop_timer_stop(a);
                    break;
                  case LateRequest::Free:
                    quor_event_loop_timer_free(a);
                    // Cleared so the test body skips its own check and free of the freed timer.
                    a = nullptr;
                    break;
                  case LateRequest::Start:
                    // Re-arms A at tick 15 for 10 ticks: the due firing still happens at 15, and
                    // the new arming fires at 25.
                    quor_event_loop_timer_start(a, 10);
                    break;
                }
              },
              nullptr);
        },
        QuorEventLoopTimerTypeOnce, nullptr);
    quor_event_loop_timer_start(b, 5);
    QuorEventLoopTimer* stopper = stop_after(g_loop, 50);
    quor_event_loop_run(g_loop);
    if (a) {
      // In the Stop case A was stopped, and in the Start case the one-shot has fired for the last
      // time at 25.
      EXPECT_FALSE(quor_event_loop_timer_is_running(a));
      quor_event_loop_timer_free(a);
    }
    quor_event_loop_timer_free(b);
    quor_event_loop_timer_free(stopper);
    quor_event_loop_free(g_loop);
  });
  EXPECT_EQ(trace_, c.fired);
}

INSTANTIATE_TEST_SUITE_P(Runtime, DueTimerWithRequest,
                         ::testing::Values(LateRequestCase{"Stop", LateRequest::Stop, {}},
                                           LateRequestCase{"Free", LateRequest::Free, {}},
                                           LateRequestCase{"Start", LateRequest::Start, {"A@15", "A@25"}}),
                         [](const ::testing::TestParamInfo<LateRequestCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- requests before the loop runs --------------------------------------------------------------

enum class Call { Start10, Start30, Stop };

struct SequenceCase {
  const char* name;
  std::vector<Call> calls;  // made before the loop runs
  std::vector<std::string> fired;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class RequestSequence : public LoopTimers, public ::testing::WithParamInterface<SequenceCase> {};

// Requests are only filed before the run, so the running state stays false, and the loop applies
// just the last request filed.
TEST_P(RequestSequence, TheLastRequestWins) {
  const SequenceCase& c = GetParam();
  run_in_thread([&] {
    g_loop = quor_event_loop_alloc();
    QuorEventLoopTimer* timer =
        quor_event_loop_timer_alloc(g_loop, note_name, QuorEventLoopTimerTypeOnce, const_cast<char*>("T"));
    for (Call call : c.calls) {
      if (call == Call::Stop) {
        quor_event_loop_timer_stop(timer);
      } else {
        // Start10 and Start30 map to intervals of 10 and 30 ticks.
        quor_event_loop_timer_start(timer, call == Call::Start10 ? 10 : 30);
      }
      EXPECT_FALSE(quor_event_loop_timer_is_running(timer));  // nothing applied yet
    }
    // At 50, after the longest interval of 30.
    QuorEventLoopTimer* stopper = stop_after(g_loop, 50);
    quor_event_loop_run(g_loop);
    EXPECT_FALSE(quor_event_loop_timer_is_running(timer));
    quor_event_loop_timer_free(timer);
    quor_event_loop_timer_free(stopper);
    quor_event_loop_free(g_loop);
  });
  EXPECT_EQ(trace_, c.fired);
}

// StartStopStart ends on Start30, so T fires once at 30; StartThenStop ends on a stop, so nothing
// fires.
INSTANTIATE_TEST_SUITE_P(
    Runtime, RequestSequence,
    ::testing::Values(SequenceCase{"StartThenStop", {Call::Start10, Call::Stop}, {}},
                      SequenceCase{"StopThenStart", {Call::Stop, Call::Start10}, {"T@10"}},
                      SequenceCase{"LastIntervalWins", {Call::Start30, Call::Start10}, {"T@10"}},
                      SequenceCase{"StartStopStart", {Call::Start10, Call::Stop, Call::Start30}, {"T@30"}}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

// A 20-tick timer restarted at tick 15 fires a full interval after the
// restart; the running state follows the applied requests.
TEST_F(LoopTimers, RestartingARunningTimerStartsAFullInterval) {
  // Running state at three points: after the first start but before the run (false, not yet
  // applied), in the restarter at 15 (true), and after the run (false).
  std::vector<bool> running;
  run_in_thread([&] {
    g_loop = quor_event_loop_alloc();
    static QuorEventLoopTimer* timer;
    static std::vector<bool>* seen;
    seen = &running;
    timer = quor_event_loop_timer_alloc(g_loop, note_name, QuorEventLoopTimerTypeOnce, const_cast<char*>("T"));
    quor_event_loop_timer_start(timer, 20);
    running.push_back(quor_event_loop_timer_is_running(timer));
    QuorEventLoopTimer* restarter = quor_event_loop_timer_alloc(
        g_loop,
        [](void*) {
          seen->push_back(quor_event_loop_timer_is_running(timer));
          // Restarting at 15 for 20 ticks moves the firing from 20 to 35.
          quor_event_loop_timer_start(timer, 20);
        },
        QuorEventLoopTimerTypeOnce, nullptr);
    quor_event_loop_timer_start(restarter, 15);
    // At 60, after the restarted firing at 35.
    QuorEventLoopTimer* stopper = stop_after(g_loop, 60);
    quor_event_loop_run(g_loop);
    running.push_back(quor_event_loop_timer_is_running(timer));  // a one-shot stops when it fires
    for (QuorEventLoopTimer* t : {timer, restarter, stopper}) quor_event_loop_timer_free(t);
    quor_event_loop_free(g_loop);
  });
  EXPECT_EQ(trace_, (std::vector<std::string>{"T@35"}));
  EXPECT_EQ(running, (std::vector<bool>{false, true, false}));
}

// A one-shot timer may free itself in its callback; the loop releases it
// in the next pass and can be freed afterwards.
TEST_F(LoopTimers, AOneShotTimerFreesItselfInItsCallback) {
  run_in_thread([] {
    g_loop = quor_event_loop_alloc();
    // Static so the timer's own capture-less callback can free it.
    static QuorEventLoopTimer* timer;
    timer = quor_event_loop_timer_alloc(
        g_loop,
        [](void*) {
          note("T");
          quor_event_loop_timer_free(timer);
        },
        QuorEventLoopTimerTypeOnce, nullptr);
    quor_event_loop_timer_start(timer, 10);
    // At 20, leaving the loop a pass after the firing at 10 to release the freed timer.
    QuorEventLoopTimer* stopper = stop_after(g_loop, 20);
    quor_event_loop_run(g_loop);
    // The timer is not freed here, because its callback has already freed it.
    quor_event_loop_timer_free(stopper);
    quor_event_loop_free(g_loop);
  });
  EXPECT_EQ(trace_, (std::vector<std::string>{"T@10"}));
}

// ---- the tick ------------------------------------------------------------------------------------

// A 10-tick tick; a timer at tick 5 holds the loop until tick 35. The late
// tick catches up one interval per pass, then keeps its phase.
TEST_F(LoopTimers, ALateTickCatchesUpOneIntervalPerPass) {
  run_in_thread([] {
    g_loop = quor_event_loop_alloc();
    static int ticks;
    ticks = 0;
    quor_event_loop_tick_set(
        g_loop, 10,
        [](void*) {
          note("tick");
          // Stops on the fifth tick, matching the five expected entries.
          if (++ticks == 5) quor_event_loop_stop(g_loop);
        },
        nullptr);
    QuorEventLoopTimer* blocker = quor_event_loop_timer_alloc(
        g_loop, [](void*) { quor_delay_tick(30); }, QuorEventLoopTimerTypeOnce, nullptr);
    quor_event_loop_timer_start(blocker, 5);
    quor_event_loop_run(g_loop);
    quor_event_loop_timer_free(blocker);
    quor_event_loop_free(g_loop);
  });
  // Each of the three missed deadlines runs at 35 in its own pass, and then the tick is back on
  // its 10-tick phase at 40 and 50.
  EXPECT_EQ(trace_, (std::vector<std::string>{"tick@35", "tick@35", "tick@35", "tick@40", "tick@50"}));
}

// A timer and the tick due at tick 10: the timer fires, and the tick waits
// for the next pass, after the callback the timer pended.
TEST_F(LoopTimers, TheTickRunsOnlyInPassesWithoutAFiring) {
  run_in_thread([] {
    g_loop = quor_event_loop_alloc();
    quor_event_loop_tick_set(g_loop, 10, [](void*) { note("tick"); }, nullptr);
    QuorEventLoopTimer* timer =
        quor_event_loop_timer_alloc(g_loop, note_and_pend, QuorEventLoopTimerTypeOnce, const_cast<char*>("T"));
    quor_event_loop_timer_start(timer, 10);
    // At 15, after the firing and the tick at 10 but before the next tick at 20.
    QuorEventLoopTimer* stopper = stop_after(g_loop, 15);
    quor_event_loop_run(g_loop);
    quor_event_loop_timer_free(timer);
    quor_event_loop_timer_free(stopper);
    quor_event_loop_free(g_loop);
  });
  // At tick 10, T's firing, its pended callback and then the tick each run in their own pass.
  EXPECT_EQ(trace_, (std::vector<std::string>{"T@10", "pT@10", "tick@10"}));
}

// ---- misuse --------------------------------------------------------------------------------------

struct MisuseCase {
  const char* name;
  // Runs inside run_in_thread and must trip a check.
  void (*body)();
  std::string expected;  // the failed check's line
};

void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }

// A no-op callback for cases where only the allocation or start is under test.
void nothing(void*) {}

class TimerMisuse : public LoopTimers, public ::testing::WithParamInterface<MisuseCase> {};

// EXPECT_EXIT runs the body in a child process, which must exit with the halt status and print
// stderr that matches `expected`.
TEST_P(TimerMisuse, IsACheckFailure) { EXPECT_EXIT(run_in_thread(GetParam().body), kHalted, GetParam().expected); }

constexpr const char* kTimerSource = "lib/quor/core/event_loop_timer.cpp";

INSTANTIATE_TEST_SUITE_P(
    Runtime, TimerMisuse,
    ::testing::Values(
        MisuseCase{
            "NoCallback",
            [] { quor_event_loop_timer_alloc(quor_event_loop_alloc(), nullptr, QuorEventLoopTimerTypeOnce, nullptr); },
            failed_check("callback != nullptr", kTimerSource)},
        MisuseCase{"UnknownType",
                   [] {
                     // 2 is past QuorEventLoopTimerTypePeriodic, the highest type the check
                     // accepts.
                     quor_event_loop_timer_alloc(quor_event_loop_alloc(), nothing, static_cast<QuorEventLoopTimerType>(2),
                                                 nullptr);
                   },
                   failed_check("type <= QuorEventLoopTimerTypePeriodic", kTimerSource)},
        MisuseCase{"StartAfterFree",
                   [] {
                     QuorEventLoopTimer* timer =
                         quor_event_loop_timer_alloc(quor_event_loop_alloc(), nothing, QuorEventLoopTimerTypeOnce, nullptr);
                     quor_event_loop_timer_free(timer);
                     // A start on an already freed timer.
                     quor_event_loop_timer_start(timer, 10);
                   },
                   failed_check("timer->request != QuorEventLoopTimerRequestFree", kTimerSource)},
        MisuseCase{"StartFromAnotherThread",
                   [] {
                     // Static so the capture-less thread function can reach it.
                     static QuorEventLoopTimer* timer;
                     timer = quor_event_loop_timer_alloc(quor_event_loop_alloc(), nothing, QuorEventLoopTimerTypeOnce,
                                                         nullptr);
                     QuorThread* other = quor_thread_alloc_ex(
                         "other", 2048,
                         [](void*) -> int32_t {
                           // Started on a thread that is not the loop's own.
                           quor_event_loop_timer_start(timer, 10);
                           return 0;
                         },
                         nullptr);
                     quor_thread_start(other);
                     // The check fails on the other thread, so the pattern also expects the
                     // "[other]" tag on the failure line.
                     quor_thread_join(other);
                   },
                   failed_check("quor_thread_get_current_id() == loop->thread_id", kTimerSource) +
                       ".*\\[other\\] quor_check failed"},
        MisuseCase{"FreeingALoopWithAnArmedTimer",
                   [] {
                     QuorEventLoop* loop = quor_event_loop_alloc();
                     quor_event_loop_timer_start(quor_event_loop_timer_alloc(loop, nothing, QuorEventLoopTimerTypeOnce, nullptr),
                                                 10);
                     // The loop is freed while its timer is still started, and that check is in
                     // event_loop.cpp, not the timer source.
                     quor_event_loop_free(loop);
                   },
                   failed_check("!quor_event_loop_timers_any_armed(loop)", "lib/quor/core/event_loop.cpp")}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace runtime_test
