// Shared state: the value, its subscribers, its lock and its misuse.
#include "quor/core/state.h"

#include <array>
#include <string>
#include <vector>

#include "quor/core/check.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

using Value = std::array<uint32_t, 3>;

// What one subscriber saw, in order.
struct Seen {
  // The label this subscriber writes before each value, and the log shared by every subscriber in
  // the test.
  std::string name;
  std::vector<std::string>* log;
};

// Formats the three words of a Value as "name:x,y,z", so the log shows every value each subscriber
// was called with.
void record_value(const void* item, void* context) {
  auto* seen = static_cast<Seen*>(context);
  const auto* value = static_cast<const Value*>(item);
  seen->log->push_back(seen->name + ":" + std::to_string((*value)[0]) + "," + std::to_string((*value)[1]) + "," +
                       std::to_string((*value)[2]));
}

// acquire returns the state's own storage with the lock held. The write lands in place, and the
// release afterwards is what calls the subscribers.
void write_value(QuorState* state, Value value) {
  *static_cast<Value*>(quor_state_acquire(state)) = value;
  quor_state_release(state);
}

class State : public RuntimeTest {
 protected:
  // Crashes the run 10 ms from now, for tests that expect a crash sooner.
  void start_watchdog() {
    start_thread("watchdog", [] {
      quor_delay_tick(10);
      quor_crash("too late");
    });
  }
};

// A new state starts as zeros, and subscribe calls the new callback at once with the current
// value. Trace: first sees 0,0,0 on subscribe, then 7,8,9 on the write, and second sees only 7,8,9
// on its subscribe.
TEST_F(State, ANewSubscriberIsCalledAtOnceWithTheCurrentValue) {
  std::vector<std::string> log;
  run_in_thread([&] {
    QuorState* state = quor_state_alloc(sizeof(Value));
    Seen first{"first", &log};
    quor_state_subscribe(state, record_value, &first);
    // The entry is already there, so the call happened inside subscribe, in this thread.
    EXPECT_EQ(log, (std::vector<std::string>{"first:0,0,0"})) << "called before subscribe returned";

    write_value(state, {7, 8, 9});
    Seen second{"second", &log};
    quor_state_subscribe(state, record_value, &second);
  });
  EXPECT_EQ(log, (std::vector<std::string>{"first:0,0,0", "first:7,8,9", "second:7,8,9"}));
}

// Unlike publish/subscribe, the order here is oldest first. The immediate calls made by subscribe
// also count, which is why d appears with 2,0,0.
TEST_F(State, SubscribersAreCalledInSubscriptionOrderUntilTheyUnsubscribe) {
  std::vector<std::string> log;
  run_in_thread([&] {
    QuorState* state = quor_state_alloc(sizeof(Value));
    Seen a{"a", &log}, b{"b", &log}, c{"c", &log}, d{"d", &log};
    QuorStateSub* sub_a = quor_state_subscribe(state, record_value, &a);
    QuorStateSub* sub_b = quor_state_subscribe(state, record_value, &b);
    QuorStateSub* sub_c = quor_state_subscribe(state, record_value, &c);
    // Drops the immediate calls "a:0,0,0", "b:0,0,0" and "c:0,0,0" made by the three subscribes.
    log.clear();

    write_value(state, {1, 0, 0});
    quor_state_unsubscribe(sub_b);  // from the middle
    write_value(state, {2, 0, 0});
    quor_state_unsubscribe(sub_a);  // the first
    // d's subscribe logs "d:2,0,0" straight away, because the current value is still 2,0,0.
    QuorStateSub* sub_d = quor_state_subscribe(state, record_value, &d);
    write_value(state, {3, 0, 0});
    quor_state_unsubscribe(sub_d);  // the last
    quor_state_unsubscribe(sub_c);
    // Every subscriber is gone, so this write logs nothing.
    write_value(state, {4, 0, 0});
  });
  EXPECT_EQ(log, (std::vector<std::string>{"a:1,0,0", "b:1,0,0", "c:1,0,0", "a:2,0,0", "c:2,0,0", "d:2,0,0",
                                           "c:3,0,0", "d:3,0,0"}));
}

