// Pipes between two firmware threads, in virtual time: ordering, blocking
// and its exact waits, a side freed while the other waits, full and empty,
// standard streams, event-loop notifications, and misuse.
#include "containers/pipe.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quor/core/event_loop.h"
#include "quor/core/kernel.h"
#include "quor/core/memmgr.h"
#include "quor/core/thread.h"
#include "rtos_sim.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

// Misuse cases expect the firmware port to halt, and the death-test child to end with this status.
const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);
constexpr uint32_t kCheckPeriod = 100;  // ticks: how often a blocked operation re-checks the pipe

// Adds nothing to RuntimeTest; it names the suite and is the base of PipeMisuse.
class Pipe : public RuntimeTest {};

// Joining first means the thread's lambda, which captures the test's locals by reference, has
// finished with them before they go out of scope.
void join_and_free(QuorThread* thread) {
  quor_thread_join(thread);
  quor_thread_free(thread);
}

TEST_F(Pipe, BytesArriveInOrderBothWaysThroughSmallBuffers) {
  // 16-byte buffers and 1000 bytes each way: every send blocks many times on
  // a full buffer and every receive on an empty one.
  std::vector<uint8_t> at_bob(1000), at_alice(1000);
  // The pipe work runs on a firmware thread; the byte checks run after it returns.
  run_in_thread([&] {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    // Bob reads all of Alice's bytes before sending his own, and Alice receives only after her
    // send returns, so the two 1000-byte transfers never wait on each other at once.
    QuorThread* bob = start_thread("Bob", [&] {
      std::vector<uint8_t> out(1000);
      // A different pattern from Alice's (5 to 255 rather than 0 to 250), so bytes crossing into
      // the wrong direction would be caught.
      for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<uint8_t>(255 - i % 251);
      // Pieces of every size from 1 to 44 bytes, more than a buffer holds.
      for (size_t at = 0, piece = 1; at < at_bob.size(); at += piece, piece = piece % 44 + 1) {
        // Pieces 1 to 44 add up to 990 bytes, then 1, 2, 3 and 4 end exactly at 1000.
        piece = std::min(piece, at_bob.size() - at);
        ASSERT_EQ(pipe_receive(pipe.bobs_side, at_bob.data() + at, piece), piece);
      }
      // Bob sends only once all of Alice's 1000 bytes have arrived.
      EXPECT_EQ(pipe_send(pipe.bobs_side, out.data(), out.size()), out.size());
    });
    std::vector<uint8_t> out(1000);
    for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<uint8_t>(i % 251);
    EXPECT_EQ(pipe_send(pipe.alices_side, out.data(), out.size()), out.size());
    EXPECT_EQ(pipe_receive(pipe.alices_side, at_alice.data(), at_alice.size()), at_alice.size());
    join_and_free(bob);
    // Bob's thread has ended but no side is freed yet, so the pipe is still open: the state
    // follows the sides, not the threads.
    EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateOpen);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
  });
  for (size_t i = 0; i < 1000; i++) {
    ASSERT_EQ(at_bob[i], i % 251) << "byte " << i << " from Alice";
    ASSERT_EQ(at_alice[i], 255 - i % 251) << "byte " << i << " from Bob";
  }
}

TEST_F(Pipe, EachSideSettingsDescribeWhatItReceives) {
  run_in_thread([] {
    // The first settings size what Alice receives into and the second what Bob receives into; a
    // side's spaces count room in the other side's buffer.
    PipeSideBundle pipe = pipe_alloc_ex({8, 1}, {32, 1});
    EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 32u);  // Alice sends into Bob's buffer
    EXPECT_EQ(pipe_spaces_available(pipe.bobs_side), 8u);
    pipe_free(pipe.bobs_side);
    pipe_free(pipe.alices_side);
  });
}

