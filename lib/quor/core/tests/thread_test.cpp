// Runtime threads: life cycle, reaper, set-up checks, flags, standard output.
#include "quor/core/thread.h"

#include "quor/core/kernel.h"
#include "quor/core/string.h"
#include "task.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

class Threads : public RuntimeTest {};

// The state callback records each transition as its enum number and the task it ran in. The
// expected list shows Starting set by the starter, Running and Stopping set by the worker itself,
// and Stopped set by the reaper task.
TEST_F(Threads, AFinishedThreadIsStoppedOnlyAfterTheReaperRan) {
  std::vector<std::string> states;
  run_in_thread([&] {
    // The callback is a captureless lambda converted to a plain function pointer, so it reaches
    // the result vector through this static pointer instead of a capture.
    static std::vector<std::string>* out;
    out = &states;
    QuorThread* t = quor_thread_alloc_ex("worker", 2048, [](void*) -> int32_t { return 42; }, nullptr);
    quor_thread_set_state_callback(t, [](QuorThread* thread, QuorThreadState state, void*) {
      out->push_back(std::to_string(state) + " in " + pcTaskGetName(nullptr));
      (void)thread;
    });
    quor_thread_start(t);
    // Join polls until the reaper has set Stopped, so the state check below already sees Stopped
    // and the free that follows passes its stopped check.
    EXPECT_TRUE(quor_thread_join(t));
    EXPECT_EQ(quor_thread_get_state(t), QuorThreadStateStopped);
    EXPECT_EQ(t->ret, 42);
    quor_thread_free(t);
  });
  // Starting in the starter, Running and Stopping in the thread, Stopped in the reaper.
  EXPECT_EQ(states, (std::vector<std::string>{"2 in test", "3 in worker", "1 in worker", "0 in Init"}));
}

TEST_F(Threads, ApplicationIdIsInheritedFromTheCreator) {
  run_in_thread([] {
    QuorThread* self = quor_thread_get_current();
    ASSERT_NE(self, nullptr);
    EXPECT_STREQ(self->appid, "driver");  // made before the scheduler ran
    EXPECT_STREQ(quor_thread_get_appid(quor_thread_get_current_id()), "driver");
    // The idle task's thread-local slot holds no runtime thread, so the lookup falls back to
    // "system"; a null id gives the same answer.
    EXPECT_STREQ(quor_thread_get_appid(xTaskGetIdleTaskHandle()), "system");  // not a runtime thread
    EXPECT_STREQ(quor_thread_get_appid(nullptr), "system");
    // Made while the scheduler runs, so the child copies its creator's appid rather than taking
    // "driver" from the pre-scheduler rule.
    QuorThread* child = quor_thread_alloc();
    EXPECT_STREQ(child->appid, "driver");
    quor_thread_set_appid(child, "svc");
    EXPECT_STREQ(child->appid, "svc");
    quor_thread_free(child);
  });
}

struct StackCase {
  size_t size;
  std::string outcome;  // empty: accepted and allocated; else what the crash says
};

void PrintTo(const StackCase& c, std::ostream* os) { *os << c.size << " bytes"; }

class StackSize : public RuntimeTest, public ::testing::WithParamInterface<StackCase> {};

// An accepted size must be stored exactly as given. A rejected one must halt with the failed check
// text, or with the allocator's own report when the heap cannot hold the buffer.
TEST_P(StackSize, BoundsAreCheckedWhenSet) {
  const StackCase c = GetParam();
  auto set = [size = c.size] {
    QuorThread* t = quor_thread_alloc();
    quor_thread_set_stack_size(t, size);
    EXPECT_EQ(t->stack_size, size);
    quor_thread_free(t);
  };
  if (c.outcome.empty()) {
    run_in_thread(set, 8192);
  } else {
    // A death test: the halt ends the child process with PORT_HALT_EXIT_STATUS, and its output
    // must match the expected message.
    EXPECT_EXIT(run_in_thread(set), ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS), c.outcome);
  }
}

// The text matches the bounds check in quor_thread_set_stack_size. 262144 is 4 over the 262140
// maximum, 0 fails the first clause, and 1026 leaves a remainder of 2 when divided by 4.
const std::string kStackBounds =
    failed_check("stack_size > 0 && stack_size <= kMaxStackSize && stack_size % 4 == 0", "lib/quor/core/thread.cpp");

