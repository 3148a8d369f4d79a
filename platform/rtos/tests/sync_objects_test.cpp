// Queues, semaphores, mutexes, event groups, stream buffers, notifications.
#include "kernel_fixture.h"

namespace kernel_test {
namespace {

using Events = std::vector<std::string>;

// Adds nothing to KernelTest.
class SyncObjects : public KernelTest {};

// Each blocking call, given nothing to wait for, returns its failure after
// exactly the ticks it was given.
struct TimeoutCase {
  // Shown in test output and, with spaces turned to underscores, in the test name.
  const char* name;
  // Called from inside a task, with the timeout in ticks.
  std::function<bool(TickType_t)> wait;  // true when the call succeeded
};

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class BlockingTimeout : public KernelTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(BlockingTimeout, ReturnsAfterExactlyItsTimeout) {
  const TimeoutCase& c = GetParam();
  // Each call is tried with two timeouts, 1 and 37, and each timeout gets its own SetUp, spawn and
  // run.
  for (TickType_t timeout : {TickType_t{1}, TickType_t{37}}) {
    SetUp();
    uint64_t waited = 0;
    bool ok = true;
    spawn("waiter", 10, [&] {
      // Ticks are counted from inside the task, so waited is the time the call itself blocked.
      uint64_t start = ticks();
      ok = c.wait(timeout);
      waited = ticks() - start;
      vTaskEndScheduler();
    });
    run();
    EXPECT_FALSE(ok) << c.name;
    // The match must be exact: a call given 37 returns at start + 37, neither a tick early nor a
    // tick late.
    EXPECT_EQ(waited, timeout) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, BlockingTimeout,
    ::testing::Values(
        TimeoutCase{"queue receive",
                    [](TickType_t t) {
                      // The static handle is created on the first call. Nothing is ever sent to
                      // this queue, so a receive can only time out.
                      static QueueHandle_t q = xQueueCreate(2, 4);
                      uint32_t v;
                      return xQueueReceive(q, &v, t) == pdPASS;
                    }},
        TimeoutCase{"queue send to a full queue",
                    [](TickType_t t) {
                      static QueueHandle_t q = xQueueCreate(1, 4);
                      uint32_t v = 1;
                      // Fills the single slot without waiting, so the second send has no room.
                      xQueueSend(q, &v, 0);
                      return xQueueSend(q, &v, t) == pdPASS;
                    }},
        TimeoutCase{"semaphore take",
                    [](TickType_t t) {
                      // A new binary semaphore is empty.
                      static SemaphoreHandle_t s = xSemaphoreCreateBinary();
                      return xSemaphoreTake(s, t) == pdPASS;
                    }},
        TimeoutCase{"event group wait",
                    [](TickType_t t) {
                      static EventGroupHandle_t g = xEventGroupCreate();
                      // Waits for all of 0x1 and 0x2. Nothing sets them, so the returned bits
                      // never contain both.
                      return (xEventGroupWaitBits(g, 0x3, pdTRUE, pdTRUE, t) & 0x3) == 0x3;
                    }},
        TimeoutCase{"stream buffer receive",
                    [](TickType_t t) {
                      static StreamBufferHandle_t s = xStreamBufferCreate(16, 1);
                      uint8_t b[4];
                      // Returns the number of bytes read, which is 0 when nothing arrived in time.
                      return xStreamBufferReceive(s, b, sizeof b, t) > 0;
                    }},
        TimeoutCase{"notification wait", [](TickType_t t) { return xTaskNotifyWaitIndexed(2, 0, 0, nullptr, t) == pdTRUE; }},
        TimeoutCase{"notification take", [](TickType_t t) { return ulTaskNotifyTakeIndexed(1, pdTRUE, t) != 0; }}),
    [](const ::testing::TestParamInfo<TimeoutCase>& info) {
      // gtest parameter names allow only letters, digits and underscores, so "queue receive"
      // becomes "queue_receive".
      std::string n = info.param.name;
      for (char& ch : n) {
        if (ch == ' ') ch = '_';
      }
      return n;
    });

TEST_F(SyncObjects, QueueKeepsFifoOrderAndSendToFrontJumpsIt) {
  QueueHandle_t q = xQueueCreate(4, sizeof(int));
  spawn("t", 10, [&] {
    // Sent to the back, so the queue holds 1, 2.
    for (int v : {1, 2}) xQueueSend(q, &v, 0);
    int front = 0;
    // Sent to the front, so 0 goes ahead of 1 and 2.
    xQueueSendToFront(q, &front, 0);
    int v, peeked;
    // Peek reads the front item without removing it, so the receive loop still starts at 0.
    EXPECT_EQ(xQueuePeek(q, &peeked, 0), pdPASS);
    EXPECT_EQ(peeked, 0);
    std::string order;
    while (xQueueReceive(q, &v, 0) == pdPASS) order += std::to_string(v);
    // The loop ended when a zero-wait receive found the queue empty.
    EXPECT_EQ(order, "012");
    vTaskEndScheduler();
  });
  run();
  vQueueDelete(q);
}

TEST_F(SyncObjects, FullQueueWakesTheBlockedSenderWhenDrained) {
  QueueHandle_t q = xQueueCreate(1, sizeof(int));
  // Sender, at 12, runs first: 1 fills the one-slot queue, then the send of 2 blocks.
  spawn("sender", 12, [&] {
    for (int v = 1; v <= 3; v++) {
      xQueueSend(q, &v, portMAX_DELAY);
      log("sent " + std::to_string(v));
    }
  });
  spawn("receiver", 10, [&] {
    int v;
    for (int i = 0; i < 3; i++) {
      // Each receive frees the slot and readies the blocked sender, which preempts the receiver
      // here.
      xQueueReceive(q, &v, portMAX_DELAY);
      log("got " + std::to_string(v));
    }
    vTaskEndScheduler();
  });
  run();
  // Each receive wakes the higher-priority sender, which refills the queue
  // before the receiver gets to log.
  EXPECT_EQ(events, (Events{"sent 1", "sent 2", "got 1", "sent 3", "got 2", "got 3"}));
  vQueueDelete(q);
}

TEST_F(SyncObjects, WaitersAreServedByPriorityThenArrival) {
  QueueHandle_t q = xQueueCreate(3, sizeof(int));
  // Builds a receiver body. name is copied in because the argument is gone after the call.
  auto receiver = [&](const char* name) {
    return [&, name] {
      int v;
      xQueueReceive(q, &v, portMAX_DELAY);
      log(std::string(name) + "=" + std::to_string(v));
    };
  };
  // All receivers run before the lower-priority producer and block on the empty queue: high first,
  // then low-first, then low-second.
  spawn("low-first", 11, receiver("low-first"));
  spawn("low-second", 11, receiver("low-second"));
  spawn("high", 13, receiver("high"));
  spawn("producer", 5, [&] {
    // Each send wakes the best waiter, which outranks the producer and logs at once. High goes
    // first by priority, then the two equal ones in the order they blocked.
    for (int v = 1; v <= 3; v++) xQueueSend(q, &v, 0);
    // Reached only after the third send, so all three logs come first.
    vTaskEndScheduler();
  });
  run();
  EXPECT_EQ(events, (Events{"high=1", "low-first=2", "low-second=3"}));
  vQueueDelete(q);
}

TEST_F(SyncObjects, CountingSemaphoreCountsGivesUpToItsMaximum) {
  // Maximum count 3, starting at 1.
  SemaphoreHandle_t s = xSemaphoreCreateCounting(3, 1);
  spawn("t", 10, [&] {
    EXPECT_EQ(uxSemaphoreGetCount(s), 1u);
    EXPECT_EQ(xSemaphoreGive(s), pdPASS);
    EXPECT_EQ(xSemaphoreGive(s), pdPASS);
    EXPECT_EQ(xSemaphoreGive(s), pdFAIL);  // at the maximum
    // The count is now 3, so three takes without waiting succeed and the fourth finds 0.
    for (int i = 0; i < 3; i++) EXPECT_EQ(xSemaphoreTake(s, 0), pdPASS);
    EXPECT_EQ(xSemaphoreTake(s, 0), pdFAIL);
    vTaskEndScheduler();
  });
  run();
  vSemaphoreDelete(s);
}

TEST_F(SyncObjects, RecursiveMutexIsReleasedByTheLastGive) {
  SemaphoreHandle_t m = xSemaphoreCreateRecursiveMutex();
  spawn("owner", 10, [&] {
    // Owner now holds the mutex twice, and it stays held until two gives.
    EXPECT_EQ(xSemaphoreTakeRecursive(m, 0), pdPASS);
    EXPECT_EQ(xSemaphoreTakeRecursive(m, 0), pdPASS);
    // Other, at 11, ran first and slept a tick, so it wakes at tick 1 and tries while owner
    // sleeps.
    vTaskDelay(5);  // the other task tries now
    log("owner gives once");
    // At tick 5 the nesting drops to 1, so the mutex stays held and other stays blocked.
    xSemaphoreGiveRecursive(m);
    vTaskDelay(5);
    log("owner gives twice");
    // The last give, at tick 10, frees the mutex. Other outranks owner, takes it and ends the run,
    // so "owner done" is never logged.
    xSemaphoreGiveRecursive(m);
    log("owner done");
  });
  spawn("other", 11, [&] {
    vTaskDelay(1);
    EXPECT_EQ(xSemaphoreGiveRecursive(m), pdFAIL);  // not the holder
    // Blocks from tick 1 until owner's second give.
    xSemaphoreTakeRecursive(m, portMAX_DELAY);
    log("other holds it");
    vTaskEndScheduler();
  });
  run();
  EXPECT_EQ(events, (Events{"owner gives once", "owner gives twice", "other holds it"}));
  vSemaphoreDelete(m);
}

TEST_F(SyncObjects, MutexHolderInheritsTheWaitersPriorityUntilItGives) {
  SemaphoreHandle_t m = xSemaphoreCreateMutex();
  TaskHandle_t low = spawn("low", 5, [&] {
    // High ran first and slept a tick, so low takes the free mutex at tick 0.
    xSemaphoreTake(m, portMAX_DELAY);
    vTaskDelay(2);  // high blocks on the mutex meanwhile
    // At tick 2, low runs with high's priority of 20, which it inherited when high blocked on the
    // mutex at tick 1.
    log("low runs at " + std::to_string(uxTaskPriorityGet(nullptr)));
    // The give drops low back to 5 and hands the mutex to high, which preempts before low's next
    // log.
    xSemaphoreGive(m);
    log("low back at " + std::to_string(uxTaskPriorityGet(nullptr)));
  });
  spawn("high", 20, [&] {
    vTaskDelay(1);
    // The mutex records its holder, which here is low.
    EXPECT_EQ(xSemaphoreGetMutexHolder(m), low);
    xSemaphoreTake(m, portMAX_DELAY);
    log("high holds it");
    xSemaphoreGive(m);
    vTaskDelay(5);
    vTaskEndScheduler();
  });
  run();
  EXPECT_EQ(events, (Events{"low runs at 20", "high holds it", "low back at 5"}));
  vSemaphoreDelete(m);
}

TEST_F(SyncObjects, NotificationIndicesAreIndependent) {
  // Notifier, at 11, runs first and does all its notifying before target starts.
  TaskHandle_t target = spawn("target", 10, [&] {
    // Index 0 has nothing even though 1 and 2 were notified.
    EXPECT_EQ(xTaskNotifyWaitIndexed(0, 0, 0, nullptr, 0), pdFALSE);
    uint32_t v1 = 0, v2 = 0;
    // Clearing all bits on exit reads the 0x1 | 0x4 = 0x5 built up on index 1 and leaves nothing
    // pending.
    EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0xFFFFFFFF, &v1, 0), pdTRUE);
    EXPECT_EQ(xTaskNotifyWaitIndexed(2, 0, 0xFFFFFFFF, &v2, 0), pdTRUE);
    EXPECT_EQ(v1, 0x5u);
    EXPECT_EQ(v2, 7u);
    EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0, nullptr, 0), pdFALSE);  // consumed
    log("checked");
    vTaskEndScheduler();
  });
  spawn("notifier", 11, [&] {
    // eSetBits ORs into the value, so the two sends leave 0x5.
    xTaskNotifyIndexed(target, 1, 0x1, eSetBits);
    xTaskNotifyIndexed(target, 1, 0x4, eSetBits);
    xTaskNotifyIndexed(target, 2, 7, eSetValueWithOverwrite);
    // Index 2 still holds an unread value, so a send that may not overwrite fails and 7 stays.
    EXPECT_EQ(xTaskNotifyIndexed(target, 2, 9, eSetValueWithoutOverwrite), pdFAIL);
  });
  run();
  EXPECT_EQ(events, (Events{"checked"}));
}

