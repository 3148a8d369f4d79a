// lwIP's operating-system layer on the firmware's kernel: the protection
// mutex, time, mutexes, semaphores, mailboxes and threads.
//
// Misuse that lwIP cannot report through a return value (double
// initialisation, posting to a dead mailbox, unlocking a free mutex) is a
// failed assertion. Where the assertion handler may return (tests), the call
// then backs out without touching anything.
#include "lwip/opt.h"
#include "lwip/stats.h"
#include "lwip/sys.h"

#include "FreeRTOS.h"
#include "queue.h"
#include "semphr.h"
#include "task.h"

namespace {

// Every lwIP thread runs at this kernel priority, whatever priority lwIP asks
// for: the IP stack is one service among the firmware's and is ranked with
// them here rather than in lwIP's configuration.
constexpr UBaseType_t kLwipTaskPriority = 16;

// Guards lwIP's internal lists (SYS_ARCH_PROTECT). Recursive because lwIP
// nests protected sections. Being a mutex, it cannot be taken in an
// interrupt handler: drivers must not free or allocate pbufs there, only
// post to the tcpip thread (tcpip_callbackmsg_trycallback_fromisr).
SemaphoreHandle_t g_protection = nullptr;

// Kernel ticks for an lwIP time-out in milliseconds, where 0 means forever.
// Never rounds a real time-out down to "do not wait".
TickType_t ticks_for(u32_t timeout_ms) {
  if (timeout_ms == 0) return portMAX_DELAY;
  TickType_t ticks = pdMS_TO_TICKS(timeout_ms);
  return ticks == 0 ? 1 : ticks;
}

// lwIP's counters are plain integers shared by every task that creates or
// destroys objects: update them with interrupts held off.
template <typename Update>
void update_stats(Update update) {
  taskENTER_CRITICAL();
  update();
  taskEXIT_CRITICAL();
}

// sys_thread_new's function and argument, handed to the new task.
struct ThreadStart {
  lwip_thread_fn fn;
  void* arg;
};

void thread_main(void* parameter) {
  ThreadStart start = *static_cast<ThreadStart*>(parameter);
  vPortFree(parameter);
  start.fn(start.arg);
  vTaskDelete(nullptr);
}

}  // namespace

extern "C" {

// ---- initialisation, protection, time ------------------------------------

void sys_init(void) {
  // lwip_init runs once: a second call would replace a mutex in use.
  configASSERT(g_protection == nullptr);
  if (g_protection != nullptr) return;
  g_protection = xSemaphoreCreateRecursiveMutex();
  configASSERT(g_protection != nullptr);
}

sys_prot_t sys_arch_protect(void) {
  configASSERT(g_protection != nullptr);
  const BaseType_t taken = xSemaphoreTakeRecursive(g_protection, portMAX_DELAY);
  configASSERT(taken == pdPASS);
  return 1;
}

void sys_arch_unprotect(sys_prot_t /*level*/) {
  const BaseType_t given = xSemaphoreGiveRecursive(g_protection);
  configASSERT(given == pdPASS);
}

u32_t sys_now(void) { return static_cast<u32_t>(xTaskGetTickCount() * portTICK_PERIOD_MS); }

// ---- mutexes -------------------------------------------------------------------

err_t sys_mutex_new(sys_mutex_t* mutex) {
  configASSERT(mutex->handle == nullptr);
  if (mutex->handle != nullptr) return ERR_VAL;
  mutex->handle = xSemaphoreCreateMutex();
  if (mutex->handle == nullptr) {
    update_stats([] { SYS_STATS_INC(mutex.err); });
    return ERR_MEM;
  }
  update_stats([] { SYS_STATS_INC_USED(mutex); });
  return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) {
  const BaseType_t taken = xSemaphoreTake(mutex->handle, portMAX_DELAY);
  configASSERT(taken == pdPASS);
}

void sys_mutex_unlock(sys_mutex_t* mutex) {
  const BaseType_t given = xSemaphoreGive(mutex->handle);
  configASSERT(given == pdPASS);
}

void sys_mutex_free(sys_mutex_t* mutex) {
  vSemaphoreDelete(mutex->handle);
  mutex->handle = nullptr;
  update_stats([] { SYS_STATS_DEC(mutex.used); });
}

int sys_mutex_valid(sys_mutex_t* mutex) { return mutex->handle != nullptr; }

void sys_mutex_set_invalid(sys_mutex_t* mutex) { mutex->handle = nullptr; }

// ---- semaphores -------------------------------------------------------------------

// lwIP only ever signals a semaphore once per wait: binary is enough.
err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
  configASSERT(count <= 1);
  sem->handle = xSemaphoreCreateBinary();
  if (sem->handle == nullptr) {
    update_stats([] { SYS_STATS_INC(sem.err); });
    return ERR_MEM;
  }
  if (count > 0) xSemaphoreGive(sem->handle);
  update_stats([] { SYS_STATS_INC_USED(sem); });
  return ERR_OK;
}

