// The event loop: level, edge and once subscriptions, one ready object per
// pass in arrival order, unsubscription from callbacks, pending callbacks,
// custom events, stopping, and the misuse that stops the chip.
#include "quor/core/event_loop.h"

#include <functional>
#include <string>
#include <vector>

#include "quor/core/event_loop_timer.h"
#include "quor/core/kernel.h"
#include "quor/core/message_queue.h"
#include "quor/core/semaphore.h"
#include "quor/core/stream_buffer.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);

// ---- helpers -------------------------------------------------------------------------------

// What the callbacks of a test saw, as "name@tick".
std::vector<std::string>* g_trace;

// Records the callback's name with the tick read at the moment of the call, so "A@0" means A ran
// before the first tick passed. It writes through g_trace, which the EventLoop fixture's SetUp
// points at the current test's trace_.
void note(const std::string& what) { g_trace->push_back(what + "@" + std::to_string(quor_get_tick())); }

// Delays only when the target is still ahead, so a caller already at or past it returns at once
// and tick - now cannot wrap. For example, at tick 7 a call for tick 10 delays 3 ticks.
void sleep_until(uint32_t tick) {
  uint32_t now = quor_get_tick();
  if (tick > now) quor_delay_tick(tick - now);
}

// Boxes a std::function on the heap so that a capturing lambda can pass through the single void*
// context of the C thread API.
struct ThreadBody {
  std::function<void()> fn;
};

// Runs the boxed function and then deletes the box: the started thread owns its ThreadBody and
// frees it when the body returns.
int32_t run_thread_body(void* context) {
  auto* body = static_cast<ThreadBody*>(context);
  body->fn();
  delete body;
  return 0;
}

// Sets the priority before starting the thread, so the body never runs at any other priority. The
// caller must hand the returned thread to join_and_free.
QuorThread* start_thread_at(const char* name, QuorThreadPriority priority, std::function<void()> fn) {
  QuorThread* thread = quor_thread_alloc_ex(name, 4096, run_thread_body, new ThreadBody{std::move(fn)});
  quor_thread_set_priority(thread, priority);
  quor_thread_start(thread);
  return thread;
}

// Joins before freeing, so the thread and the box it owns are released only after the body has
// returned.
void join_and_free(QuorThread* thread) {
  quor_thread_join(thread);
  quor_thread_free(thread);
}

// A one-shot timer that stops the loop `ticks` after the loop first runs.
QuorEventLoopTimer* stop_after(QuorEventLoop* loop, uint32_t ticks) {
  // The lambda captures nothing, so it converts to a plain function pointer; the loop comes back
  // through the timer's context. Because the timer type is Once, it fires a single time.
  QuorEventLoopTimer* timer = quor_event_loop_timer_alloc(
      loop, [](void* context) { quor_event_loop_stop(static_cast<QuorEventLoop*>(context)); },
      QuorEventLoopTimerTypeOnce, loop);
  // The tests start the loop at tick 0, so stop_after(loop, 30) makes quor_event_loop_run return
  // at tick 30.
  quor_event_loop_timer_start(timer, ticks);
  return timer;
}

// Every put copies this one value. No test reads it back, because only the number of messages
// matters.
uint32_t g_message = 0x5A5A5A5A;

// A zero timeout means put never blocks. If the queue is full, the assertion fails and returns
// from this helper, not from the test.
void put(QuorMessageQueue* queue) { ASSERT_EQ(quor_message_queue_put(queue, &g_message, 0), QuorStatusOk); }

// Dequeues one message into a local and discards it, with a zero timeout, so taking from an empty
// queue fails the assertion instead of waiting.
void take(QuorMessageQueue* queue) {
  uint32_t message;
  ASSERT_EQ(quor_message_queue_get(queue, &message, 0), QuorStatusOk);
}

// The capacity is 8, so up to 8 prefilled messages fit. A larger count would fail the assertion
// inside put.
QuorMessageQueue* queue_holding(int messages) {
  QuorMessageQueue* queue = quor_message_queue_alloc(8, sizeof(uint32_t));
  for (int i = 0; i < messages; i++) put(queue);
  return queue;
}

// A subscriber that notes its name and takes one message per call.
struct Reader {
  std::string name;
  std::function<void()> on_first_call;  // extra work at the first call, if any
  // Counts how many times the reader has been called. The tests set it to 0 when they build a
  // Reader.
  int calls;
};

// Notes the call before taking, so the trace shows every call even when take then fails. Because
// calls++ compares the old value, on_first_call runs exactly once, after the first take.
void read_one(void* object, void* context) {
  auto* reader = static_cast<Reader*>(context);
  note(reader->name);
  take(static_cast<QuorMessageQueue*>(object));
  if (reader->calls++ == 0 && reader->on_first_call) reader->on_first_call();
}

// Fixture for every test here: SetUp points g_trace at trace_ so that note(), called from the loop
// thread, from feeders or from pending callbacks, records into this test's vector.
class EventLoop : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    g_trace = &trace_;
  }
  std::vector<std::string> trace_;
};

// ---- level, edge and once ------------------------------------------------------------------

struct DeliveryCase {
  const char* name;
  QuorEventLoopEvent event;
  int prefill;  // messages in the queue before the subscription
  bool reads;   // the callback takes one message per call
  // The expected trace, one "call@tick" per callback invocation.
  std::vector<std::string> calls;
  // What quor_event_loop_is_subscribed reports inside every call: true for plain subscriptions,
  // false for once subscriptions, which are removed before their callback runs.
  bool subscribed_in_callback;
};

// gtest prints a parameter by its name instead of dumping the struct's bytes.
void PrintTo(const DeliveryCase& c, std::ostream* os) { *os << c.name; }