// The largest size passes the bounds; the board's 200 KB heap (the 32-bit
// build's) then cannot hold it, which the allocator reports as itself. A
// 64-bit host's doubled heap holds it.
INSTANTIATE_TEST_SUITE_P(Runtime, StackSize,
                         ::testing::Values(StackCase{4, ""}, StackCase{4096, ""},
                                           StackCase{262140, sizeof(void*) == 4 ? "out of memory" : ""},
                                           StackCase{262144, kStackBounds}, StackCase{0, kStackBounds},
                                           StackCase{1026, kStackBounds}));

using ThreadsDeathTest = Threads;

TEST_F(ThreadsDeathTest, ConfiguringARunningThreadIsACheckFailure) {
  // The test thread is Running, so the rename fails the stopped-state check that every setter
  // makes.
  EXPECT_EXIT(run_in_thread([] { quor_thread_set_name(quor_thread_get_current(), "renamed"); }),
              ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS),
              failed_check("thread->state == QuorThreadStateStopped", "lib/quor/core/thread.cpp"));
}

TEST_F(ThreadsDeathTest, AServiceThreadThatReturnsCrashes) {
  EXPECT_EXIT(run_in_thread([] {
                // A service thread crashes in its body when its callback returns. The crash
                // message carries the thread name in brackets, which are escaped here for the
                // regular expression.
                QuorThread* s = quor_thread_alloc_service("Svc", 2048, [](void*) -> int32_t { return 0; }, nullptr);
                quor_thread_start(s);
                // The delay lets the service thread run and return before the test thread ends.
                quor_delay_ms(10);
              }),
              ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS), "\\[Svc\\] Service threads MUST NOT return");
}

TEST_F(Threads, FlagsWaitAllCollectsBitsOverSeveralNotifications) {
  std::vector<std::string> events;
  run_in_thread([&] {
    QuorThread* waiter = start_thread("waiter", [&] {
      // The result builds up across wake-ups: requested bits from earlier notifications are kept
      // and every newly notified bit is ORed in. So 0x1, then 0x4 and 0x2, give 0x7 whether the
      // last two arrive in one wake-up or two, and the unrequested 0x4 stays in the reported
      // value.
      uint32_t r = quor_thread_flags_wait(0x3, QuorFlagWaitAll, QuorWaitForever);
      events.push_back("all at " + std::to_string(quor_get_tick()) + " = " + std::to_string(r));
    });
    quor_delay_ms(10);
    // The returned value is the waiter's notification word just after the set; the waiter is
    // blocked and holds nothing else, so it is 0x1.
    EXPECT_EQ(quor_thread_flags_set(waiter, 0x1), 0x1u);
    quor_delay_ms(10);
    EXPECT_TRUE(events.empty());
    quor_thread_flags_set(waiter, 0x4);  // not asked for, but reported
    quor_thread_flags_set(waiter, 0x2);
    quor_thread_join(waiter);
  });
  EXPECT_EQ(events, (std::vector<std::string>{"all at 22 = 7"}));
}

struct FlagWaitCase {
  const char* name;
  uint32_t preset;   // flags set before the wait
  uint32_t flags;
  uint32_t options;
  uint32_t timeout;
  uint32_t result;
  uint32_t left;     // flags still set afterwards
};

void PrintTo(const FlagWaitCase& c, std::ostream* os) { *os << c.name; }

class FlagWait : public RuntimeTest, public ::testing::WithParamInterface<FlagWaitCase> {};

TEST_P(FlagWait, ReturnsAndClearsAsAsked) {
  const FlagWaitCase c = GetParam();
  run_in_thread([&] {
    QuorThreadId self = quor_thread_get_current_id();
    // Preset bits are already pending, so the first wait sees them at once.
    if (c.preset) quor_thread_flags_set(self, c.preset);
    EXPECT_EQ(quor_thread_flags_wait(c.flags, c.options, c.timeout), c.result);
    // Bits left behind show with the next notification.
    constexpr uint32_t kProbe = 0x40000000u;
    quor_thread_flags_set(self, kProbe);
    EXPECT_EQ(quor_thread_flags_wait(0x7FFFFFFF, QuorFlagNoClear, 0) & ~kProbe, c.left);
  });
}