TEST_F(Pipe, FullAndEmptyAreCountedAndASendWaitsForTheReader) {
  run_in_thread([&] {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    const char text[] = "0123456789abcdefXYZ";  // 19 bytes: 3 more than fit
    uint32_t reader_started = 0;
    QuorThread* bob = start_thread("Bob", [&] {
      // The 40 ms delay lets Alice fill the 16-byte buffer and block on the remaining 3 bytes.
      quor_delay_ms(40);
      EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 16u);
      EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 0u);
      // Recorded just before the receive; Alice's send must return on this same tick.
      reader_started = quor_get_tick();
      char got[20] = {};
      // Taking the 16 buffered bytes frees room for Alice's last 3, and all 19 arrive without
      // waiting a re-check period.
      EXPECT_EQ(pipe_receive(pipe.bobs_side, got, 19), 19u);
      EXPECT_STREQ(got, text);
      EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 0u);
    });
    // Checked before Bob wakes: nothing buffered yet and all 16 spaces free.
    EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 0u);
    EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 16u);
    EXPECT_EQ(pipe_send(pipe.alices_side, text, 19), 19u);
    // The send came back once the reader made room, not before and not a
    // state-check period later.
    EXPECT_EQ(quor_get_tick(), reader_started);
    // Bob set this only after his 40 ms delay, so a zero would mean the equality above compared
    // against the unset value.
    EXPECT_GT(reader_started, 0u);
    join_and_free(bob);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
  });
}

TEST_F(Pipe, AReceiveWaitsForTheTriggerLevelAndTheWholeLength) {
  run_in_thread([&] {
    // A 16-byte buffer made with 4 as the second argument.
    PipeSideBundle pipe = pipe_alloc(16, 4);
    uint32_t second_sent = 0;
    QuorThread* alice = start_thread("Alice", [&] {
      quor_delay_ms(30);
      // Two bytes, fewer than the 4 the pipe was made with, so the reader stays blocked.
      pipe_send(pipe.alices_side, "ab", 2);
      quor_delay_ms(250);  // longer than a state-check period: the reader keeps waiting
      second_sent = quor_get_tick();
      pipe_send(pipe.alices_side, "cdef", 4);
    });
    const uint32_t start = quor_get_tick();
    char got[7] = {};
    EXPECT_EQ(pipe_receive(pipe.bobs_side, got, 6), 6u);
    EXPECT_STREQ(got, "abcdef");
    // The receive returns on the very tick of the second send, not at a later re-check.
    EXPECT_EQ(quor_get_tick(), second_sent);
    // The two delays add up to 30 + 250 = 280.
    EXPECT_GE(second_sent - start, 280u);
    join_and_free(alice);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
  });
}

TEST_F(Pipe, FreeingOneSideBreaksThePipeForBoth) {
  run_in_thread([] {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateOpen);
    EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateOpen);
    pipe_free(pipe.bobs_side);
    // Freeing one side at once breaks the other side, which must still be freed itself.
    EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateBroken);
    pipe_free(pipe.alices_side);
  });
}

TEST_F(Pipe, TheLastSideFreedGivesEverythingBack) {
  run_in_thread([] {
    const size_t free_before = memmgr_get_free_heap();
    // Both freeing orders are tried, on the same heap baseline.
    for (bool alice_first : {true, false}) {
      PipeSideBundle pipe = pipe_alloc_ex({100, 1}, {300, 10});
      pipe_send(pipe.alices_side, "abc", 3);
      // The buffers are 100 + 300 = 400 bytes, so free heap stays below the start less 400 while
      // they exist.
      EXPECT_LT(memmgr_get_free_heap(), free_before - 400);
      pipe_free(alice_first ? pipe.alices_side : pipe.bobs_side);
      EXPECT_LT(memmgr_get_free_heap(), free_before - 400) << "the buffers stay while a side lives";
      pipe_free(alice_first ? pipe.bobs_side : pipe.alices_side);
      // Back exactly to the start, with the 3 sent bytes still buffered when the last side went.
      EXPECT_EQ(memmgr_get_free_heap(), free_before);
    }
  });
}

