// The OS glue (sys_arch.cpp) on the simulated kernel: mailboxes, semaphores,
// mutexes, threads, protection and time, with their statistics and the
// misuse that must end in a failed assertion. Test bodies run in a task at
// kTestTaskPriority; threads made by sys_thread_new run above it.
#include <gtest/gtest.h>

#include <string>

#include "FreeRTOS.h"
#include "lwip/stats.h"
#include "lwip/sys.h"
#include "semphr.h"
#include "task.h"
#include "test_kernel.h"

namespace {

using lwip_test::AssertionCapture;

// Messages in these tests are small integers carried in the pointer itself, so nothing has to stay
// allocated after a post, and a fetched message can be compared directly with the number that was
// posted.
intptr_t as_int(void* msg) { return reinterpret_cast<intptr_t>(msg); }
void* as_msg(intptr_t value) { return reinterpret_cast<void*>(value); }

// ---- mailboxes ---------------------------------------------------------------

TEST(SysMbox, DeliversInOrderAndIsCounted) {
  // The statistics are global and shared with the stack that runs for the whole binary, so each
  // check compares against the count read just before, never against zero.
  const STAT_COUNTER used_before = lwip_stats.sys.mbox.used;
  sys_mbox_t mbox{};
  ASSERT_EQ(sys_mbox_new(&mbox, 4), ERR_OK);
  EXPECT_TRUE(sys_mbox_valid(&mbox));
  EXPECT_EQ(lwip_stats.sys.mbox.used, used_before + 1);
  EXPECT_GE(lwip_stats.sys.mbox.max, lwip_stats.sys.mbox.used);

  // Three posts fit in a mailbox of size 4, so this task never blocks here; the tests expect a
  // fetch that got a message to return 1.
  for (intptr_t i = 1; i <= 3; ++i) sys_mbox_post(&mbox, as_msg(i));
  for (intptr_t i = 1; i <= 3; ++i) {
    void* msg = nullptr;
    EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &msg, 0), 1u);
    EXPECT_EQ(as_int(msg), i);
  }
  // The old value 99 is set on purpose, so the check below shows that a tryfetch on an empty
  // mailbox writes nullptr rather than leaving it unchanged.
  void* msg = as_msg(99);
  EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, &msg), SYS_MBOX_EMPTY);
  EXPECT_EQ(msg, nullptr);

  sys_mbox_free(&mbox);
  EXPECT_FALSE(sys_mbox_valid(&mbox));
  EXPECT_EQ(lwip_stats.sys.mbox.used, used_before);
}

TEST(SysMbox, TrypostOnFullMailboxFailsAndCountsAnError) {
  sys_mbox_t mbox{};
  ASSERT_EQ(sys_mbox_new(&mbox, 2), ERR_OK);
  // This is read after the mailbox is created, so only the refused post shows up in the
  // difference.
  const STAT_COUNTER errors_before = lwip_stats.sys.mbox.err;
  EXPECT_EQ(sys_mbox_trypost(&mbox, as_msg(1)), ERR_OK);
  EXPECT_EQ(sys_mbox_trypost(&mbox, as_msg(2)), ERR_OK);
  EXPECT_EQ(sys_mbox_trypost(&mbox, as_msg(3)), ERR_MEM);
  EXPECT_EQ(lwip_stats.sys.mbox.err, errors_before + 1);

  void* msg = nullptr;
  // A successful tryfetch returns 0, unlike fetch; the refused third post left messages 1 and 2 in
  // place and in order.
  EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, &msg), 0u);
  EXPECT_EQ(as_int(msg), 1);
  EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, &msg), 0u);
  EXPECT_EQ(as_int(msg), 2);
  sys_mbox_free(&mbox);
}

TEST(SysMbox, FetchTimesOutWithNullMessageAfterTheTimeout) {
  sys_mbox_t mbox{};
  ASSERT_EQ(sys_mbox_new(&mbox, 1), ERR_OK);
  const u32_t start = sys_now();
  // The 7 is overwritten with nullptr on time-out; a difference of at least 30 from sys_now shows
  // the wait lasted the whole time-out.
  void* msg = as_msg(7);
  EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &msg, 30), SYS_ARCH_TIMEOUT);
  EXPECT_EQ(msg, nullptr);
  EXPECT_GE(sys_now() - start, 30u) << "gave up before the time-out";
  sys_mbox_free(&mbox);
}

