// Publish/subscribe: delivery, order, the lock during callbacks, misuse.
#include "quor/core/pubsub.h"

#include <string>
#include <vector>

#include "quor/core/check.h"
#include "quor/core/kernel.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

// One subscriber's identity and the log shared by every receiver in a test. Each delivery appends
// "name:message", so the log's order is the delivery order across subscribers.
struct Receiver {
  const char* name;
  std::vector<std::string>* log;
};

// Messages are C strings in these tests.
void receive(const void* message, void* context) {
  // The context is the Receiver given to quor_pubsub_subscribe. The message is read as a
  // NUL-terminated string.
  auto* receiver = static_cast<Receiver*>(context);
  receiver->log->push_back(std::string(receiver->name) + ":" + static_cast<const char*>(message));
}

class PubSub : public RuntimeTest {
 protected:
  // Crashes the run 10 ms from now, for tests that expect a crash sooner.
  void start_watchdog() {
    // If the expected check failure has not stopped the run within 10 ticks, this thread crashes
    // with "too late". The death test's pattern then fails to match instead of the run waiting for
    // ever.
    start_thread("watchdog", [] {
      quor_delay_tick(10);
      quor_crash("too late");
    });
  }
};

// A message published with no subscribers is dropped, and subscribing replays nothing. The second
// subscriber stores the pointer it was given, so the test can compare addresses with the
// publisher's array.
TEST_F(PubSub, NothingIsStoredSoOnlyCurrentSubscribersSeeAMessage) {
  std::vector<std::string> log;
  const char* seen_message = nullptr;
  // Static, so its address is still valid and comparable after run_in_thread has returned.
  static const char kSecond[] = "second";
  run_in_thread([&] {
    QuorPubSub* pubsub = quor_pubsub_alloc();
    // There are no subscribers yet, so this message reaches no one, including the later "late"
    // receiver.
    quor_pubsub_publish(pubsub, "nobody listens");
    Receiver late{"late", &log};
    quor_pubsub_subscribe(pubsub, receive, &late);
    EXPECT_TRUE(log.empty()) << "subscribing delivers nothing";
    // A lambda with no captures converts to the plain callback pointer. It writes the delivered
    // message pointer through ctx into seen_message.
    quor_pubsub_subscribe(
        pubsub, [](const void* message, void* ctx) { *static_cast<const char**>(ctx) = static_cast<const char*>(message); },
        &seen_message);
    quor_pubsub_publish(pubsub, kSecond);
  });
  EXPECT_EQ(log, (std::vector<std::string>{"late:second"}));
  EXPECT_EQ(seen_message, kSecond) << "the publisher's own message, not a copy";
}

// Trace: with a, b and c subscribed, "1" goes c, b, a (newest first). Without b, "2" goes c, a.
// With c gone and d added, "3" goes d, a. After a and d leave, "4" reaches no one.
TEST_F(PubSub, NewestSubscriberFirstUntilTheyUnsubscribe) {
  std::vector<std::string> log;
  run_in_thread([&] {
    QuorPubSub* pubsub = quor_pubsub_alloc();
    Receiver a{"a", &log}, b{"b", &log}, c{"c", &log}, d{"d", &log};
    QuorPubSubSubscription* sub_a = quor_pubsub_subscribe(pubsub, receive, &a);
    QuorPubSubSubscription* sub_b = quor_pubsub_subscribe(pubsub, receive, &b);
    QuorPubSubSubscription* sub_c = quor_pubsub_subscribe(pubsub, receive, &c);
    quor_pubsub_publish(pubsub, "1");
    quor_pubsub_unsubscribe(pubsub, sub_b);  // from the middle
    quor_pubsub_publish(pubsub, "2");
    quor_pubsub_unsubscribe(pubsub, sub_c);  // the newest
    QuorPubSubSubscription* sub_d = quor_pubsub_subscribe(pubsub, receive, &d);
    quor_pubsub_publish(pubsub, "3");
    quor_pubsub_unsubscribe(pubsub, sub_a);  // the oldest
    quor_pubsub_unsubscribe(pubsub, sub_d);
    // No subscribers remain, so the log ends at "a:3".
    quor_pubsub_publish(pubsub, "4");
  });
  EXPECT_EQ(log, (std::vector<std::string>{"c:1", "b:1", "a:1", "c:2", "a:2", "d:3", "a:3"}));
}