TEST_F(Pipe, DataWrittenBeforeTheWriterLeftIsStillRead) {
  run_in_thread([] {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    // Five bytes fit the 16-byte buffer, so the send returns with no reader running.
    EXPECT_EQ(pipe_send(pipe.alices_side, "hello", 5), 5u);
    pipe_free(pipe.alices_side);
    EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateBroken);
    // The pipe is broken, yet the bytes written before the free are still counted.
    EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 5u);
    char got[6] = {};
    const uint32_t start = quor_get_tick();
    EXPECT_EQ(pipe_receive(pipe.bobs_side, got, 5), 5u);
    EXPECT_STREQ(got, "hello");
    EXPECT_EQ(quor_get_tick(), start);  // what is buffered comes at once
    // Empty and broken: one state-check period, then nothing.
    EXPECT_EQ(pipe_receive(pipe.bobs_side, got, 1), 0u);
    // A receive on an empty broken pipe takes exactly one re-check period and returns 0.
    EXPECT_EQ(quor_get_tick() - start, kCheckPeriod);
    pipe_free(pipe.bobs_side);
  });
}

TEST_F(Pipe, AReceiveWaitingWhenThePeerLeavesReturnsWhatCameWithinOnePeriod) {
  run_in_thread([&] {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    uint32_t freed_at = 0;
    QuorThread* alice = start_thread("Alice", [&] {
      pipe_send(pipe.alices_side, "abcd", 4);
      quor_delay_ms(30);
      freed_at = quor_get_tick();
      pipe_free(pipe.alices_side);
    });
    const uint32_t start = quor_get_tick();
    char got[10] = {};
    // Ten bytes asked for; four came, then the receive kept waiting until the break was noticed.
    EXPECT_EQ(pipe_receive(pipe.bobs_side, got, 10), 4u);  // short: the pipe broke
    EXPECT_STREQ(got, "abcd");
    // Blocked from the start (the four bytes came at once), it noticed the
    // broken pipe at its first re-check.
    EXPECT_EQ(quor_get_tick() - start, kCheckPeriod);
    // Alice frees about 30 ticks in, strictly inside the first period, so the break is seen at the
    // first re-check.
    EXPECT_GT(freed_at, start);
    EXPECT_LT(freed_at, start + kCheckPeriod);
    join_and_free(alice);
    pipe_free(pipe.bobs_side);
  });
}

TEST_F(Pipe, ASendBlockedOnAFullBufferReturnsShortOnceTheReaderLeaves) {
  size_t sent = 0;
  uint32_t took = 0;
  run_in_thread([&] {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    QuorThread* bob = start_thread("Bob", [&] {
      quor_delay_ms(30);
      pipe_free(pipe.bobs_side);
    });
    const uint32_t start = quor_get_tick();
    char block[40] = {};
    // Forty bytes into a 16-byte buffer with no reader: 16 go in at once and the other 24 wait.
    sent = pipe_send(pipe.alices_side, block, sizeof block);
    took = quor_get_tick() - start;
    join_and_free(bob);
    pipe_free(pipe.alices_side);  // the last side: frees everything
  });
  // Equal to the buffer size: only what fitted before Bob freed his side.
  EXPECT_EQ(sent, 16u);  // what fitted before the reader left
  // 16 bytes went in at once; the rest waited one period, then the broken
  // pipe ended the send.
  EXPECT_EQ(took, kCheckPeriod);
}

TEST_F(Pipe, InstalledAsStandardStreamsWritesAndReadsThePipe) {
  std::string at_alice;
  run_in_thread([&] {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    QuorThread* command = start_thread("Command", [&] {
      // Bob's side becomes the command thread's standard input and output.
      pipe_install_as_stdio(pipe.bobs_side);
      char in[4] = {};
      // The time-out given is not used: the read waits for its bytes.
      EXPECT_EQ(quor_thread_stdin_read(in, 3, 0), 3u);
      EXPECT_STREQ(in, "abc");
      // Nine bytes, all of which Alice's receive below waits for.
      quor_thread_stdout_write("got abc\r\n", 9);
      quor_thread_stdout_flush();
    });
    // The command thread's stdin read stays blocked through these 500 ms.
    quor_delay_ms(500);
    pipe_send(pipe.alices_side, "abc", 3);
    char out[10] = {};
    EXPECT_EQ(pipe_receive(pipe.alices_side, out, 9), 9u);
    // out is zero-filled and one byte longer than the 9 received, so it reads as a terminated
    // string.
    at_alice = out;
    join_and_free(command);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
  });
  EXPECT_EQ(at_alice, "got abc\r\n");
}

