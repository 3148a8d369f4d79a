// The tcpip thread and the core lock: callbacks run on "LwipWorker" with the
// core lock held, LOCK_TCPIP_CORE() keeps the worker out, and the raw API is
// usable from an application task under the lock (and only there).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "lwip/memp.h"
#include "lwip/stats.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "semphr.h"
#include "task.h"
#include "test_kernel.h"

namespace {

using lwip_test::AssertionCapture;

// lwip_stats.memp holds one pointer per memp_t; returning a reference lets each read see the live
// counts.
const stats_mem& pool(memp_t type) { return *lwip_stats.memp[type]; }

// What a callback saw of the task it ran on.
struct CallbackProbe {
  // Each probe creates its own semaphore and deletes it when destroyed, so every test takes done
  // before its probe goes out of scope.
  SemaphoreHandle_t done = xSemaphoreCreateBinary();
  TaskHandle_t task = nullptr;
  std::string task_name;
  UBaseType_t priority = 0;
  size_t stack_bytes = 0;
  bool held_core_lock = false;
  std::vector<std::string>* log = nullptr;

  ~CallbackProbe() { vSemaphoreDelete(done); }
};

// Returns the task's stack size in bytes, computed the same way as report_thread does; it returns
// 0 when the task is not listed or the 16-entry array is too small.
size_t stack_bytes_of(TaskHandle_t task) {
  TaskStatus_t status[16];
  const UBaseType_t tasks = uxTaskGetSystemState(status, 16, nullptr);
  for (UBaseType_t i = 0; i < tasks; ++i) {
    if (status[i].xHandle == task) {
      return static_cast<size_t>(status[i].pxEndOfStack - status[i].pxStackBase + 1) * sizeof(StackType_t);
    }
  }
  return 0;
}

void probe_callback(void* arg) {
  auto* probe = static_cast<CallbackProbe*>(arg);
  probe->task = xTaskGetCurrentTaskHandle();
  probe->task_name = pcTaskGetName(probe->task);
  probe->priority = uxTaskPriorityGet(probe->task);
  probe->stack_bytes = stack_bytes_of(probe->task);
  // The core lock is a kernel mutex, so its holder can be compared with the task the callback runs
  // on.
  probe->held_core_lock = xSemaphoreGetMutexHolder(lock_tcpip_core.handle) == probe->task;
  if (probe->log != nullptr) probe->log->push_back("callback");
  xSemaphoreGive(probe->done);
}

TEST(TcpipThread, CallbackRunsOnLwipWorkerHoldingTheCoreLock) {
  // tcpip_callback takes its message from this pool; used going back to this value shows the
  // message was returned after it was handled.
  const STAT_COUNTER messages_before = pool(MEMP_TCPIP_MSG_API).used;
  CallbackProbe probe;
  ASSERT_EQ(tcpip_callback(probe_callback, &probe), ERR_OK);
  ASSERT_EQ(xSemaphoreTake(probe.done, pdMS_TO_TICKS(1000)), pdPASS);

  EXPECT_EQ(probe.task_name, "LwipWorker");
  EXPECT_NE(probe.task, xTaskGetCurrentTaskHandle());
  EXPECT_EQ(probe.priority, 16u);
  EXPECT_EQ(probe.stack_bytes, 2048u);
  EXPECT_TRUE(probe.held_core_lock);
  // The message came from its pool and went back once handled.
  EXPECT_EQ(pool(MEMP_TCPIP_MSG_API).used, messages_before);
  EXPECT_GE(pool(MEMP_TCPIP_MSG_API).max, 1);
}

TEST(CoreLock, KeepsTheWorkerOutUntilReleased) {
  std::vector<std::string> log;
  CallbackProbe probe;
  probe.log = &log;
  const TaskHandle_t self = xTaskGetCurrentTaskHandle();

  LOCK_TCPIP_CORE();
  log.push_back("locked");
  EXPECT_EQ(xSemaphoreGetMutexHolder(lock_tcpip_core.handle), self);
  // The worker outranks this task: it takes the message at once and then
  // waits for the core lock, lending this task its priority meanwhile.
  const err_t posted = tcpip_callback(probe_callback, &probe);
  log.push_back("posted");
  // Because of priority inheritance, the holder runs at 16 only while the worker is blocked on the
  // lock; without that wait it would stay at kTestTaskPriority.
  EXPECT_EQ(uxTaskPriorityGet(self), 16u) << "the worker is not waiting for the core lock";
  log.push_back("unlocking");
  UNLOCK_TCPIP_CORE();
  // posted is checked only after the unlock, because a failing ASSERT returns from the test and
  // would leave the core lock held.
  ASSERT_EQ(posted, ERR_OK);

  ASSERT_EQ(xSemaphoreTake(probe.done, pdMS_TO_TICKS(1000)), pdPASS);
  // The worker outranks this task, so it runs the callback as soon as the lock is released, and
  // "callback" is logged after "unlocking".
  EXPECT_EQ(log, (std::vector<std::string>{"locked", "posted", "unlocking", "callback"}));
  EXPECT_EQ(probe.task_name, "LwipWorker");
  EXPECT_EQ(uxTaskPriorityGet(self), lwip_test::kTestTaskPriority);
}

TEST(RawApi, UdpBindsToAnEphemeralPortUnderTheCoreLock) {
  AssertionCapture assertions;
  const STAT_COUNTER pcbs_before = pool(MEMP_UDP_PCB).used;

  LOCK_TCPIP_CORE();
  udp_pcb* pcb = udp_new_ip_type(IPADDR_TYPE_V6);
  // EXPECT is used rather than ASSERT so that a failure still reaches UNLOCK_TCPIP_CORE.
  EXPECT_NE(pcb, nullptr);
  if (pcb != nullptr) {
    EXPECT_EQ(udp_bind(pcb, IP6_ADDR_ANY, 0), ERR_OK);
    // 0xc000 (49152) is the first port of the dynamic range.
    EXPECT_GE(pcb->local_port, 0xc000) << "ephemeral ports come from the dynamic range";
    EXPECT_EQ(pool(MEMP_UDP_PCB).used, pcbs_before + 1);
    udp_remove(pcb);
  }
  UNLOCK_TCPIP_CORE();

  EXPECT_EQ(pool(MEMP_UDP_PCB).used, pcbs_before);
  EXPECT_EQ(assertions.count(), 0) << "the core-lock check must accept the lock holder";
}

TEST(RawApi, TcpListensUnderTheCoreLock) {
  AssertionCapture assertions;
  const STAT_COUNTER listeners_before = pool(MEMP_TCP_PCB_LISTEN).used;

  LOCK_TCPIP_CORE();
  tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V6);
  EXPECT_NE(pcb, nullptr);
  if (pcb != nullptr) {
    EXPECT_EQ(tcp_bind(pcb, IP6_ADDR_ANY, 5683), ERR_OK);
    // The listener is taken from the MEMP_TCP_PCB_LISTEN pool, and that is the count checked here.
    tcp_pcb* listener = tcp_listen(pcb);  // frees `pcb`
    EXPECT_NE(listener, nullptr);
    if (listener != nullptr) {
      EXPECT_EQ(listener->state, LISTEN);
      EXPECT_EQ(listener->local_port, 5683);
      EXPECT_EQ(pool(MEMP_TCP_PCB_LISTEN).used, listeners_before + 1);
      EXPECT_EQ(tcp_close(listener), ERR_OK);
    }
  }
  UNLOCK_TCPIP_CORE();

  EXPECT_EQ(pool(MEMP_TCP_PCB_LISTEN).used, listeners_before);
  EXPECT_EQ(assertions.count(), 0);
}

TEST(RawApi, CallWithoutTheCoreLockIsAFailedAssertion) {
  udp_pcb* pcb = nullptr;
  {
    AssertionCapture assertions;
    // Outside the core lock the check fails exactly once; the pcb it may still return is removed
    // under the lock, so it goes back to the pool without raising a further assertion.
    pcb = udp_new();
    EXPECT_EQ(assertions.count(), 1);
  }
  LOCK_TCPIP_CORE();
  if (pcb != nullptr) udp_remove(pcb);
  UNLOCK_TCPIP_CORE();
}

}  // namespace