TEST(SysMbox, ZeroTimeoutWaitsUntilAMessageArrives) {
  // posted_at stays 0 until the thread posts, so a nonzero value shows the post really happened;
  // the struct lives on this task's stack, which is fine because the fetch below does not return
  // before the post.
  struct Poster {
    sys_mbox_t* mbox;
    u32_t posted_at = 0;
  };
  sys_mbox_t mbox{};
  ASSERT_EQ(sys_mbox_new(&mbox, 1), ERR_OK);
  Poster poster{&mbox};
  sys_thread_new(
      "poster",
      [](void* arg) {
        auto* p = static_cast<Poster*>(arg);
        // The thread outranks this task but sleeps for 50 ms first, so the fetch with timeout 0
        // has to block until the post arrives.
        vTaskDelay(pdMS_TO_TICKS(50));
        p->posted_at = sys_now();
        sys_mbox_post(p->mbox, as_msg(42));
      },
      &poster, 1024, 0);

  void* msg = nullptr;
  EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &msg, 0), 1u);
  EXPECT_EQ(as_int(msg), 42);
  // posted_at is written before the post, so once the fetch has returned it holds the time of the
  // post.
  EXPECT_NE(poster.posted_at, 0u);
  EXPECT_GE(sys_now(), poster.posted_at);
  sys_mbox_free(&mbox);
}

// Drivers hand received frames to lwIP from their interrupt handlers through
// sys_mbox_trypost_fromisr (tcpip_callbackmsg_trycallback_fromisr).
sys_mbox_t g_isr_mbox{};
// ERR_VAL differs from both ERR_OK and ERR_MEM, so a handler that never ran cannot pass either
// check.
err_t g_isr_result = ERR_VAL;
// The handler takes no arguments, so the mailbox and the result it reports have to be globals.
void post_from_interrupt() { g_isr_result = sys_mbox_trypost_fromisr(&g_isr_mbox, as_msg(77)); }

TEST(SysMbox, InterruptHandlerPostsWithoutWaitingAndCountsAFullMailbox) {
  constexpr uint32_t kIrq = 17;
  constexpr uint8_t kIrqPriority = 0x40;  // may use the ...FromISR calls
  ASSERT_EQ(sys_mbox_new(&g_isr_mbox, 1), ERR_OK);
  port_irq_set_handler(kIrq, post_from_interrupt);
  port_irq_set_priority(kIrq, kIrqPriority);
  port_irq_enable(kIrq);

  port_irq_set_pending(kIrq);  // the handler runs at once
  EXPECT_EQ(g_isr_result, ERR_OK);
  void* msg = nullptr;
  EXPECT_EQ(sys_arch_mbox_tryfetch(&g_isr_mbox, &msg), 0u);
  EXPECT_EQ(as_int(msg), 77);

  sys_mbox_post(&g_isr_mbox, as_msg(1));  // now full
  // This is read after the mailbox is full, so only the handler's refused post changes the count.
  const STAT_COUNTER errors_before = lwip_stats.sys.mbox.err;
  port_irq_set_pending(kIrq);
  EXPECT_EQ(g_isr_result, ERR_MEM);
  EXPECT_EQ(lwip_stats.sys.mbox.err, errors_before + 1);

  // The line is disabled and its handler removed before the mailbox is freed, so a later pending
  // of IRQ 17 cannot post into a freed mailbox; the 1 fetched afterwards shows that the refused
  // post replaced nothing.
  port_irq_disable(kIrq);
  port_irq_set_handler(kIrq, nullptr);
  EXPECT_EQ(sys_arch_mbox_tryfetch(&g_isr_mbox, &msg), 0u);
  EXPECT_EQ(as_int(msg), 1);
  sys_mbox_free(&g_isr_mbox);
}