TEST_F(SyncObjects, EventGroupWaitAllCollectsBitsOverSeveralSets) {
  EventGroupHandle_t g = xEventGroupCreate();
  spawn("waiter", 12, [&] {
    // Waits for all of 0x5 and clears those bits when it returns.
    EventBits_t bits = xEventGroupWaitBits(g, 0x5, pdTRUE, pdTRUE, portMAX_DELAY);
    log("released with " + std::to_string(bits));
    EXPECT_EQ(xEventGroupGetBits(g), 0x2u);  // its own bits were cleared, 0x2 stays
  });
  spawn("setter", 10, [&] {
    xEventGroupSetBits(g, 0x1);
    log("set 1");
    // 0x2 is set but not waited for, so it does not complete the wait.
    xEventGroupSetBits(g, 0x2);
    log("set 2");
    // This completes 0x1 | 0x4. The waiter outranks setter and runs before "set 4", returning 0x7,
    // the bits as they were before its own were cleared.
    xEventGroupSetBits(g, 0x4);
    log("set 4");
    vTaskEndScheduler();
  });
  run();
  EXPECT_EQ(events, (Events{"set 1", "set 2", "released with 7", "set 4"}));
  vEventGroupDelete(g);
}

TEST_F(SyncObjects, EventGroupSetFromInterruptIsDeferredToTheTimerTask) {
  static EventGroupHandle_t g = xEventGroupCreate();
  port_irq_set_handler(11, [] {
    BaseType_t woken = pdFALSE;
    // g is static so this captureless handler can reach it. woken is passed to portYIELD_FROM_ISR,
    // so a switch is requested only when the call reports one is due.
    xEventGroupSetBitsFromISR(g, 0x8, &woken);
    portYIELD_FROM_ISR(woken);
  });
  port_irq_enable(11);
  spawn("waiter", 10, [&] {
    port_irq_set_pending(11);
    // Waits without clearing. The bit is set within the 100 ticks, so the call returns 0x8.
    EventBits_t bits = xEventGroupWaitBits(g, 0x8, pdFALSE, pdFALSE, 100);
    EXPECT_EQ(bits, 0x8u);
    vTaskEndScheduler();
  });
  run();
  vEventGroupDelete(g);
}