// Shared between the test body and the callback. The loop is filled in only after it is allocated
// inside the runtime thread, and subscribed records one entry per call.
struct DeliveryProbe {
  QuorEventLoop* loop;
  bool reads;
  std::vector<bool> subscribed;
};

// Records whether the object is still subscribed at the moment of the call. It takes a message
// only in reading cases, so non-reading cases leave the queue's level untouched.
void on_delivery(void* object, void* context) {
  auto* probe = static_cast<DeliveryProbe*>(context);
  note("call");
  probe->subscribed.push_back(quor_event_loop_is_subscribed(probe->loop, object));
  if (probe->reads) take(static_cast<QuorMessageQueue*>(object));
}

class Delivery : public EventLoop, public ::testing::WithParamInterface<DeliveryCase> {};

// A feeder puts a message at tick 10, and at tick 20 puts one and takes one
// back before the loop can look: the level no longer holds then, but an
// edge was seen.
TEST_P(Delivery, CallsFollowTheSubscriptionMode) {
  // The rest of the test is a worked trace of the parameter table below, with the feeder acting at
  // ticks 10 and 20 and the stopper at 30.
  const DeliveryCase& c = GetParam();
  DeliveryProbe probe{nullptr, c.reads, {}};
  run_in_thread([&] {
    QuorMessageQueue* queue = queue_holding(c.prefill);
    QuorEventLoop* loop = quor_event_loop_alloc();
    probe.loop = loop;
    // Subscribing to a queue that is already prefilled is what lets the level cases serve old data
    // at tick 0.
    quor_event_loop_subscribe_message_queue(loop, queue, c.event, on_delivery, &probe);
    // Tick 30 comes after the feeder's last action at tick 20, so every expected call has happened
    // before run returns.
    QuorEventLoopTimer* stopper = stop_after(loop, 30);
    QuorThread* feeder = start_thread_at("feeder", QuorThreadPriorityNormal, [queue] {
      sleep_until(10);
      put(queue);
      sleep_until(20);
      put(queue);
      take(queue);
    });
    // Blocks this thread in the loop until the stopper timer fires at tick 30.
    quor_event_loop_run(loop);
    // Only once subscriptions are gone by now; plain level and edge subscriptions stay until they
    // are removed explicitly.
    EXPECT_EQ(quor_event_loop_is_subscribed(loop, queue), (c.event & QuorEventLoopEventFlagOnce) == 0);
    // The unsubscribe is guarded because unsubscribing an object the loop no longer holds halts
    // the chip, as the Misuse cases check.
    if (quor_event_loop_is_subscribed(loop, queue)) quor_event_loop_unsubscribe(loop, queue);
    // The queue is unsubscribed before it is freed, because freeing a queue that is still
    // subscribed halts. The feeder is joined only after the loop is gone, since by tick 30 its
    // work is long done.
    quor_event_loop_timer_free(stopper);
    quor_event_loop_free(loop);
    join_and_free(feeder);
    quor_message_queue_free(queue);
  });
  EXPECT_EQ(trace_, c.calls);
  // Every call must have seen the same subscription state, so the vector is compared against that
  // one value repeated once per expected call.
  EXPECT_EQ(probe.subscribed, std::vector<bool>(c.calls.size(), c.subscribed_in_callback));
}

// Short aliases for the event bits; the parameter table combines them with |.
constexpr QuorEventLoopEvent kIn = QuorEventLoopEventIn;
constexpr QuorEventLoopEvent kEdge = QuorEventLoopEventFlagEdge;
constexpr QuorEventLoopEvent kOnce = QuorEventLoopEventFlagOnce;

// Worked level case with prefill 2: the two old messages give call@0 twice and empty the queue,
// and the put at tick 10 gives call@10. At tick 20 the put and take cancel, so no level call
// follows. The edge case never reads: the queue goes from 2 to 3 at tick 10 and from 4 back to 3
// at tick 20, and each put yields one call.
INSTANTIATE_TEST_SUITE_P(
    Runtime, Delivery,
    ::testing::Values(
        // Data from before the subscription is served; once per pass while it lasts.
        DeliveryCase{"LevelServesOldDataThenEachPut", kIn, 2, true, {"call@0", "call@0", "call@10"}, true},
        DeliveryCase{"LevelWithoutOldData", kIn, 0, true, {"call@10"}, true},
        // One call per put, whatever the queue holds, and none for old data.
        DeliveryCase{"EdgeCallsOncePerPut", kIn | kEdge, 2, false, {"call@10", "call@20"}, true},
        DeliveryCase{"LevelOnceRunsOnceForOldData", kIn | kOnce, 2, true, {"call@0"}, false},
        DeliveryCase{"EdgeOnceRunsOnceForTheFirstPut", kIn | kEdge | kOnce, 2, false, {"call@10"}, false}),
    [](const ::testing::TestParamInfo<DeliveryCase>& info) { return std::string(info.param.name); });

// ---- every kind of object, both directions -------------------------------------------------------

// Objects of capacity two, seen through what a subscriber does with them.
struct ObjectKind {
  const char* name;
  // Returns a new object that holds no units; the test then fills it to two with give.
  void* (*alloc_empty)();
  // give and take move one unit without waiting and report whether they did, so a full or empty
  // object gives false instead of blocking.
  bool (*give)(void* object);
  bool (*take)(void* object);
  // Adapts each type-specific subscribe function to one signature, so a single test body drives
  // every kind through a void* object.
  void (*subscribe)(QuorEventLoop* loop, void* object, QuorEventLoopEvent event, QuorEventLoopEventCallback callback,
                    void* context);
  void (*release)(void* object);
};