// ---- event-loop notifications ------------------------------------------------------------------

struct Seen {
  // The names of the callbacks that ran, in the order they ran.
  std::vector<std::string> events;
  PipeSide* side;
  void* context;
};

// Records one callback; the context is the Seen given to pipe_set_callback_context.
void note(PipeSide* side, void* context, const char* what) {
  auto* seen = static_cast<Seen*>(context);
  seen->events.push_back(what);
  seen->side = side;
  seen->context = context;
}

TEST_F(Pipe, AnAttachedSideIsToldOfDataSpaceAndTheBrokenPipe) {
  Seen seen{};
  run_in_thread([&] {
    PipeSideBundle pipe = pipe_alloc(4, 1);
    QuorEventLoop* loop = quor_event_loop_alloc();
    pipe_attach_to_event_loop(pipe.bobs_side, loop);
    pipe_set_callback_context(pipe.bobs_side, &seen);
    pipe_set_data_arrived_callback(
        pipe.bobs_side,
        [](PipeSide* side, void* context) {
          note(side, context, "data");
          char c;
          // Reading the byte drains the 4-byte buffer again.
          pipe_receive(side, &c, 1);
        },
        QuorEventLoopEventFlagEdge);
    pipe_set_broken_callback(
        pipe.bobs_side,
        [](PipeSide* side, void* context) {
          note(side, context, "broken");
          // Stopping the loop ends quor_event_loop_run below.
          quor_event_loop_stop(static_cast<PipeSide*>(side)->event_loop);
        },
        QuorEventLoopEventFlagEdge);
    // Bob's buffer toward Alice starts empty: space-freed is level-triggered,
    // so it fires at once; a null callback then removes it for good.
    pipe_set_space_freed_callback(
        pipe.bobs_side,
        [](PipeSide* side, void* context) {
          note(side, context, "space");
          pipe_set_space_freed_callback(side, nullptr, 0);
        },
        0);

    // Alice sends at about 10 ms and frees her side at about 20 ms, so data comes before the
    // break.
    QuorThread* alice = start_thread("Alice", [&] {
      quor_delay_ms(10);
      pipe_send(pipe.alices_side, "x", 1);
      quor_delay_ms(10);
      pipe_free(pipe.alices_side);
    });
    quor_event_loop_run(loop);
    // Detaching before the free is required; freeing an attached side halts, as a misuse case
    // shows.
    pipe_detach_from_event_loop(pipe.bobs_side);
    join_and_free(alice);
    pipe_free(pipe.bobs_side);
    quor_event_loop_free(loop);
  });
  // Space comes first because it fires as soon as it is set, before Alice sends.
  EXPECT_EQ(seen.events, (std::vector<std::string>{"space", "data", "broken"}));
  EXPECT_EQ(seen.context, &seen);
}