// Callbacks run in the publisher's thread, under the object's lock: a
// second publisher waits until the first one's callbacks are done.
TEST_F(PubSub, CallbacksRunInThePublishersThreadOneMessageAtATime) {
  struct Call {
    std::string what;
    QuorThreadId thread;
    uint32_t tick;
  };
  // The only subscriber's context. Both publishers' threads push into calls, and the object's lock
  // keeps their pushes from interleaving.
  struct Shared {
    std::vector<Call> calls;
    uint32_t start;
  } shared{};
  QuorThreadId first_id = nullptr;
  QuorThreadId second_id = nullptr;
  run_in_thread([&] {
    QuorPubSub* pubsub = quor_pubsub_alloc();
    quor_pubsub_subscribe(
        pubsub,
        [](const void* message, void* ctx) {
          auto* s = static_cast<Shared*>(ctx);
          const std::string text = static_cast<const char*>(message);
          // Ticks are relative to start, so the expected values below do not depend on when the
          // run began.
          s->calls.push_back({text + " begins", quor_thread_get_current_id(), quor_get_tick() - s->start});
          // Sleeping inside the callback keeps the object locked for 10 ticks. This is the window
          // in which the second publisher must wait.
          quor_delay_tick(10);
          s->calls.push_back({text + " ends", quor_thread_get_current_id(), quor_get_tick() - s->start});
        },
        &shared);
    // Set after subscribing, because subscribing delivers nothing and so records no calls.
    shared.start = quor_get_tick();
    QuorThread* first = start_thread("first", [pubsub] { quor_pubsub_publish(pubsub, "first"); });
    QuorThread* second = start_thread("second", [pubsub] {
      // Starting one tick later makes "first" take the lock first. "second" then begins at tick
      // 10, not 1, which shows it waited.
      quor_delay_tick(1);
      quor_pubsub_publish(pubsub, "second");
    });
    // The ids are taken here so they can be compared once the run is over.
    first_id = quor_thread_get_id(first);
    second_id = quor_thread_get_id(second);
    quor_thread_join(first);
    quor_thread_join(second);
  });
  // ASSERT stops the test if the count is wrong, so the loop below never indexes past the end.
  ASSERT_EQ(shared.calls.size(), 4u);
  const std::vector<std::pair<std::string, uint32_t>> expected = {
      {"first begins", 0}, {"first ends", 10}, {"second begins", 10}, {"second ends", 20}};
  for (size_t i = 0; i < expected.size(); i++) {
    EXPECT_EQ(shared.calls[i].what, expected[i].first);
    EXPECT_EQ(shared.calls[i].tick, expected[i].second) << shared.calls[i].what;
    // The first two entries come from the first publisher's thread and the last two from the
    // second's.
    EXPECT_EQ(shared.calls[i].thread, i < 2 ? first_id : second_id) << shared.calls[i].what;
  }
}

using PubSubDeathTest = PubSub;

// The exit status a halted port reports, which a failed quor_check leads to in these tests.
const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);

// A callback that does nothing, for tests where only the bookkeeping of subscriptions matters.
void ignore_message(const void*, void*) {}

constexpr const char* kPubSub = "lib/quor/core/pubsub.cpp";
constexpr const char* kSubscriptionFound = "*link != nullptr";
// The check that refuses a call on the object from the thread that currently holds its lock.
constexpr const char* kNotFromTheCallback = "owner == nullptr || owner != quor_thread_get_current_id()";

