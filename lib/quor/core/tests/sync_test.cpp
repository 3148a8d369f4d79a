// Synchronisation objects: status results, interrupt rules, link notifications.
#include "quor/core/event_flag.h"
#include "quor/core/event_loop.h"
#include "quor/core/kernel.h"
#include "quor/core/message_queue.h"
#include "quor/core/mutex.h"
#include "quor/core/semaphore.h"
#include "quor/core/stream_buffer.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

class Sync : public RuntimeTest {};

// A queue holding one 4-byte item. Once it is full, a put with timeout 0 is refused with a
// resource error. A put with timeout 10 waits exactly 10 ticks, then times out. A null item is a
// parameter error. reset empties the queue again.
TEST_F(Sync, FullQueueGivesResourceWithoutWaitAndTimeoutAfterIt) {
  run_in_thread([] {
    QuorMessageQueue* q = quor_message_queue_alloc(1, 4);
    uint32_t v = 1;
    EXPECT_EQ(quor_message_queue_put(q, &v, 0), QuorStatusOk);
    EXPECT_EQ(quor_message_queue_put(q, &v, 0), QuorStatusErrorResource);
    uint32_t start = quor_get_tick();
    EXPECT_EQ(quor_message_queue_put(q, &v, 10), QuorStatusErrorTimeout);
    EXPECT_EQ(quor_get_tick() - start, 10u);
    EXPECT_EQ(quor_message_queue_put(q, nullptr, 0), QuorStatusErrorParameter);
    EXPECT_EQ(quor_message_queue_get_count(q), 1u);
    EXPECT_EQ(quor_message_queue_get_space(q), 0u);
    EXPECT_EQ(quor_message_queue_reset(q), QuorStatusOk);
    EXPECT_EQ(quor_message_queue_get_space(q), 1u);
    quor_message_queue_free(q);
  });
}

// The arguments are the maximum count and the initial count. With an initial count of 0 the
// semaphore starts taken.
TEST_F(Sync, BinarySemaphoreStartsTakenUnlessCreatedWithOne) {
  run_in_thread([] {
    QuorSemaphore* taken = quor_semaphore_alloc(1, 0);
    EXPECT_EQ(quor_semaphore_acquire(taken, 0), QuorStatusErrorResource);
    QuorSemaphore* given = quor_semaphore_alloc(1, 1);
    EXPECT_EQ(quor_semaphore_acquire(given, 0), QuorStatusOk);
    EXPECT_EQ(quor_semaphore_release(given), QuorStatusOk);
    // At its maximum of 1, one more release is refused.
    EXPECT_EQ(quor_semaphore_release(given), QuorStatusErrorResource);  // full
    // Maximum 3, initial 2: a count of 2 leaves space for 1.
    QuorSemaphore* counting = quor_semaphore_alloc(3, 2);
    EXPECT_EQ(quor_semaphore_get_count(counting), 2u);
    EXPECT_EQ(quor_semaphore_get_space(counting), 1u);
    for (QuorSemaphore* s : {taken, given, counting}) quor_semaphore_free(s);
  });
}

// From an interrupt: what is refused and what works.
QuorMutex* g_isr_mutex;
QuorSemaphore* g_isr_sem;
QuorMessageQueue* g_isr_queue;
QuorStatus g_isr_results[8];  // an interrupt handler must not allocate

// Stores eight results in call order, each lining up with one entry of the expected list below.
void sync_isr() {
  QuorStatus* r = g_isr_results;
  *r++ = quor_mutex_acquire(g_isr_mutex, 0);
  *r++ = quor_mutex_release(g_isr_mutex);
  *r++ = quor_semaphore_acquire(g_isr_sem, 5);
  *r++ = quor_semaphore_release(g_isr_sem);
  uint32_t v = 3;
  *r++ = quor_message_queue_put(g_isr_queue, &v, 5);
  *r++ = quor_message_queue_put(g_isr_queue, &v, 0);
  *r++ = quor_message_queue_put(g_isr_queue, &v, 0);
  *r++ = quor_message_queue_reset(g_isr_queue);
}

// Expected from the interrupt: the mutex calls are refused, and a semaphore acquire or queue put
// with a nonzero timeout is a parameter error. The release and the first put with no wait work.
// The second put finds the one-slot queue full, and reset is refused. The checks after set_pending
// assume the handler has already run.
TEST_F(Sync, InterruptCallsUseTheInterruptRules) {
  run_in_thread([&] {
    g_isr_mutex = quor_mutex_alloc(QuorMutexTypeNormal);
    g_isr_sem = quor_semaphore_alloc(1, 0);
    g_isr_queue = quor_message_queue_alloc(1, 4);
    port_irq_set_handler(12, sync_isr);
    port_irq_enable(12);
    port_irq_set_pending(12);
    EXPECT_EQ(quor_mutex_get_owner(g_isr_mutex), nullptr);  // untouched by the interrupt
    // The semaphore was created taken, so this succeeds only because of the release made in the
    // handler.
    EXPECT_EQ(quor_semaphore_acquire(g_isr_sem, 0), QuorStatusOk);  // given from the interrupt
    EXPECT_EQ(quor_message_queue_get_count(g_isr_queue), 1u);
  });
  std::vector<QuorStatus> results(std::begin(g_isr_results), std::end(g_isr_results));
  EXPECT_EQ(results, (std::vector<QuorStatus>{QuorStatusErrorISR, QuorStatusErrorISR, QuorStatusErrorParameter,
                                              QuorStatusOk, QuorStatusErrorParameter, QuorStatusOk,
                                              QuorStatusErrorResource, QuorStatusErrorISR}));
}