void sys_sem_signal(sys_sem_t* sem) { xSemaphoreGive(sem->handle); }

// Returns 1 on success (lwIP allows the time waited; nothing in it uses that).
u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout_ms) {
  return xSemaphoreTake(sem->handle, ticks_for(timeout_ms)) == pdPASS ? 1 : SYS_ARCH_TIMEOUT;
}

void sys_sem_free(sys_sem_t* sem) {
  vSemaphoreDelete(sem->handle);
  sem->handle = nullptr;
  update_stats([] { SYS_STATS_DEC(sem.used); });
}

int sys_sem_valid(sys_sem_t* sem) { return sem->handle != nullptr; }

void sys_sem_set_invalid(sys_sem_t* sem) { sem->handle = nullptr; }

// ---- mailboxes --------------------------------------------------------------------

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
  configASSERT(size > 0);
  if (size <= 0) return ERR_VAL;
  mbox->handle = xQueueCreate(static_cast<UBaseType_t>(size), sizeof(void*));
  if (mbox->handle == nullptr) {
    update_stats([] { SYS_STATS_INC(mbox.err); });
    return ERR_MEM;
  }
  update_stats([] { SYS_STATS_INC_USED(mbox); });
  return ERR_OK;
}

void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
  const BaseType_t sent = xQueueSend(mbox->handle, &msg, portMAX_DELAY);
  configASSERT(sent == pdPASS);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
  if (xQueueSend(mbox->handle, &msg, 0) == pdPASS) return ERR_OK;
  update_stats([] { SYS_STATS_INC(mbox.err); });
  return ERR_MEM;
}

err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) {
  BaseType_t woken = pdFALSE;
  if (xQueueSendFromISR(mbox->handle, &msg, &woken) == pdPASS) {
    portYIELD_FROM_ISR(woken);
    return ERR_OK;
  }
  const uint32_t saved = taskENTER_CRITICAL_FROM_ISR();
  SYS_STATS_INC(mbox.err);
  taskEXIT_CRITICAL_FROM_ISR(saved);
  return ERR_MEM;
}

// Returns 1 on success (lwIP allows the time waited; nothing in it uses that).
u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout_ms) {
  void* received = nullptr;
  const bool got = xQueueReceive(mbox->handle, &received, ticks_for(timeout_ms)) == pdPASS;
  if (msg != nullptr) *msg = got ? received : nullptr;
  return got ? 1 : SYS_ARCH_TIMEOUT;
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
  void* received = nullptr;
  const bool got = xQueueReceive(mbox->handle, &received, 0) == pdPASS;
  if (msg != nullptr) *msg = got ? received : nullptr;
  return got ? 0 : SYS_MBOX_EMPTY;
}

// A mailbox freed with messages in it leaks them: lwIP treats that as its own
// programming error.
void sys_mbox_free(sys_mbox_t* mbox) {
  configASSERT(uxQueueMessagesWaiting(mbox->handle) == 0);
  vQueueDelete(mbox->handle);
  mbox->handle = nullptr;
  update_stats([] { SYS_STATS_DEC(mbox.used); });
}

int sys_mbox_valid(sys_mbox_t* mbox) { return mbox->handle != nullptr; }

void sys_mbox_set_invalid(sys_mbox_t* mbox) { mbox->handle = nullptr; }

// ---- threads ------------------------------------------------------------------------

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn thread, void* arg, int stacksize, int /*prio*/) {
  configASSERT(stacksize > 0);
  if (stacksize <= 0) return nullptr;
  auto* start = static_cast<ThreadStart*>(pvPortMalloc(sizeof(ThreadStart)));
  configASSERT(start != nullptr);
  if (start == nullptr) return nullptr;
  *start = ThreadStart{thread, arg};

  const auto stack_words = static_cast<configSTACK_DEPTH_TYPE>(
      (static_cast<size_t>(stacksize) + sizeof(StackType_t) - 1) / sizeof(StackType_t));
  TaskHandle_t task = nullptr;
  if (xTaskCreate(thread_main, name, stack_words, start, kLwipTaskPriority, &task) != pdPASS) {
    vPortFree(start);
    configASSERT(false);
    return nullptr;
  }
  return task;
}

}  // extern "C"