void PrintTo(const ObjectKind& kind, std::ostream* os) { *os << kind.name; }

// A queue of two uint32_t slots, where one message is one unit.
const ObjectKind kMessageQueue = {
    "MessageQueue",
    [] { return static_cast<void*>(quor_message_queue_alloc(2, sizeof(uint32_t))); },
    [](void* o) { return quor_message_queue_put(static_cast<QuorMessageQueue*>(o), &g_message, 0) == QuorStatusOk; },
    [](void* o) {
      uint32_t m;
      return quor_message_queue_get(static_cast<QuorMessageQueue*>(o), &m, 0) == QuorStatusOk;
    },
    [](QuorEventLoop* l, void* o, QuorEventLoopEvent e, QuorEventLoopEventCallback cb, void* ctx) {
      quor_event_loop_subscribe_message_queue(l, static_cast<QuorMessageQueue*>(o), e, cb, ctx);
    },
    [](void* o) { quor_message_queue_free(static_cast<QuorMessageQueue*>(o)); },
};

// The stream buffer is allocated with 2 and 1 as its arguments. One byte is one unit, and success
// means exactly one byte moved.
const ObjectKind kStreamBuffer = {
    "StreamBuffer",
    [] { return static_cast<void*>(quor_stream_buffer_alloc(2, 1)); },
    [](void* o) {
      uint8_t byte = 1;
      return quor_stream_buffer_send(static_cast<QuorStreamBuffer*>(o), &byte, 1, 0) == 1;
    },
    [](void* o) {
      uint8_t byte;
      return quor_stream_buffer_receive(static_cast<QuorStreamBuffer*>(o), &byte, 1, 0) == 1;
    },
    [](QuorEventLoop* l, void* o, QuorEventLoopEvent e, QuorEventLoopEventCallback cb, void* ctx) {
      quor_event_loop_subscribe_stream_buffer(l, static_cast<QuorStreamBuffer*>(o), e, cb, ctx);
    },
    [](void* o) { quor_stream_buffer_free(static_cast<QuorStreamBuffer*>(o)); },
};

// For the semaphore, release gives a unit and acquire with a zero timeout takes one.
const ObjectKind kSemaphore = {
    "Semaphore",
    [] { return static_cast<void*>(quor_semaphore_alloc(2, 0)); },
    [](void* o) { return quor_semaphore_release(static_cast<QuorSemaphore*>(o)) == QuorStatusOk; },
    [](void* o) { return quor_semaphore_acquire(static_cast<QuorSemaphore*>(o), 0) == QuorStatusOk; },
    [](QuorEventLoop* l, void* o, QuorEventLoopEvent e, QuorEventLoopEventCallback cb, void* ctx) {
      quor_event_loop_subscribe_semaphore(l, static_cast<QuorSemaphore*>(o), e, cb, ctx);
    },
    [](void* o) { quor_semaphore_free(static_cast<QuorSemaphore*>(o)); },
};

// In: the subscriber takes a unit per call, a feeder gives one at tick 10.
// Out: the subscriber gives a unit back per call, a feeder takes one at
// ticks 10 and 20. The object starts full in both.
struct DirectionCase {
  const char* name;
  QuorEventLoopEvent direction;
  std::vector<std::string> calls;
};

void PrintTo(const DirectionCase& c, std::ostream* os) { *os << c.name; }

// The subscriber callbacks take only (object, context), and the tests pass null as the context, so
// the current kind is reached through this global. Each test sets it before anything runs.
const ObjectKind* g_kind;

// Expects a unit to be present: a call made while the object was empty fails the test.
void take_unit(void* object, void*) {
  note("take");
  EXPECT_TRUE(g_kind->take(object));
}

void give_unit(void* object, void*) {
  note("give");
  EXPECT_TRUE(g_kind->give(object));
}

// Each test combines one object kind with one direction.
class Directions : public EventLoop, public ::testing::WithParamInterface<std::tuple<ObjectKind, DirectionCase>> {};

TEST_P(Directions, LevelSubscriptionsFollowTheObjectsContract) {
  g_kind = &std::get<0>(GetParam());
  const DirectionCase& c = std::get<1>(GetParam());
  run_in_thread([&] {
    // Two gives fill the object to its capacity of two, so In is ready at once and Out is not.
    void* object = g_kind->alloc_empty();
    ASSERT_TRUE(g_kind->give(object));
    ASSERT_TRUE(g_kind->give(object));
    QuorEventLoop* loop = quor_event_loop_alloc();
    // Anything other than exactly In is treated as Out, matching the two DirectionCase values.
    bool in = c.direction == QuorEventLoopEventIn;
    g_kind->subscribe(loop, object, c.direction, in ? take_unit : give_unit, nullptr);
    QuorEventLoopTimer* stopper = stop_after(loop, 30);
    // The feeder captures the object and direction by value, because it runs on its own thread
    // alongside the loop.
    QuorThread* feeder = start_thread_at("feeder", QuorThreadPriorityNormal, [object, in] {
      sleep_until(10);
      EXPECT_TRUE(in ? g_kind->give(object) : g_kind->take(object));
      // For In, one give at tick 10 is the whole feed. For Out, the object must be emptied twice
      // to make room twice.
      if (in) return;
      sleep_until(20);
      EXPECT_TRUE(g_kind->take(object));
    });
    quor_event_loop_run(loop);
    // Both directions are plain level subscriptions that are still in place, so unsubscribing here
    // is required before the object is released.
    quor_event_loop_unsubscribe(loop, object);
    quor_event_loop_timer_free(stopper);
    quor_event_loop_free(loop);
    join_and_free(feeder);
    g_kind->release(object);
  });
  EXPECT_EQ(trace_, c.calls);
}