// With preset 0x5 and 0x1 asked, the wait returns 0x5 and clears only 0x1, leaving 0x4. The
// wait-all cases see 0x1, clear it on return and still fail: a resource error at zero timeout, a
// time-out error after 20 ticks. Bit 31 is refused before anything is read, so the word stays 0.
INSTANTIATE_TEST_SUITE_P(
    Runtime, FlagWait,
    ::testing::Values(FlagWaitCase{"any, one present", 0x5, 0x1, QuorFlagWaitAny, 0, 0x5, 0x4},
                      // A wait that is not satisfied still consumed what it saw.
                      FlagWaitCase{"all, one missing, no wait", 0x1, 0x3, QuorFlagWaitAll, 0, QuorFlagErrorResource, 0},
                      FlagWaitCase{"all, one missing, time-out", 0x1, 0x3, QuorFlagWaitAll, 20, QuorFlagErrorTimeout, 0},
                      FlagWaitCase{"no clear", 0x3, 0x1, QuorFlagNoClear, 0, 0x3, 0x3},
                      FlagWaitCase{"bit 31 is refused", 0, 0x80000001u, QuorFlagWaitAny, 0, QuorFlagErrorParameter, 0}),
    [](const ::testing::TestParamInfo<FlagWaitCase>& info) {
      // Parameter names may only hold letters, digits and underscores, so "any, one present"
      // becomes "any__one_present".
      std::string n = info.param.name;
      for (char& ch : n) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST_F(Threads, SettingBit31ChangesNothing) {
  run_in_thread([] {
    QuorThreadId self = quor_thread_get_current_id();
    // Bit 31 and a null id are refused before any notification is sent, which the zero-timeout
    // wait for 0x2 confirms by finding nothing.
    EXPECT_EQ(quor_thread_flags_set(self, 0x80000002u), QuorFlagErrorParameter);
    EXPECT_EQ(quor_thread_flags_set(nullptr, 0x1), QuorFlagErrorParameter);
    EXPECT_EQ(quor_thread_flags_wait(0x2, QuorFlagWaitAny, 0), QuorFlagErrorResource);
  });
}

// Standard output reaches its target a whole line at a time.
struct Writes {
  std::vector<std::string>* out;
};

// Each delivery is stored as its own string so the test can see how the output was split. The
// context is the Writes object registered below.
void collect(const char* data, size_t size, void* context) {
  rtos_sim::HostScope host;
  static_cast<Writes*>(context)->out->emplace_back(data, size);
}

TEST_F(Threads, StdoutIsLineBuffered) {
  std::vector<std::string> targets;
  run_in_thread([&] {
    // The thread keeps this address as its output context, so the object lives in static storage.
    static Writes w;
    w.out = &targets;
    quor_thread_set_stdout_callback(collect, &w);
    quor_thread_stdout_write("ab", 2);
    // "c" and the line feed are appended to the pending "ab", and the line is sent when the feed
    // is reached; "de" stays pending.
    quor_thread_stdout_write("c\nde", 4);  // reaches the target up to its line feed
    EXPECT_EQ(targets, (std::vector<std::string>{"abc\n"}));
    quor_thread_stdout_write("x", 1);
    quor_thread_stdout_write("yz\n", 3);  // ends in a line feed: pending part first, then whole
    EXPECT_EQ(targets, (std::vector<std::string>{"abc\n", "dex", "yz\n"}));
    // Without a line feed the text stays pending until the explicit flush sends it.
    quor_thread_stdout_write("tail", 4);
    quor_thread_stdout_flush();
    EXPECT_EQ(targets.back(), "tail");
  });
}

TEST_F(Threads, StdinReadsPushedBackBytesFirst) {
  run_in_thread([] {
    quor_thread_set_stdin_callback(
        [](char* buffer, size_t size, uint32_t, void*) -> size_t {
          for (size_t i = 0; i < size; i++) buffer[i] = 'x';
          return size;
        },
        nullptr);
    QuorThread* self = quor_thread_get_current();
    quor_string_set_str(self->input.unread_buffer, "ab");
    char buffer[5] = {};
    // The two pushed-back bytes fill the front, and the callback is asked for the remaining two at
    // offset 2, giving 2 + 2 = 4.
    EXPECT_EQ(quor_thread_stdin_read(buffer, 4, 0), 4u);
    EXPECT_EQ(std::string(buffer, 4), "abxx");
    EXPECT_EQ(quor_string_size(self->input.unread_buffer), 0u);
  });
}

}  // namespace
}  // namespace runtime_test