TEST_F(State, GetCopiesTheWholeValue) {
  run_in_thread([] {
    QuorState* state = quor_state_alloc(sizeof(Value));
    // Pre-filled with ones to show that get overwrites all three words with the zeros of a fresh
    // state.
    Value out{1, 1, 1};
    quor_state_get(state, &out);
    EXPECT_EQ(out, (Value{0, 0, 0}));
    write_value(state, {0xFFFFFFFF, 2, 0x12345678});
    quor_state_get(state, &out);
    EXPECT_EQ(out, (Value{0xFFFFFFFF, 2, 0x12345678}));

    QuorState* one_byte = quor_state_alloc(1);
    *static_cast<uint8_t*>(quor_state_acquire(one_byte)) = 0xA5;
    quor_state_release(one_byte);
    // The second byte is a sentinel outside the one-byte state.
    uint8_t byte_out[2] = {0, 0x5A};
    quor_state_get(one_byte, byte_out);
    EXPECT_EQ(byte_out[0], 0xA5);
    EXPECT_EQ(byte_out[1], 0x5A) << "only item_size bytes are copied";
  });
}

// A reader waits while a writer holds the value, and the writer's
// subscribers run in the writer's thread before the reader gets in.
TEST_F(State, ReadersWaitForTheWriterWhoseThreadRunsTheCallbacks) {
  // Which thread ran a callback, and at what tick.
  struct Observation {
    QuorThreadId thread;
    uint32_t tick;
  };
  std::vector<Observation> calls;
  uint32_t start = 0;
  uint32_t got_at = 0;
  Value got{};
  QuorThreadId writer_id = nullptr;
  QuorThreadId main_id = nullptr;
  run_in_thread([&] {
    main_id = quor_thread_get_current_id();
    QuorState* state = quor_state_alloc(sizeof(Value));
    quor_state_subscribe(
        state, [](const void*, void* ctx) {
          static_cast<std::vector<Observation>*>(ctx)->push_back({quor_thread_get_current_id(), quor_get_tick()});
        },
        &calls);
    start = quor_get_tick();
    QuorThread* writer = start_thread("writer", [&] {
      auto* value = static_cast<Value*>(quor_state_acquire(state));
      // The writer keeps the lock for 10 ticks before filling in the value.
      quor_delay_tick(10);
      *value = {5, 6, 7};
      quor_state_release(state);
    });
    writer_id = quor_thread_get_id(writer);
    // One tick of delay lets the writer take the lock first. The get below then waits until the
    // writer releases at tick 10.
    quor_delay_tick(1);
    quor_state_get(state, &got);
    got_at = quor_get_tick();
    quor_thread_join(writer);
  });
  EXPECT_EQ(got, (Value{5, 6, 7}));
  // The reader got in only when the writer released, 10 ticks after start, and saw the finished
  // value.
  EXPECT_EQ(got_at - start, 10u);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].thread, main_id);  // on subscribe
  EXPECT_EQ(calls[1].thread, writer_id);
  EXPECT_EQ(calls[1].tick - start, 10u);
}

// The limit is 5000 ticks of waiting; 4999 are fine.
TEST_F(State, AWaiterJustUnderTheLimitGetsTheState) {
  uint32_t waited = 0;
  run_in_thread([&] {
    QuorState* state = quor_state_alloc(sizeof(Value));
    QuorThread* holder = start_thread("holder", [&] {
      quor_state_acquire(state);
      quor_delay_tick(5000);
      quor_state_release(state);
    });
    quor_delay_tick(1);
    uint32_t before = quor_get_tick();
    // The holder took the lock at the start and releases it 5000 ticks later. Waiting starts one
    // tick after that, so the wait is 4999 ticks, just under the limit.
    quor_state_acquire(state);
    waited = quor_get_tick() - before;
    quor_state_release(state);
    quor_thread_join(holder);
  });
  EXPECT_EQ(waited, 4999u);
}

using StateDeathTest = State;

const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);

constexpr const char* kState = "lib/quor/core/state.cpp";
// The check that a thread releasing or finishing a state is the one holding its lock.
constexpr const char* kHeldByCaller = "held_by_caller(state)";
// The check that a thread calling into a state does not already hold its lock, as a callback's
// thread does.
constexpr const char* kNotHeldByCaller = "!held_by_caller(state)";  // from inside its own callback

void ignore_value(const void*, void*) {}

// Three runs: a zero-sized state, subscribing without a callback, and reading into a null output.
TEST_F(StateDeathTest, ZeroSizeMissingCallbackOrOutputAreCheckFailures) {
  EXPECT_EXIT(run_in_thread([] { quor_state_alloc(0); }), kHalted,
              failed_check("item_size != 0") + ".*\\[test\\] quor_check failed");
  EXPECT_EXIT(run_in_thread([] { quor_state_subscribe(quor_state_alloc(4), nullptr, nullptr); }), kHalted,
              failed_check("callback != nullptr", kState) + ".*\\[test\\] quor_check failed");
  EXPECT_EXIT(run_in_thread([] { quor_state_get(quor_state_alloc(4), nullptr); }), kHalted,
              failed_check("item_out != nullptr", kState) + ".*\\[test\\] quor_check failed");
}