// Three kinds times two directions make six tests, named by concatenation, for example
// "StreamBufferOut". Out trace: the full object gives no call until the feeder's take at tick 10
// makes room, then give@10 refills it; the same happens at tick 20.
INSTANTIATE_TEST_SUITE_P(
    Runtime, Directions,
    ::testing::Combine(::testing::Values(kMessageQueue, kStreamBuffer, kSemaphore),
                       ::testing::Values(DirectionCase{"In", QuorEventLoopEventIn, {"take@0", "take@0", "take@10"}},
                                         DirectionCase{"Out", QuorEventLoopEventOut, {"give@10", "give@20"}})),
    [](const ::testing::TestParamInfo<std::tuple<ObjectKind, DirectionCase>>& info) {
      return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// An interrupt handler puts into a subscribed queue at tick 20: the loop,
// blocked with nothing else to do, wakes and serves it in that tick.
QuorMessageQueue* g_isr_queue;

TEST_F(EventLoop, APutFromAnInterruptWakesTheLoop) {
  run_in_thread([] {
    QuorEventLoop* loop = quor_event_loop_alloc();
    // The queue starts empty, so the only possible call is the one caused by the interrupt.
    g_isr_queue = queue_holding(0);
    Reader reader{"read", nullptr, 0};
    quor_event_loop_subscribe_message_queue(loop, g_isr_queue, kIn, read_one, &reader);
    // The handler takes no context, so it reaches the queue through the global g_isr_queue. Its
    // put uses a zero timeout, which suits an interrupt.
    port_irq_set_handler(22, [] { put(g_isr_queue); });
    port_irq_enable(22);
    {
      rtos_sim::HostScope host;
      // The event is scheduled half a tick into tick 20 (20 * kCyclesPerTick + kCyclesPerTick /
      // 2), so the pending interrupt lands inside tick 20 and the expected read is "read@20".
      rtos_sim::schedule_event(20 * rtos_sim::kCyclesPerTick + rtos_sim::kCyclesPerTick / 2,
                               [] { port_irq_set_pending(22); });
    }
    // The stopper at tick 30 ends the loop after the interrupt has been served.
    QuorEventLoopTimer* stopper = stop_after(loop, 30);
    quor_event_loop_run(loop);
    quor_event_loop_unsubscribe(loop, g_isr_queue);
    quor_message_queue_free(g_isr_queue);
    quor_event_loop_timer_free(stopper);
    quor_event_loop_free(loop);
  });
  EXPECT_EQ(trace_, (std::vector<std::string>{"read@20"}));
}

// ---- one ready object per pass --------------------------------------------------------------

// A holds two messages, B and C one each. A is served, goes to the back of
// the waiting list, and the callback A pended runs in the very next pass,
// after B: each pass serves one object and then the pending callbacks.
TEST_F(EventLoop, AnObjectThatStaysReadyWaitsBehindTheOthers) {
  run_in_thread([] {
    QuorEventLoop* loop = quor_event_loop_alloc();
    QuorMessageQueue* a = queue_holding(2);
    QuorMessageQueue* b = queue_holding(1);
    QuorMessageQueue* c = queue_holding(1);
    // Only A's first call pends P, so P appears once in the trace.
    Reader reader_a{"A", [loop] { quor_event_loop_pend_callback(loop, [](void*) { note("P"); }, nullptr); }, 0};
    Reader reader_b{"B", nullptr, 0};
    Reader reader_c{"C", nullptr, 0};
    quor_event_loop_subscribe_message_queue(loop, a, kIn, read_one, &reader_a);
    quor_event_loop_subscribe_message_queue(loop, b, kIn, read_one, &reader_b);
    quor_event_loop_subscribe_message_queue(loop, c, kIn, read_one, &reader_c);
    // Everything happens at tick 0, so stopping at tick 5 only bounds the run.
    QuorEventLoopTimer* stopper = stop_after(loop, 5);
    quor_event_loop_run(loop);
    // Five calls took four messages in total (A two, B one, C one), leaving every queue empty.
    for (QuorMessageQueue* q : {a, b, c}) {
      EXPECT_EQ(quor_message_queue_get_count(q), 0u);
      quor_event_loop_unsubscribe(loop, q);
      quor_message_queue_free(q);
    }
    quor_event_loop_timer_free(stopper);
    quor_event_loop_free(loop);
  });
  EXPECT_EQ(trace_, (std::vector<std::string>{"A@0", "B@0", "P@0", "C@0", "A@0"}));
}

// ---- unsubscribing from callbacks ------------------------------------------------------------

// The callback leaves a message behind and unsubscribes: the level would
// call it again, but the subscription is gone and its object is free.
TEST_F(EventLoop, UnsubscribingItselfEndsTheSubscriptionAfterTheCallback) {
  run_in_thread([] {
    // The static storage lets the captureless callback below reach the loop while still converting
    // to a plain function pointer.
    static QuorEventLoop* loop;
    loop = quor_event_loop_alloc();
    QuorMessageQueue* self = queue_holding(2);
    QuorMessageQueue* other = queue_holding(1);
    // This callback never takes a message, so with a level subscription it would be called again
    // on every pass if it did not unsubscribe.
    quor_event_loop_subscribe_message_queue(
        loop, self, kIn,
        [](void* object, void*) {
          note("self");
          // Unsubscribing from inside the object's own plain-subscription callback is allowed,
          // unlike in a once callback, where it halts.
          quor_event_loop_unsubscribe(loop, object);
          EXPECT_FALSE(quor_event_loop_is_subscribed(loop, object));
        },
        nullptr);
    Reader reader{"other", nullptr, 0};
    quor_event_loop_subscribe_message_queue(loop, other, kIn, read_one, &reader);
    QuorEventLoopTimer* stopper = stop_after(loop, 5);
    quor_event_loop_run(loop);
    put(self);  // reaches no subscription any more
    // The count is 3: two prefilled messages that the callback never took, plus the one put here.
    EXPECT_EQ(quor_message_queue_get_count(self), 3u);
    quor_message_queue_free(self);  // no subscriber is left on it
    quor_event_loop_unsubscribe(loop, other);
    quor_message_queue_free(other);
    quor_event_loop_timer_free(stopper);
    quor_event_loop_free(loop);
  });
  EXPECT_EQ(trace_, (std::vector<std::string>{"self@0", "other@0"}));
}

// B waits behind A; A's callback unsubscribes B, which leaves the waiting
// list and is never called.
TEST_F(EventLoop, UnsubscribingAWaitingObjectTakesItOutOfTheQueue) {
  run_in_thread([] {
    QuorEventLoop* loop = quor_event_loop_alloc();
    QuorMessageQueue* a = queue_holding(1);
    // b is static so that reader_a's lambda can use it without capturing it.
    static QuorMessageQueue* b;
    b = queue_holding(1);
    QuorMessageQueue* c = queue_holding(1);
    // A runs first and removes B while B is still waiting with its message.
    Reader reader_a{"A", [loop] { quor_event_loop_unsubscribe(loop, b); }, 0};
    Reader reader_b{"B", nullptr, 0};
    Reader reader_c{"C", nullptr, 0};
    quor_event_loop_subscribe_message_queue(loop, a, kIn, read_one, &reader_a);
    quor_event_loop_subscribe_message_queue(loop, b, kIn, read_one, &reader_b);
    quor_event_loop_subscribe_message_queue(loop, c, kIn, read_one, &reader_c);
    QuorEventLoopTimer* stopper = stop_after(loop, 5);
    quor_event_loop_run(loop);
    // b is not unsubscribed here because A's callback already did it; a second unsubscribe would
    // halt.
    quor_event_loop_unsubscribe(loop, a);
    quor_event_loop_unsubscribe(loop, c);
    // b is freed still holding its message; what matters is that it is no longer subscribed.
    for (QuorMessageQueue* q : {a, b, c}) quor_message_queue_free(q);
    quor_event_loop_timer_free(stopper);
    quor_event_loop_free(loop);
  });
  EXPECT_EQ(trace_, (std::vector<std::string>{"A@0", "C@0"}));
}

// A once subscription is gone before its callback runs, so the callback may
// subscribe the same object again; the new subscription sees the message
// that is left.
TEST_F(EventLoop, AOnceCallbackMaySubscribeItsObjectAgain) {
  run_in_thread([] {
    static QuorEventLoop* loop;
    loop = quor_event_loop_alloc();
    // Two messages: the once callback takes one and leaves one for the new subscription.
    QuorMessageQueue* queue = queue_holding(2);
    quor_event_loop_subscribe_message_queue(
        loop, queue, kIn | kOnce,
        [](void* object, void*) {
          note("once");
          take(static_cast<QuorMessageQueue*>(object));
          // Re-subscribing as a plain level subscription makes the leftover message ready, so
          // "again@0" follows in the same tick and empties the queue.
          quor_event_loop_subscribe_message_queue(loop, static_cast<QuorMessageQueue*>(object), kIn,
                                                  [](void* o, void*) {
                                                    note("again");
                                                    take(static_cast<QuorMessageQueue*>(o));
                                                  },
                                                  nullptr);
        },
        nullptr);
    QuorEventLoopTimer* stopper = stop_after(loop, 5);
    quor_event_loop_run(loop);
    quor_event_loop_unsubscribe(loop, queue);
    quor_message_queue_free(queue);
    quor_event_loop_timer_free(stopper);
    quor_event_loop_free(loop);
  });
  EXPECT_EQ(trace_, (std::vector<std::string>{"once@0", "again@0"}));
}

// ---- pending callbacks -------------------------------------------------------------------------

// P1 pends P2 and puts into an edge-subscribed queue: P2 runs in the same
// pass, before the queue's callback in the next one.
TEST_F(EventLoop, ACallbackPendedByAPendingCallbackRunsInTheSamePass) {
  run_in_thread([] {
    // Static storage lets the captureless pending callbacks reach the loop and the queue.
    static QuorEventLoop* loop;
    static QuorMessageQueue* queue;
    loop = quor_event_loop_alloc();
    queue = queue_holding(0);
    // An edge subscription on an empty queue calls only after a new put, so E can come only from
    // P1's put.
    quor_event_loop_subscribe_message_queue(loop, queue, kIn | kEdge, [](void*, void*) { note("E"); }, nullptr);
    // P1 is pended before P0, and the trace shows pending callbacks run in the order they were
    // pended. P2, pended while P1 runs, lands behind P0 and still runs in that pass, before the
    // edge callback E.
    quor_event_loop_pend_callback(
        loop,
        [](void*) {
          note("P1");
          quor_event_loop_pend_callback(loop, [](void*) { note("P2"); }, nullptr);
          put(queue);
        },
        nullptr);
    quor_event_loop_pend_callback(loop, [](void*) { note("P0"); }, nullptr);
    QuorEventLoopTimer* stopper = stop_after(loop, 5);
    quor_event_loop_run(loop);
    quor_event_loop_unsubscribe(loop, queue);
    quor_message_queue_free(queue);
    quor_event_loop_timer_free(stopper);
    quor_event_loop_free(loop);
  });
  EXPECT_EQ(trace_, (std::vector<std::string>{"P1@0", "P0@0", "P2@0", "E@0"}));
}

// ---- custom events --------------------------------------------------------------------------------

struct CustomCase {
  const char* name;
  // Each value is raised by its own call before run, with the callback already installed.
  std::vector<uint32_t> raised;  // before the loop runs, callback installed
  std::vector<std::string> calls;
};

void PrintTo(const CustomCase& c, std::ostream* os) { *os << c.name; }

// Prints the set bits in decimal, so 0x1 | 0x4 shows as "custom 5".
void note_custom(uint32_t events, void*) { note("custom " + std::to_string(events)); }

class CustomRaises : public EventLoop, public ::testing::WithParamInterface<CustomCase> {};

TEST_P(CustomRaises, ArriveInOneCallbackWithTheBitsOred) {
  const CustomCase& c = GetParam();
  run_in_thread([&] {
    QuorEventLoop* loop = quor_event_loop_alloc();
    // The callback is installed before any raise, so every raised set can be delivered on the
    // first pass.
    quor_event_loop_set_custom_event_callback(loop, note_custom, nullptr);
    for (uint32_t events : c.raised) quor_event_loop_set_custom_event(loop, events);
    QuorEventLoopTimer* stopper = stop_after(loop, 5);
    quor_event_loop_run(loop);
    quor_event_loop_timer_free(stopper);
    quor_event_loop_free(loop);
  });
  EXPECT_EQ(trace_, c.calls);
}

// Worked numbers: 0x1 | 0x4 | 0x1 is 5, delivered in a single call, because repeated bits merge.
// Raising 0x0 still produces one call with 0. Raising nothing produces no call at all.
INSTANTIATE_TEST_SUITE_P(Runtime, CustomRaises,
                         ::testing::Values(CustomCase{"ThreeRaises", {0x1, 0x4, 0x1}, {"custom 5@0"}},
                                           CustomCase{"AnEmptySetStillCalls", {0x0}, {"custom 0@0"}},
                                           CustomCase{"NothingRaised", {}, {}}),
                         [](const ::testing::TestParamInfo<CustomCase>& info) { return std::string(info.param.name); });

// Bits raised by another thread while no callback is installed stay until
// a timer installs one, and arrive then.
TEST_F(EventLoop, CustomBitsWaitForTheCallbackToBeInstalled) {
  run_in_thread([] {
    QuorEventLoop* loop = quor_event_loop_alloc();
    // The raiser sets 0x1 at tick 5 and 0x8 at tick 6. No callback exists yet, so both bits are
    // kept: 0x1 | 0x8 = 9, delivered at tick 10 right after the install.
    QuorThread* raiser = start_thread_at("raiser", QuorThreadPriorityNormal, [loop] {
      sleep_until(5);
      quor_event_loop_set_custom_event(loop, 0x1);
      sleep_until(6);
      quor_event_loop_set_custom_event(loop, 0x8);
    });
    QuorEventLoopTimer* installer = quor_event_loop_timer_alloc(
        loop,
        [](void* context) {
          note("install");
          quor_event_loop_set_custom_event_callback(static_cast<QuorEventLoop*>(context), note_custom, nullptr);
        },
        QuorEventLoopTimerTypeOnce, loop);
    // The once timer fires at tick 10 and installs the callback from inside the loop.
    quor_event_loop_timer_start(installer, 10);
    // The stopper at tick 20 leaves room after the install at tick 10 for the delivery to happen.
    QuorEventLoopTimer* stopper = stop_after(loop, 20);
    quor_event_loop_run(loop);
    join_and_free(raiser);
    quor_event_loop_timer_free(installer);
    quor_event_loop_timer_free(stopper);
    quor_event_loop_free(loop);
  });
  EXPECT_EQ(trace_, (std::vector<std::string>{"install@10", "custom 9@10"}));
}

// ---- stopping ---------------------------------------------------------------------------------

// At tick 20 the loop is stopped and custom bit 0 raised right after, from
// another thread or an interrupt. Run returns at tick 20 and never handles
// the custom event. When the stopper runs below the loop's priority the
// loop is gone before the bit comes, so freeing the loop reports it.
enum class Stopper { HigherThread, LowerThread, Interrupt, ExitSignal };

// reports_leftover is whether freeing the loop must log the unhandled custom event.
struct StopCase {
  const char* name;
  Stopper stopper;
  bool reports_leftover;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

// stop_and_raise serves both as a thread body step and as an interrupt handler with no context, so
// the loop is kept in a global.
QuorEventLoop* g_stopped_loop;

// The stop comes first and the raise second, so the custom bit always arrives after the stop has
// been requested.
void stop_and_raise() {
  quor_event_loop_stop(g_stopped_loop);
  quor_event_loop_set_custom_event(g_stopped_loop, 0x1);
}

class StopFrom : public EventLoop, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopFrom, RunReturnsAtTheNextWakeUp) {
  const StopCase& c = GetParam();
  uint32_t returned_at = 0;
  run_in_thread([&] {
    QuorEventLoop* loop = quor_event_loop_alloc();
    g_stopped_loop = loop;
    // With the callback installed, a handled bit would show up as "custom 1" in the trace. The
    // test expects the trace to stay empty.
    quor_event_loop_set_custom_event_callback(loop, note_custom, nullptr);
    // The loop thread's handle is kept so that the ExitSignal case can call the signal handler the
    // loop installed on it.
    QuorThread* self = quor_thread_get_current();
    QuorThread* stopper = nullptr;
    switch (c.stopper) {
      case Stopper::HigherThread:
      case Stopper::LowerThread:
        stopper = start_thread_at(
            "stopper", c.stopper == Stopper::HigherThread ? QuorThreadPriorityHigh : QuorThreadPriorityLow, [] {
              sleep_until(20);
              stop_and_raise();
            });
        break;
      case Stopper::ExitSignal:
        // Calls the thread's installed signal callback directly with the exit signal and its own
        // context, and expects the exit signal to be reported as handled. The bit is raised only
        // afterwards.
        stopper = start_thread_at("stopper", QuorThreadPriorityHigh, [self] {
          sleep_until(20);
          EXPECT_TRUE(self->signal_callback(QuorSignalExit, nullptr, self->signal_context));
          quor_event_loop_set_custom_event(g_stopped_loop, 0x1);
        });
        break;
      case Stopper::Interrupt: {
        // Interrupt 20 runs stop_and_raise from the interrupt handler.
        port_irq_set_handler(20, stop_and_raise);
        port_irq_enable(20);
        rtos_sim::HostScope host;
        // As in the interrupt test above, the interrupt lands half a tick into tick 20.
        rtos_sim::schedule_event(20 * rtos_sim::kCyclesPerTick + rtos_sim::kCyclesPerTick / 2,
                                 [] { port_irq_set_pending(20); });
        break;
      }
    }
    quor_event_loop_run(loop);
    returned_at = quor_get_tick();
    // Tick 20 plus 5 is 25, the tick that the expected log line starts with. By then even a
    // low-priority stopper has raised its bit.
    quor_delay_tick(5);  // a lower-priority stopper finishes now
    quor_event_loop_free(loop);
    // Only the thread cases create a stopper thread; the interrupt case leaves it null.
    if (stopper) join_and_free(stopper);
  });
  EXPECT_EQ(returned_at, 20u);
  EXPECT_TRUE(trace_.empty());
  // The report is matched by its exact text, including the tick of the free.
  bool reported = log_text().find("25 [D][QuorEventLoop] Some events were not processed: 0x10\r\n") != std::string::npos;
  EXPECT_EQ(reported, c.reports_leftover) << log_text();
}

INSTANTIATE_TEST_SUITE_P(Runtime, StopFrom,
                         ::testing::Values(StopCase{"HigherPriorityThread", Stopper::HigherThread, false},
                                           StopCase{"LowerPriorityThread", Stopper::LowerThread, true},
                                           StopCase{"Interrupt", Stopper::Interrupt, false},
                                           StopCase{"ExitSignal", Stopper::ExitSignal, false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(EventLoop, AStoppedLoopRunsAgain) {
  std::vector<uint32_t> returns;
  run_in_thread([&] {
    QuorEventLoop* loop = quor_event_loop_alloc();
    // The first run stops at tick 10. The same timer is then restarted for 15 ticks, so the second
    // run returns at 10 + 15 = 25.
    QuorEventLoopTimer* stopper = stop_after(loop, 10);
    quor_event_loop_run(loop);
    returns.push_back(quor_get_tick());
    quor_event_loop_timer_start(stopper, 15);
    // A stopped loop can be run again on the same object.
    quor_event_loop_run(loop);
    returns.push_back(quor_get_tick());
    quor_event_loop_timer_free(stopper);
    quor_event_loop_free(loop);
  });
  EXPECT_EQ(returns, (std::vector<uint32_t>{10, 25}));
}

// The loop's signal handler is installed only where none is, answers only
// the exit signal, and leaves with the loop.
TEST_F(EventLoop, TheSignalHandlerBelongsToTheFirstLoopOfTheThread) {
  run_in_thread([] {
    QuorThread* self = quor_thread_get_current();
    // The first loop of the thread installs a signal handler, with the loop itself as its context.
    QuorEventLoop* first = quor_event_loop_alloc();
    QuorThreadSignalCallback handler = quor_thread_get_signal_callback(self);
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(self->signal_context, first);
    // A second loop on the same thread leaves the first loop's handler and context in place.
    QuorEventLoop* second = quor_event_loop_alloc();
    EXPECT_EQ(self->signal_context, first);
    // Signals other than exit are not handled and return false.
    EXPECT_FALSE(handler(QuorSignalAboutToExit, nullptr, first));
    EXPECT_FALSE(handler(QuorSignalCustom, nullptr, first));
    // Freeing the second loop leaves the handler alone. Freeing the first removes it, so the
    // thread ends with no handler.
    quor_event_loop_free(second);
    EXPECT_EQ(quor_thread_get_signal_callback(self), handler);
    quor_event_loop_free(first);
    EXPECT_EQ(quor_thread_get_signal_callback(self), nullptr);
  });
  // None of these steps may leave unhandled events behind to be reported when the loop is freed.
  EXPECT_EQ(log_text().find("Some events were not processed"), std::string::npos) << log_text();
}

// ---- misuse --------------------------------------------------------------------------------------

struct MisuseCase {
  const char* name;
  void (*body)();
  // The expected halt output, matched as a regular expression against the death test's output.
  std::string message;
};

void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }

// A callback that does nothing, for cases where only the subscription call itself matters.
void do_nothing(void*, void*) {}

// Some expected messages also carry the source path of the check, for checks whose text alone is
// not specific enough.
constexpr const char* kLoopSource = "lib/quor/core/event_loop.cpp";
constexpr const char* kOneDirection = "direction == QuorEventLoopEventIn || direction == QuorEventLoopEventOut";
// Expected failure for unsubscribing an object the loop does not hold.
constexpr const char* kSubscribed = "found != loop->tree.end()";  // unsubscribing what the loop does not hold

class Misuse : public EventLoop, public ::testing::WithParamInterface<MisuseCase> {};

// Each body runs in a death-test child through run_in_thread; the child must exit with the port's
// halt status and print the failed check.
TEST_P(Misuse, StopsTheChip) { EXPECT_EXIT(run_in_thread(GetParam().body), kHalted, GetParam().message); }

INSTANTIATE_TEST_SUITE_P(
    Runtime, Misuse,
    ::testing::Values(
        MisuseCase{"FreeingASubscribedQueue",
                   [] {
                     // The loop is never freed, because the program halts at the queue free.
                     QuorMessageQueue* queue = queue_holding(0);
                     quor_event_loop_subscribe_message_queue(quor_event_loop_alloc(), queue, kIn, do_nothing, nullptr);
                     quor_message_queue_free(queue);
                   },
                   failed_check("quor_event_loop_link_is_free(&q->event_loop_link)")},
        MisuseCase{"SubscribingAnObjectTwiceInOneLoop",
                   [] {
                     // The second subscription is rejected even though it is for the other
                     // direction: one loop holds at most one subscription per object.
                     QuorMessageQueue* queue = queue_holding(0);
                     QuorEventLoop* loop = quor_event_loop_alloc();
                     quor_event_loop_subscribe_message_queue(loop, queue, kIn, do_nothing, nullptr);
                     quor_event_loop_subscribe_message_queue(loop, queue, QuorEventLoopEventOut, do_nothing, nullptr);
                   },
                   failed_check("loop->tree.find(object) == loop->tree.end()")},
        MisuseCase{"TwoSubscribersForOneDirection",
                   [] {
                     // Two different loops on one queue in the same direction are also rejected,
                     // because the queue has room for only one subscriber per direction.
                     QuorMessageQueue* queue = queue_holding(0);
                     quor_event_loop_subscribe_message_queue(quor_event_loop_alloc(), queue, kIn, do_nothing, nullptr);
                     quor_event_loop_subscribe_message_queue(quor_event_loop_alloc(), queue, kIn, do_nothing, nullptr);
                   },
                   failed_check("*slot == nullptr", kLoopSource)},
        MisuseCase{"NoDirection",
                   [] {
                     quor_event_loop_subscribe_message_queue(quor_event_loop_alloc(), queue_holding(0), kEdge,
                                                             do_nothing, nullptr);
                   },
                   failed_check(kOneDirection)},
        MisuseCase{"BothDirections",
                   [] {
                     quor_event_loop_subscribe_message_queue(quor_event_loop_alloc(), queue_holding(0),
                                                             QuorEventLoopEventMask, do_nothing, nullptr);
                   },
                   failed_check(kOneDirection)},
        MisuseCase{"NoCallback",
                   [] {
                     quor_event_loop_subscribe_message_queue(quor_event_loop_alloc(), queue_holding(0), kIn, nullptr,
                                                             nullptr);
                   },
                   failed_check("callback != nullptr", kLoopSource)},
        MisuseCase{"UnsubscribingAnUnknownObject",
                   [] { quor_event_loop_unsubscribe(quor_event_loop_alloc(), queue_holding(0)); },
                   failed_check(kSubscribed)},
        MisuseCase{"UnsubscribingInsideAOnceCallback",
                   [] {
                     // The once subscription is already gone when its callback runs, so
                     // unsubscribing it there targets an object the loop no longer holds.
                     static QuorEventLoop* loop;
                     loop = quor_event_loop_alloc();
                     quor_event_loop_subscribe_message_queue(
                         loop, queue_holding(1), kIn | kOnce,
                         [](void* object, void*) { quor_event_loop_unsubscribe(loop, object); }, nullptr);
                     quor_event_loop_run(loop);
                   },
                   failed_check(kSubscribed)},
        MisuseCase{"PendingFromAnotherThread",
                   [] {
                     // The loop belongs to the thread that allocated it. Pending from "other"
                     // fails the thread check, and the regular expression requires the failure to
                     // be reported from that thread.
                     static QuorEventLoop* loop;
                     loop = quor_event_loop_alloc();
                     QuorThread* other = quor_thread_alloc_ex(
                         "other", 2048,
                         [](void*) -> int32_t {
                           quor_event_loop_pend_callback(loop, [](void*) {}, nullptr);
                           return 0;
                         },
                         nullptr);
                     quor_thread_start(other);
                     quor_thread_join(other);
                   },
                   failed_check("quor_thread_get_current_id() == loop->thread_id", kLoopSource) +
                       ".*\\[other\\] quor_check failed"},
        MisuseCase{"InstallingNoCustomCallback",
                   [] { quor_event_loop_set_custom_event_callback(quor_event_loop_alloc(), nullptr, nullptr); },
                   failed_check("callback != nullptr", kLoopSource)},
        MisuseCase{"FreeingARunningLoop",
                   [] {
                     // The pending callback tries to free the loop from inside run, while the loop
                     // is not stopped.
                     QuorEventLoop* loop = quor_event_loop_alloc();
                     quor_event_loop_pend_callback(
                         loop, [](void* l) { quor_event_loop_free(static_cast<QuorEventLoop*>(l)); }, loop);
                     quor_event_loop_run(loop);
                   },
                   failed_check("loop->state == QuorEventLoopStateStopped")},
        MisuseCase{"FreeingALoopWithAWaitingObject",
                   [] {
                     // The queue already holds a message, so it is waiting to be served right
                     // after subscribing, and freeing the loop without running it fails.
                     QuorEventLoop* loop = quor_event_loop_alloc();
                     quor_event_loop_subscribe_message_queue(loop, queue_holding(1), kIn, do_nothing, nullptr);
                     quor_event_loop_free(loop);
                   },
                   failed_check("loop->waiting_list.first == nullptr")}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace runtime_test