TEST_F(Pipe, ANullCallbackRemovesTheNotification) {
  int calls = 0;
  run_in_thread([&] {
    PipeSideBundle pipe = pipe_alloc(4, 1);
    QuorEventLoop* loop = quor_event_loop_alloc();
    // Each run of the loop ends after 50 ms; whatever is notified meanwhile runs.
    QuorEventLoopTimer* stop = quor_event_loop_timer_alloc(
        loop, [](void* context) { quor_event_loop_stop(static_cast<QuorEventLoop*>(context)); },
        QuorEventLoopTimerTypeOnce, loop);
    pipe_attach_to_event_loop(pipe.bobs_side, loop);
    pipe_set_callback_context(pipe.bobs_side, &calls);
    pipe_set_data_arrived_callback(
        pipe.bobs_side,
        [](PipeSide* side, void* context) {
          ++*static_cast<int*>(context);
          char c;
          // Flags 0 make this level-triggered, so reading the byte is what keeps it from firing
          // again; the count of 1 checks that.
          pipe_receive(side, &c, 1);
        },
        0);
    pipe_send(pipe.alices_side, "x", 1);
    quor_event_loop_timer_start(stop, 50);
    quor_event_loop_run(loop);
    EXPECT_EQ(calls, 1);

    // From here on the sent byte must stay unread.
    pipe_set_data_arrived_callback(pipe.bobs_side, nullptr, 0);
    pipe_send(pipe.alices_side, "y", 1);
    quor_event_loop_timer_start(stop, 50);
    quor_event_loop_run(loop);
    EXPECT_EQ(calls, 1);
    // The byte "y" is still buffered, so no callback took it.
    EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 1u);

    // The timer is freed before the loop it belongs to.
    quor_event_loop_timer_free(stop);
    pipe_detach_from_event_loop(pipe.bobs_side);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
    quor_event_loop_free(loop);
  });
  EXPECT_EQ(calls, 1);
}

// ---- misuse ----------------------------------------------------------------------------------------

struct MisuseCase {
  // Shown by PrintTo as the test's parameter.
  const char* name;
  void (*body)();
  // The failed-check pattern the halted child's output must match.
  std::string message;
};

// Makes gtest print a case by its name rather than as raw bytes.
void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }

// Bob's side of a new pipe, attached to a freshly allocated loop, for cases that need an attached
// side.
PipeSide* attached_side() {
  PipeSide* side = pipe_alloc(8, 1).bobs_side;
  pipe_attach_to_event_loop(side, quor_event_loop_alloc());
  return side;
}

// A callback that does nothing, for cases where only the call's checks matter.
void ignore(PipeSide*, void*) {}

class PipeMisuse : public Pipe, public ::testing::WithParamInterface<MisuseCase> {};

// Each case's body runs in a death-test child; it must halt with the port's status and print its
// failed check.
TEST_P(PipeMisuse, StopsTheChip) { EXPECT_EXIT(run_in_thread(GetParam().body), kHalted, GetParam().message); }

// The last case shows that only the edge and once flags are accepted; direction bits such as
// QuorEventLoopEventOut halt.
INSTANTIATE_TEST_SUITE_P(
    Containers, PipeMisuse,
    ::testing::Values(
        MisuseCase{"NullSide", [] { pipe_state(nullptr); }, failed_check("side != nullptr")},
        MisuseCase{"NullSideSent", [] { pipe_send(nullptr, "x", 1); }, failed_check("side != nullptr")},
        MisuseCase{"AttachingToNoLoop", [] { pipe_attach_to_event_loop(pipe_alloc(8, 1).bobs_side, nullptr); },
                   failed_check("loop != nullptr")},
        MisuseCase{"AttachingTwice",
                   [] { pipe_attach_to_event_loop(attached_side(), quor_event_loop_alloc()); },
                   failed_check("side->event_loop == nullptr")},
        MisuseCase{"DetachingAnUnattachedSide", [] { pipe_detach_from_event_loop(pipe_alloc(8, 1).bobs_side); },
                   failed_check("side->event_loop != nullptr")},
        MisuseCase{"SettingACallbackWhileDetached",
                   [] { pipe_set_data_arrived_callback(pipe_alloc(8, 1).bobs_side, ignore, 0); },
                   failed_check("side->event_loop != nullptr")},
        MisuseCase{"FreeingAnAttachedSide", [] { pipe_free(attached_side()); },
                   failed_check("side->event_loop == nullptr")},
        MisuseCase{"DirectionBitsInTheFlags",
                   [] { pipe_set_broken_callback(attached_side(), ignore, QuorEventLoopEventOut); },
                   failed_check("(flags & ~(QuorEventLoopEventFlagEdge | QuorEventLoopEventFlagOnce)) == 0")}));

}  // namespace
}  // namespace runtime_test