TEST_F(SyncObjects, StreamBufferWakesTheReaderOnlyAtTheTriggerLevel) {
  // 32 bytes of room, and a reader is woken only once 8 bytes are held.
  StreamBufferHandle_t s = xStreamBufferCreate(32, 8);
  spawn("reader", 12, [&] {
    uint8_t buffer[32];
    // Reader, at 12, runs first and blocks here.
    size_t n = xStreamBufferReceive(s, buffer, sizeof buffer, portMAX_DELAY);
    log("read " + std::to_string(n));
    vTaskEndScheduler();
  });
  spawn("writer", 10, [&] {
    uint8_t bytes[5] = {1, 2, 3, 4, 5};
    // 5 bytes is under the trigger level of 8, so the reader stays blocked.
    xStreamBufferSend(s, bytes, 5, 0);
    log("wrote 5");
    // Now 10 bytes are held, past 8. The reader preempts the writer, takes all 10 in one read, and
    // ends the run before "wrote 10".
    xStreamBufferSend(s, bytes, 5, 0);
    log("wrote 10");
  });
  run();
  EXPECT_EQ(events, (Events{"wrote 5", "read 10"}));
  vStreamBufferDelete(s);
}

TEST_F(SyncObjects, StreamBufferWriterWaitsForRoomForTheWholeWrite) {
  // 8 bytes of room and a trigger level of 1.
  StreamBufferHandle_t s = xStreamBufferCreate(8, 1);
  spawn("writer", 12, [&] {
    uint8_t bytes[6] = {};
    EXPECT_EQ(xStreamBufferSend(s, bytes, 6, 0), 6u);
    EXPECT_EQ(xStreamBufferSend(s, bytes, 6, 0), 2u);  // no wait: what fits
    log("blocking write");
    // The buffer is full, so this send waits until 6 bytes are free. Room for only part of the
    // write does not end the wait.
    EXPECT_EQ(xStreamBufferSend(s, bytes, 6, portMAX_DELAY), 6u);
    log("written");
    vTaskEndScheduler();
  });
  spawn("reader", 10, [&] {
    uint8_t buffer[8];
    // Frees 3 bytes, which is still short of 6, so the writer stays blocked and this log comes
    // first.
    log("read " + std::to_string(xStreamBufferReceive(s, buffer, 3, 0)));
    // With 6 bytes free the writer preempts and ends the run, so this second read's log never
    // appears.
    log("read " + std::to_string(xStreamBufferReceive(s, buffer, 3, 0)));
  });
  run();
  // Room for 3 is not enough for the 6-byte write; room for 6 is.
  EXPECT_EQ(events, (Events{"blocking write", "read 3", "written"}));
  vStreamBufferDelete(s);
}

}  // namespace
}  // namespace kernel_test

namespace kernel_test {
namespace {

TEST_F(SyncObjects, RecursiveMutexTakenBeforeTheSchedulerStartsCanBeGivenBack) {
  // Start-up code (no task yet) may lock what later tasks use.
  SemaphoreHandle_t m = xSemaphoreCreateRecursiveMutex();
  // No task is running yet, and the take still succeeds from start-up code; the second take nests.
  EXPECT_EQ(xSemaphoreTakeRecursive(m, 0), pdPASS);
  EXPECT_EQ(xSemaphoreTakeRecursive(m, 0), pdPASS);
  EXPECT_EQ(xSemaphoreGiveRecursive(m), pdPASS);
  EXPECT_EQ(xSemaphoreGiveRecursive(m), pdPASS);
  // The two gives undid the two takes.
  EXPECT_EQ(xSemaphoreGiveRecursive(m), pdFAIL);  // not held any more
  bool taken = false;
  spawn("t", 10, [&] {
    // The mutex was left free, so a task can take it at once.
    taken = xSemaphoreTakeRecursive(m, 0) == pdPASS;
    vTaskEndScheduler();
  });
  run();
  EXPECT_TRUE(taken);
  vSemaphoreDelete(m);
}

}  // namespace
}  // namespace kernel_test
