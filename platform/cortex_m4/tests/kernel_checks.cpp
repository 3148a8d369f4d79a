// The kernel on the real core: switching by priority, yield and delay,
// queues, semaphores (given from a real interrupt), mutexes with priority
// inheritance, event groups, software timers, stream buffers, and the FPU
// registers of tasks that preempt each other. The runner task (priority 10)
// calls each group; helpers run as tasks of their own around it.
#include <string.h>

#include "FreeRTOS.h"
#include "check.h"
#include "event_groups.h"
#include "fpu_hold.h"
#include "queue.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"

namespace {

constexpr UBaseType_t kRunner = 10;
constexpr uint32_t kHelperStackWords = 512;
// An interrupt line no device of the board drives, pended by software.
constexpr uint32_t kTestIrq = 29;
constexpr uint8_t kTestIrqPriority = 0xC0;  // may call the kernel (>= configMAX_SYSCALL_INTERRUPT_PRIORITY)

struct Helper {
  StaticTask_t tcb;
  StackType_t stack[kHelperStackWords];
};
Helper g_helpers[3];

TaskHandle_t start_helper(int slot, TaskFunction_t code, const char* name, UBaseType_t priority, void* arg = nullptr) {
  return xTaskCreateStatic(code, name, kHelperStackWords, arg, priority, g_helpers[slot].stack, &g_helpers[slot].tcb);
}

// Helpers append their mark to a trace, so a check sees who ran when.
char g_trace[32];
size_t g_trace_length = 0;
void mark(char c) {
  if (g_trace_length + 1 < sizeof g_trace) g_trace[g_trace_length++] = c;
  g_trace[g_trace_length] = '\0';
}
void clear_trace() {
  g_trace_length = 0;
  g_trace[0] = '\0';
}

// Until `task` has deleted itself and the idle task has released its
// control block (its first word, the kernel's mark, is cleared), so that
// its slot may hold the next helper.
void wait_for_deleted(TaskHandle_t task) {
  while (eTaskGetState(task) != eDeleted) vTaskDelay(1);
  while (*reinterpret_cast<volatile uint32_t*>(task) != 0) vTaskDelay(1);
}

// ---- switching ------------------------------------------------------------------------------

void mark_and_end(void* arg) {
  mark(static_cast<char>(reinterpret_cast<uintptr_t>(arg)));
  vTaskDelete(nullptr);
}

void check_priorities() {
  clear_trace();
  // A higher-priority task runs the moment it is created; a lower one only
  // once the runner blocks.
  TaskHandle_t high = start_helper(0, mark_and_end, "high", kRunner + 1, reinterpret_cast<void*>('H'));
  TaskHandle_t low = start_helper(1, mark_and_end, "low", kRunner - 1, reinterpret_cast<void*>('L'));
  mark('R');
  CM4_CHECK(strcmp(g_trace, "HR") == 0);
  vTaskDelay(2);
  CM4_CHECK(strcmp(g_trace, "HRL") == 0);
  wait_for_deleted(high);
  wait_for_deleted(low);
}

void yield_three_times(void* arg) {
  for (int i = 0; i < 3; i++) {
    mark(static_cast<char>(reinterpret_cast<uintptr_t>(arg)));
    taskYIELD();
  }
  vTaskDelete(nullptr);
}

void check_yield() {
  clear_trace();
  // Two tasks of one priority hand the core to each other at every yield.
  vTaskSuspendAll();
  TaskHandle_t a = start_helper(0, yield_three_times, "A", kRunner - 1, reinterpret_cast<void*>('a'));
  TaskHandle_t b = start_helper(1, yield_three_times, "B", kRunner - 1, reinterpret_cast<void*>('b'));
  xTaskResumeAll();
  vTaskDelay(5);
  CM4_CHECK(strcmp(g_trace, "ababab") == 0);
  wait_for_deleted(a);
  wait_for_deleted(b);
}

volatile uint32_t g_spins[2];
volatile bool g_spinners_stop = false;

void spin_until_stopped(void* arg) {
  auto slot = reinterpret_cast<uintptr_t>(arg);
  while (!g_spinners_stop) g_spins[slot] = g_spins[slot] + 1;
  vTaskDelete(nullptr);
}

void check_time_slicing() {
  // Two tasks of one priority that never yield share the core tick by tick.
  g_spinners_stop = false;
  TaskHandle_t a = start_helper(0, spin_until_stopped, "spin0", kRunner - 1, reinterpret_cast<void*>(0));
  TaskHandle_t b = start_helper(1, spin_until_stopped, "spin1", kRunner - 1, reinterpret_cast<void*>(1));
  vTaskDelay(2);
  uint32_t a_early = g_spins[0];
  uint32_t b_early = g_spins[1];
  vTaskDelay(20);
  g_spinners_stop = true;
  CM4_CHECK(a_early > 0 || b_early > 0);
  CM4_CHECK(g_spins[0] > a_early && g_spins[1] > b_early);  // both went on running in the 20 ticks
  wait_for_deleted(a);
  wait_for_deleted(b);
}

void check_delay() {
  // A delay of n ticks wakes at exactly n ticks after the call's tick.
  static const TickType_t delays[] = {1, 7, 50};
  for (TickType_t n : delays) {
    vTaskDelay(1);  // start right after a tick
    TickType_t before = xTaskGetTickCount();
    vTaskDelay(n);
    CM4_CHECK_EQ(xTaskGetTickCount() - before, n);
  }
  TickType_t wake = xTaskGetTickCount();
  for (int i = 0; i < 5; i++) CM4_CHECK(xTaskDelayUntil(&wake, 3) == pdTRUE);
  CM4_CHECK_EQ(xTaskGetTickCount(), wake);
}

// ---- queues -----------------------------------------------------------------------------------

QueueHandle_t g_queue;

void send_five(void*) {
  for (uint32_t i = 1; i <= 5; i++) xQueueSend(g_queue, &i, portMAX_DELAY);
  vTaskDelete(nullptr);
}

void check_queues() {
  static StaticQueue_t storage;
  static uint8_t items[2 * sizeof(uint32_t)];
  g_queue = xQueueCreateStatic(2, sizeof(uint32_t), items, &storage);
  // A sender of lower priority fills the queue and blocks when it is full;
  // every item arrives once, in order.
  TaskHandle_t sender = start_helper(0, send_five, "sender", kRunner - 1);
  for (uint32_t expected = 1; expected <= 5; expected++) {
    uint32_t item = 0;
    CM4_CHECK(xQueueReceive(g_queue, &item, 100) == pdPASS);
    CM4_CHECK_EQ(item, expected);
  }
  wait_for_deleted(sender);
  // Empty: a receive times out after its ticks; full: a send without time fails.
  uint32_t item = 0;
  TickType_t before = xTaskGetTickCount();
  CM4_CHECK(xQueueReceive(g_queue, &item, 5) == errQUEUE_EMPTY);
  CM4_CHECK(xTaskGetTickCount() - before >= 5);
  CM4_CHECK(xQueueSend(g_queue, &item, 0) == pdPASS);
  CM4_CHECK(xQueueSend(g_queue, &item, 0) == pdPASS);
  CM4_CHECK(xQueueSend(g_queue, &item, 0) == errQUEUE_FULL);
  CM4_CHECK_EQ(uxQueueMessagesWaiting(g_queue), 2);
  vQueueDelete(g_queue);
}

// ---- semaphores and mutexes ------------------------------------------------------------------

SemaphoreHandle_t g_from_isr;
volatile uint32_t g_isr_runs = 0;

void give_from_interrupt() {
  g_isr_runs = g_isr_runs + 1;
  BaseType_t woken = pdFALSE;
  xSemaphoreGiveFromISR(g_from_isr, &woken);
  portYIELD_FROM_ISR(woken);
}

SemaphoreHandle_t g_mutex;
volatile UBaseType_t g_holder_priority_seen = 0;

void hold_mutex(void*) {
  xSemaphoreTake(g_mutex, portMAX_DELAY);
  vTaskDelay(5);  // the runner blocks on the mutex meanwhile
  g_holder_priority_seen = uxTaskPriorityGet(nullptr);
  xSemaphoreGive(g_mutex);
  vTaskDelete(nullptr);
}

void check_semaphores() {
  static StaticSemaphore_t binary;
  g_from_isr = xSemaphoreCreateBinaryStatic(&binary);
  // A real interrupt gives the semaphore; the runner waits for it.
  port_irq_set_handler(kTestIrq, give_from_interrupt);
  port_irq_set_priority(kTestIrq, kTestIrqPriority);
  port_irq_enable(kTestIrq);
  CM4_CHECK(xSemaphoreTake(g_from_isr, 0) == pdFALSE);
  for (uint32_t i = 1; i <= 3; i++) {
    port_irq_set_pending(kTestIrq);
    CM4_CHECK(xSemaphoreTake(g_from_isr, 10) == pdTRUE);
    CM4_CHECK_EQ(g_isr_runs, i);
  }
  // Masked by a critical section, the interrupt waits for its end.
  taskENTER_CRITICAL();
  port_irq_set_pending(kTestIrq);
  __asm volatile("dsb\n isb");
  uint32_t runs_in_critical = g_isr_runs;
  taskEXIT_CRITICAL();
  CM4_CHECK_EQ(runs_in_critical, 3);
  CM4_CHECK_EQ(g_isr_runs, 4);
  CM4_CHECK(xSemaphoreTake(g_from_isr, 0) == pdTRUE);
  port_irq_disable(kTestIrq);

  // Priority inheritance: a low-priority holder runs at the runner's
  // priority while the runner waits, and drops back after giving.
  static StaticSemaphore_t mutex;
  g_mutex = xSemaphoreCreateMutexStatic(&mutex);
  TaskHandle_t holder = start_helper(0, hold_mutex, "holder", kRunner - 5);
  vTaskDelay(1);  // the holder takes the mutex
  CM4_CHECK(xSemaphoreGetMutexHolder(g_mutex) == holder);
  CM4_CHECK(xSemaphoreTake(g_mutex, 100) == pdTRUE);
  CM4_CHECK_EQ(g_holder_priority_seen, kRunner);
  CM4_CHECK(xSemaphoreGive(g_mutex) == pdTRUE);
  wait_for_deleted(holder);
}

// ---- event groups ---------------------------------------------------------------------------------

EventGroupHandle_t g_events;

void set_bit_after(void* arg) {
  uint32_t bit = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
  vTaskDelay(bit * 2);
  xEventGroupSetBits(g_events, bit);
  vTaskDelete(nullptr);
}

void check_event_groups() {
  static StaticEventGroup_t storage;
  g_events = xEventGroupCreateStatic(&storage);
  TaskHandle_t one = start_helper(0, set_bit_after, "bit1", kRunner - 1, reinterpret_cast<void*>(1));
  TaskHandle_t two = start_helper(1, set_bit_after, "bit2", kRunner - 1, reinterpret_cast<void*>(2));
  // Waiting for all: released only by the second bit, and both are cleared.
  EventBits_t bits = xEventGroupWaitBits(g_events, 0x3, pdTRUE, pdTRUE, 100);
  CM4_CHECK_EQ(bits & 0x3, 0x3);
  CM4_CHECK_EQ(xEventGroupGetBits(g_events) & 0x3, 0);
  // A wait that times out reports the bits as they are.
  CM4_CHECK_EQ(xEventGroupWaitBits(g_events, 0x4, pdFALSE, pdFALSE, 3), 0);
  wait_for_deleted(one);
  wait_for_deleted(two);
}

// ---- software timers ------------------------------------------------------------------------------

volatile uint32_t g_timer_fires = 0;
volatile TickType_t g_one_shot_at = 0;

void count_fire(TimerHandle_t) { g_timer_fires = g_timer_fires + 1; }
void note_one_shot(TimerHandle_t) { g_one_shot_at = xTaskGetTickCount(); }

void check_timers() {
  static StaticTimer_t periodic_storage, one_shot_storage;
  TimerHandle_t periodic = xTimerCreateStatic("periodic", 4, pdTRUE, nullptr, count_fire, &periodic_storage);
  TimerHandle_t one_shot = xTimerCreateStatic("one-shot", 10, pdFALSE, nullptr, note_one_shot, &one_shot_storage);
  vTaskDelay(1);
  TickType_t start = xTaskGetTickCount();
  CM4_CHECK(xTimerStart(periodic, 0) == pdPASS);
  CM4_CHECK(xTimerStart(one_shot, 0) == pdPASS);
  vTaskDelay(14);  // periodic at +4, +8, +12; the one-shot at +10
  CM4_CHECK_EQ(g_timer_fires, 3);
  CM4_CHECK_EQ(g_one_shot_at - start, 10);
  CM4_CHECK(xTimerIsTimerActive(one_shot) == pdFALSE);
  CM4_CHECK(xTimerStop(periodic, 0) == pdPASS);
  vTaskDelay(10);
  CM4_CHECK_EQ(g_timer_fires, 3);
}

// ---- stream buffers -------------------------------------------------------------------------------

StreamBufferHandle_t g_stream;

void write_in_pieces(void*) {
  uint8_t piece[7];
  for (uint8_t start = 0; start < 98; start = static_cast<uint8_t>(start + 7)) {
    for (uint8_t i = 0; i < 7; i++) piece[i] = static_cast<uint8_t>(start + i);
    xStreamBufferSend(g_stream, piece, sizeof piece, portMAX_DELAY);
  }
  vTaskDelete(nullptr);
}

void check_stream_buffers() {
  static StaticStreamBuffer_t storage;
  static uint8_t bytes[32 + 1];
  g_stream = xStreamBufferCreateStatic(32, 10, bytes, &storage);
  TaskHandle_t writer = start_helper(0, write_in_pieces, "writer", kRunner - 1);
  // 98 bytes through a 32-byte buffer: every byte once, in order; each
  // receive gets at least the trigger level until the end.
  uint8_t received[98];
  size_t total = 0;
  bool below_trigger = false;
  while (total < sizeof received) {
    size_t n = xStreamBufferReceive(g_stream, received + total, sizeof received - total, 100);
    if (n == 0) break;
    if (n < 10 && total + n < sizeof received) below_trigger = true;
    total += n;
  }
  CM4_CHECK_EQ(total, sizeof received);
  CM4_CHECK(!below_trigger);
  bool in_order = true;
  for (size_t i = 0; i < total; i++) in_order = in_order && received[i] == i;
  CM4_CHECK(in_order);
  wait_for_deleted(writer);
}

// ---- FPU registers under preemption -----------------------------------------------------------

constexpr uint32_t kSpinsAcrossTicks = 200000;  // a few ticks of the emulated core
volatile uint32_t g_preemptor_runs = 0;
volatile uint32_t g_preemptor_losses = 0;
volatile bool g_preemptor_stop = false;

void preempt_with_fpu(void*) {
  // Wakes every tick, right in the middle of the runner's holding, and uses
  // every FPU register itself.
  while (!g_preemptor_stop) {
    vTaskDelay(1);
    g_preemptor_losses = g_preemptor_losses + fpu_hold(0x5000 + g_preemptor_runs, 100);
    g_preemptor_runs = g_preemptor_runs + 1;
  }
  vTaskDelete(nullptr);
}

void check_fpu_context() {
  g_preemptor_stop = false;
  TaskHandle_t preemptor = start_helper(0, preempt_with_fpu, "fpu", kRunner + 1);
  uint32_t losses = 0;
  uint32_t runs_before = g_preemptor_runs;
  for (uint32_t round = 0; round < 4; round++) losses += fpu_hold(0x1000 * (round + 1), kSpinsAcrossTicks);
  // Floating point in C as well: a sum the compiler keeps in registers.
  volatile float step = 0.25f;
  float sum = 0.0f;
  for (int i = 0; i < 100000; i++) sum += step;
  g_preemptor_stop = true;
  CM4_CHECK(g_preemptor_runs - runs_before >= 4);  // the holding was preempted, again and again
  CM4_CHECK_EQ(losses, 0);
  CM4_CHECK_EQ(g_preemptor_losses, 0);
  CM4_CHECK(sum == 25000.0f);
  wait_for_deleted(preemptor);
}

// ---- the task list --------------------------------------------------------------------------------

void check_task_list() {
  TaskStatus_t tasks[8];
  UBaseType_t n = uxTaskGetSystemState(tasks, 8, nullptr);
  CM4_CHECK_EQ(n, uxTaskGetNumberOfTasks());
  bool runner_found = false;
  for (UBaseType_t i = 0; i < n; i++) {
    if (strcmp(tasks[i].pcTaskName, "runner") == 0) {
      runner_found = true;
      CM4_CHECK(tasks[i].eCurrentState == eRunning);
      CM4_CHECK(tasks[i].usStackHighWaterMark > 0);
    }
  }
  CM4_CHECK(runner_found);
  // The idle task's stack was used, but not to its end.
  UBaseType_t idle_free = uxTaskGetStackHighWaterMark(xTaskGetIdleTaskHandle());
  CM4_CHECK(idle_free > 0 && idle_free < configMINIMAL_STACK_SIZE);
}

}  // namespace

extern const CheckGroup g_kernel_checks[] = {
    {"kernel.priorities", check_priorities},
    {"kernel.yield", check_yield},
    {"kernel.time_slicing", check_time_slicing},
    {"kernel.delay", check_delay},
    {"kernel.queues", check_queues},
    {"kernel.semaphores", check_semaphores},
    {"kernel.event_groups", check_event_groups},
    {"kernel.timers", check_timers},
    {"kernel.stream_buffers", check_stream_buffers},
    {"kernel.fpu_context", check_fpu_context},
    {"kernel.task_list", check_task_list},
};
extern const size_t g_kernel_check_count = sizeof g_kernel_checks / sizeof g_kernel_checks[0];