TEST_F(PubSubDeathTest, SubscribingWithoutACallbackIsACheckFailure) {
  // The expected output also needs the crash line tagged with the test thread's name after the
  // failed check.
  EXPECT_EXIT(run_in_thread([] { quor_pubsub_subscribe(quor_pubsub_alloc(), nullptr, nullptr); }), kHalted,
              failed_check("callback != nullptr", kPubSub) + ".*\\[CRASH\\]\\[test\\] quor_check failed");
}

TEST_F(PubSubDeathTest, UnsubscribingTwiceIsACheckFailure) {
  EXPECT_EXIT(run_in_thread([] {
                QuorPubSub* pubsub = quor_pubsub_alloc();
                // An extra subscriber keeps the list non-empty, so the second unsubscribe fails by
                // not finding sub, not because the list is empty.
                quor_pubsub_subscribe(pubsub, ignore_message, nullptr);
                QuorPubSubSubscription* sub = quor_pubsub_subscribe(pubsub, ignore_message, nullptr);
                quor_pubsub_unsubscribe(pubsub, sub);
                quor_pubsub_unsubscribe(pubsub, sub);
              }),
              kHalted, failed_check(kSubscriptionFound) + ".*\\[CRASH\\]\\[test\\] quor_check failed");
}

TEST_F(PubSubDeathTest, UnsubscribingFromAnotherObjectIsACheckFailure) {
  EXPECT_EXIT(run_in_thread([] {
                QuorPubSub* one = quor_pubsub_alloc();
                QuorPubSub* other = quor_pubsub_alloc();
                quor_pubsub_subscribe(other, ignore_message, nullptr);
                // sub belongs to "one", while "other" has a subscriber of its own, so the search
                // in "other" finds nothing.
                quor_pubsub_unsubscribe(other, quor_pubsub_subscribe(one, ignore_message, nullptr));
              }),
              kHalted, failed_check(kSubscriptionFound) + ".*\\[CRASH\\]\\[test\\] quor_check failed");
}

// Coming back to the object from its own callback would wait for its own
// lock for ever; it is caught at once (the watchdog would crash otherwise).
struct Reentry {
  QuorPubSub* pubsub;
  QuorPubSubSubscription* sub;
};

TEST_F(PubSubDeathTest, UnsubscribingFromInsideTheCallbackIsACheckFailure) {
  EXPECT_EXIT(run_in_thread([this] {
                start_watchdog();
                // Static so that the callback, a lambda without captures, can reach the object and
                // the subscription.
                static Reentry r{};
                r.pubsub = quor_pubsub_alloc();
                // r.sub is set when subscribe returns, before the publish below, so the callback
                // sees it. The callback runs in the publishing thread while it holds the lock.
                r.sub = quor_pubsub_subscribe(
                    r.pubsub, [](const void*, void*) { quor_pubsub_unsubscribe(r.pubsub, r.sub); }, nullptr);
                quor_pubsub_publish(r.pubsub, "unsubscribe me");
              }),
              kHalted, failed_check(kNotFromTheCallback) + ".*\\[CRASH\\]\\[test\\] quor_check failed");
}

TEST_F(PubSubDeathTest, PublishingFromInsideTheCallbackIsACheckFailure) {
  EXPECT_EXIT(run_in_thread([this] {
                start_watchdog();
                QuorPubSub* pubsub = quor_pubsub_alloc();
                // The context is the object itself, so the callback publishes again on the object
                // it is being called from.
                quor_pubsub_subscribe(
                    pubsub, [](const void*, void* ctx) { quor_pubsub_publish(static_cast<QuorPubSub*>(ctx), "echo"); },
                    pubsub);
                quor_pubsub_publish(pubsub, "ping");
              }),
              kHalted, failed_check(kNotFromTheCallback) + ".*\\[CRASH\\]\\[test\\] quor_check failed");
}

}  // namespace
}  // namespace runtime_test