// The main thread takes the recursive mutex twice. The other thread gets it only after both of
// those have been released, not after the first.
TEST_F(Sync, RecursiveMutexNeedsAsManyReleasesAsAcquires) {
  std::vector<std::string> events;
  run_in_thread([&] {
    QuorMutex* m = quor_mutex_alloc(QuorMutexTypeRecursive);
    EXPECT_EQ(quor_mutex_acquire(m, 0), QuorStatusOk);
    EXPECT_EQ(quor_mutex_acquire(m, 0), QuorStatusOk);
    QuorThread* other = start_thread("other", [&] {
      EXPECT_EQ(quor_mutex_acquire(m, 0), QuorStatusErrorResource);
      // A thread that does not hold the mutex cannot release it.
      EXPECT_EQ(quor_mutex_release(m), QuorStatusErrorResource);  // not the holder
      EXPECT_EQ(quor_mutex_acquire(m, QuorWaitForever), QuorStatusOk);
      events.push_back("other holds it at " + std::to_string(quor_get_tick()));
      quor_mutex_release(m);
    });
    quor_delay_ms(4);
    quor_mutex_release(m);
    quor_delay_ms(4);
    EXPECT_EQ(quor_mutex_get_owner(m), quor_thread_get_current_id());
    quor_mutex_release(m);
    quor_thread_join(other);
    quor_mutex_free(m);
  });
  EXPECT_EQ(events, (std::vector<std::string>{"other holds it at 10"}));
}

// With only bit 0 set, waiting for all of 0x3 fails at once, or times out after 5 ticks, and bit 0
// stays set. Once bit 1 is set, the wait returns 0x3 and clears both bits. The following clear of
// 0x4 therefore reports 0x0 as the bits it found.
TEST_F(Sync, EventFlagWaitAllWithoutWaitLeavesTheBitsAlone) {
  run_in_thread([] {
    QuorEventFlag* f = quor_event_flag_alloc();
    EXPECT_EQ(quor_event_flag_set(f, 0x1), 0x1u);
    EXPECT_EQ(quor_event_flag_wait(f, 0x3, QuorFlagWaitAll, 0), QuorFlagErrorResource);
    EXPECT_EQ(quor_event_flag_wait(f, 0x3, QuorFlagWaitAll, 5), QuorFlagErrorTimeout);
    EXPECT_EQ(quor_event_flag_set(f, 0x2), 0x3u);
    EXPECT_EQ(quor_event_flag_wait(f, 0x3, QuorFlagWaitAll, 0), 0x3u);
    EXPECT_EQ(quor_event_flag_clear(f, 0x4), 0x0u);  // cleared on the way out of the wait
    quor_event_flag_free(f);
  });
}

using SyncDeathTest = Sync;

// Bits 24 and above are outside the valid range, so setting bit 24 fails the check.
TEST_F(SyncDeathTest, EventFlagBitsAbove23AreACheckFailure) {
  EXPECT_EXIT(run_in_thread([] { quor_event_flag_set(quor_event_flag_alloc(), 1u << 24); }),
              ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS), failed_check("(flags & kInvalidBits) == 0"));
}

// A 16-byte buffer with a trigger level of 4. With no event loop attached, its link is free. The
// In level reads false while the buffer is empty and true once 3 bytes are in, and 16 - 3 leaves
// 13 bytes of space.
TEST_F(Sync, StreamBufferNotifiesReadersOnlyFromTheTriggerLevel) {
  run_in_thread([] {
    QuorStreamBuffer* sb = quor_stream_buffer_alloc(16, 4);
    QuorEventLoopLink* link = quor_stream_buffer_event_loop_contract.get_link(sb);
    EXPECT_TRUE(quor_event_loop_link_is_free(link));
    EXPECT_FALSE(quor_stream_buffer_event_loop_contract.get_level(sb, QuorEventLoopEventIn));
    uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(quor_stream_buffer_send(sb, bytes, 3, 0), 3u);
    EXPECT_TRUE(quor_stream_buffer_event_loop_contract.get_level(sb, QuorEventLoopEventIn));
    EXPECT_EQ(quor_stream_buffer_bytes_available(sb), 3u);
    EXPECT_EQ(quor_stream_buffer_spaces_available(sb), 13u);
    uint8_t out[8];
    EXPECT_EQ(quor_stream_buffer_receive(sb, out, sizeof out, 0), 3u);
    EXPECT_EQ(quor_stream_buffer_reset(sb), QuorStatusOk);
    quor_stream_buffer_free(sb);
  });
}

}  // namespace
}  // namespace runtime_test