TEST(SysMbox, NonPositiveSizeIsAFailedAssertion) {
  sys_mbox_t mbox{};
  AssertionCapture assertions;
  // While the capture is alive, the failed assertion is counted and the call returns ERR_VAL,
  // leaving the mailbox invalid.
  EXPECT_EQ(sys_mbox_new(&mbox, 0), ERR_VAL);
  EXPECT_EQ(assertions.count(), 1);
  EXPECT_FALSE(sys_mbox_valid(&mbox));
}

// ---- semaphores ---------------------------------------------------------------

TEST(SysSem, WaitTimesOutUntilSignalled) {
  const STAT_COUNTER used_before = lwip_stats.sys.sem.used;
  sys_sem_t sem{};
  // A count of 0 creates the semaphore unavailable, so the first 20 ms wait must time out.
  ASSERT_EQ(sys_sem_new(&sem, 0), ERR_OK);
  EXPECT_EQ(lwip_stats.sys.sem.used, used_before + 1);

  const u32_t start = sys_now();
  EXPECT_EQ(sys_arch_sem_wait(&sem, 20), SYS_ARCH_TIMEOUT);
  EXPECT_GE(sys_now() - start, 20u);

  sys_sem_signal(&sem);
  EXPECT_EQ(sys_arch_sem_wait(&sem, 20), 1u);
  sys_sem_free(&sem);
  EXPECT_FALSE(sys_sem_valid(&sem));
  EXPECT_EQ(lwip_stats.sys.sem.used, used_before);
}

TEST(SysSem, CreatedSignalledWhenCountIsOne) {
  sys_sem_t sem{};
  ASSERT_EQ(sys_sem_new(&sem, 1), ERR_OK);
  // Nothing else signals it: only an initially available semaphore is taken.
  EXPECT_EQ(sys_arch_sem_wait(&sem, 20), 1u);
  // The second wait times out, which shows that a count of 1 gives exactly one token.
  EXPECT_EQ(sys_arch_sem_wait(&sem, 20), SYS_ARCH_TIMEOUT);
  sys_sem_free(&sem);
}

// ---- mutexes ------------------------------------------------------------------------

TEST(SysMutex, IsCountedAndRefusesAnOccupiedSlot) {
  const STAT_COUNTER used_before = lwip_stats.sys.mutex.used;
  sys_mutex_t mutex{};
  ASSERT_EQ(sys_mutex_new(&mutex), ERR_OK);
  EXPECT_TRUE(sys_mutex_valid(&mutex));
  EXPECT_EQ(lwip_stats.sys.mutex.used, used_before + 1);
  EXPECT_GE(lwip_stats.sys.mutex.max, used_before + 1);

  // The kernel mutex records who holds it: the holder is this task after the lock and nobody after
  // the unlock.
  sys_mutex_lock(&mutex);
  EXPECT_EQ(xSemaphoreGetMutexHolder(mutex.handle), xTaskGetCurrentTaskHandle());
  sys_mutex_unlock(&mutex);
  EXPECT_EQ(xSemaphoreGetMutexHolder(mutex.handle), nullptr);

  {
    // A second new on a slot that already holds a mutex fails the assertion and returns ERR_VAL,
    // keeping both the handle and the used count as they were.
    const QueueHandle_t original = mutex.handle;
    AssertionCapture assertions;
    EXPECT_EQ(sys_mutex_new(&mutex), ERR_VAL);
    EXPECT_EQ(assertions.count(), 1);
    EXPECT_EQ(mutex.handle, original) << "the mutex in the slot is kept";
    EXPECT_EQ(lwip_stats.sys.mutex.used, used_before + 1);
  }

  sys_mutex_free(&mutex);
  EXPECT_FALSE(sys_mutex_valid(&mutex));
  EXPECT_EQ(lwip_stats.sys.mutex.used, used_before);
}

TEST(SysMutex, UnlockingAFreeMutexIsAFailedAssertion) {
  sys_mutex_t mutex{};
  ASSERT_EQ(sys_mutex_new(&mutex), ERR_OK);
  {
    AssertionCapture assertions;
    sys_mutex_unlock(&mutex);
    EXPECT_EQ(assertions.count(), 1);
  }
  sys_mutex_free(&mutex);
}