TEST_F(StateDeathTest, ReleasingWithoutHoldingIsACheckFailure) {
  EXPECT_EXIT(run_in_thread([] {
                QuorState* state = quor_state_alloc(4);
                quor_state_subscribe(state, ignore_value, nullptr);
                // Subscribed but never acquired, so the release finds the caller is not the
                // holder.
                quor_state_release(state);
              }),
              kHalted, failed_check(kHeldByCaller) + ".*\\[test\\] quor_check failed");
  // Held, but by another thread.
  EXPECT_EXIT(run_in_thread([this] {
                QuorState* state = quor_state_alloc(4);
                start_thread("holder", [state] {
                  quor_state_acquire(state);
                  quor_delay_tick(100);
                });
                quor_delay_tick(1);
                // The holder thread has the lock, but this thread is the one releasing it, so the
                // same check fails.
                quor_state_release(state);
              }),
              kHalted, failed_check(kHeldByCaller) + ".*\\[test\\] quor_check failed");
}

// The waiting thread crashes once it has waited 5 s for the holder: the
// crash report comes right after the witness's line at 4.99 s, before its
// line at 5.01 s.
TEST_F(StateDeathTest, AStateHeldForFiveSecondsCrashesTheThreadWaitingForIt) {
  // Timeline: holder locks at 0 for 6000 ticks, and waiter starts waiting at 1, so its 5000-tick
  // limit runs out near 5001. The witness logs at 4991 and 5011, and the main body sleeps 7000 so
  // the run outlives the crash.
  EXPECT_EXIT(run_in_thread([this] {
                QuorState* state = quor_state_alloc(4);
                start_thread("holder", [state] {
                  quor_state_acquire(state);
                  quor_delay_tick(6000);
                  quor_state_release(state);
                });
                quor_delay_tick(1);
                start_thread("waiter", [state] { quor_state_acquire(state); });
                start_thread("witness", [] {
                  quor_delay_tick(4990);
                  QUOR_LOG_I("Test", "witness before");
                  quor_delay_tick(20);
                  QUOR_LOG_I("Test", "witness after");
                });
                quor_delay_tick(7000);
              }),
              kHalted,
              "witness before\r\n" +
                  failed_check(
                      "quor_mutex_acquire(state->mutex, quor_ms_to_ticks(kStateLockTimeoutMs)) == QuorStatusOk") +
                  "\r\n\033\\[0;31m\\[CRASH\\]\\[waiter\\] quor_check failed");
}

// Callbacks run with the state locked; coming back to the same state from
// one is caught at once, not when the lock's time limit runs out (the
// watchdog thread would crash first).
struct Reentry {
  // armed lets the callback do nothing when subscribe calls it at once, before sub is set.
  QuorState* state;
  QuorStateSub* sub;
  bool armed;
};

TEST_F(StateDeathTest, UnsubscribingFromInsideTheCallbackIsACheckFailure) {
  EXPECT_EXIT(run_in_thread([this] {
                start_watchdog();
                // Static so that the callback, a lambda without captures, can reach it.
                static Reentry r{};
                r.state = quor_state_alloc(4);
                r.sub = quor_state_subscribe(
                    r.state,
                    [](const void*, void*) {
                      // Reached from the release below, in the thread that still holds the state's
                      // lock.
                      if (r.armed) quor_state_unsubscribe(r.sub);
                    },
                    nullptr);
                r.armed = true;
                // An acquire and release with no write still calls the subscribers, which sets off
                // the armed callback.
                quor_state_acquire(r.state);
                quor_state_release(r.state);
              }),
              kHalted, failed_check(kNotHeldByCaller) + ".*\\[CRASH\\]\\[test\\] quor_check failed");
}

// The only callback call here is the immediate one inside subscribe. The check still fails, so
// that call also runs with the state locked.
TEST_F(StateDeathTest, ReadingTheStateFromInsideTheCallbackIsACheckFailure) {
  EXPECT_EXIT(run_in_thread([this] {
                start_watchdog();
                QuorState* state = quor_state_alloc(4);
                quor_state_subscribe(
                    state,
                    [](const void*, void* ctx) {
                      uint32_t out;
                      quor_state_get(static_cast<QuorState*>(ctx), &out);
                    },
                    state);
              }),
              kHalted, failed_check(kNotHeldByCaller) + ".*\\[CRASH\\]\\[test\\] quor_check failed");
}

}  // namespace
}  // namespace runtime_test