// ---- protection, initialisation, time -------------------------------------------------

TEST(SysProtect, NestsAndUnbalancedUnprotectIsAFailedAssertion) {
  // Both calls return 1 and are undone in reverse order; once the count is balanced, one more
  // unprotect fails the assertion.
  const sys_prot_t outer = sys_arch_protect();
  const sys_prot_t inner = sys_arch_protect();
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 1);
  sys_arch_unprotect(inner);
  sys_arch_unprotect(outer);

  AssertionCapture assertions;
  sys_arch_unprotect(1);
  EXPECT_EQ(assertions.count(), 1);
}

TEST(SysInit, SecondCallIsAFailedAssertion) {
  AssertionCapture assertions;
  // The global test environment ran tcpip_init before any test, so this call is the second one.
  sys_init();  // the first ran in tcpip_init
  EXPECT_EQ(assertions.count(), 1);
  // The protection mutex in use is untouched.
  sys_arch_unprotect(sys_arch_protect());
  // A protect/unprotect pair that adds no assertion shows that the protection still works.
  EXPECT_EQ(assertions.count(), 1);
}

TEST(SysNow, CountsMillisecondsOfKernelTime) {
  const u32_t start = sys_now();
  vTaskDelay(pdMS_TO_TICKS(25));
  // 25 ticks of 1 ms; one more if a tick fell between reading and blocking.
  EXPECT_GE(sys_now() - start, 25u);
  EXPECT_LE(sys_now() - start, 26u);
}

// ---- threads ------------------------------------------------------------------------------

struct ThreadReport {
  std::string name;
  UBaseType_t priority = 0;
  size_t stack_bytes = 0;
  void* arg = nullptr;
  SemaphoreHandle_t done = nullptr;
};

void report_thread(void* arg) {
  auto* report = static_cast<ThreadReport*>(arg);
  const TaskHandle_t self = xTaskGetCurrentTaskHandle();
  report->name = pcTaskGetName(self);
  report->priority = uxTaskPriorityGet(self);
  report->arg = arg;
  // FreeRTOS returns 0 when the array is too small for all the tasks; stack_bytes then stays 0 and
  // the stack check fails.
  TaskStatus_t status[16];
  const UBaseType_t tasks = uxTaskGetSystemState(status, 16, nullptr);
  for (UBaseType_t i = 0; i < tasks; ++i) {
    if (status[i].xHandle == self) {
      // pxEndOfStack is the last word, hence the +1: a base at word 0 and an end at word 383, with
      // 4-byte words, gives 384 × 4 = 1536 bytes.
      report->stack_bytes = static_cast<size_t>(status[i].pxEndOfStack - status[i].pxStackBase + 1) * sizeof(StackType_t);
    }
  }
  // The semaphore is given last, so every field is already written when the test's take returns.
  xSemaphoreGive(report->done);
  // Returning ends the thread: sys_thread_new's wrapper deletes the task.
}

TEST(SysThread, RunsNamedWithItsStackAtTheFixedPriorityAndEndsByItself) {
  ThreadReport report;
  report.done = xSemaphoreCreateBinary();
  // Counted before the thread is created; getting back to the same count shows that the thread is
  // gone.
  const UBaseType_t tasks_before = uxTaskGetNumberOfTasks();

  // The priority argument (here 3) is not used: lwIP threads run at 16.
  const sys_thread_t thread = sys_thread_new("Probe", report_thread, &report, 1536, 3);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(xSemaphoreTake(report.done, pdMS_TO_TICKS(1000)), pdPASS);

  EXPECT_EQ(report.name, "Probe");
  EXPECT_EQ(report.priority, 16u);
  // The stack size argument is in bytes: the report works out 1536 bytes from the task's stack
  // bounds.
  EXPECT_EQ(report.stack_bytes, 1536u);
  EXPECT_EQ(report.arg, &report);
  // The thread ran to its end (it outranks this task) and deleted itself.
  EXPECT_EQ(uxTaskGetNumberOfTasks(), tasks_before);
  vSemaphoreDelete(report.done);
}

}  // namespace
