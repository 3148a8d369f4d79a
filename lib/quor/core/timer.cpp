// Kernel timers on the kernel's software timers: the kernel timer lives
// inside the object, whose address is also the timer's id.
#include "quor/core/timer.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "event_groups.h"
#include "quor/core/check.h"
#include "quor/core/kernel.h"
#include "task.h"
#include "timers.h"

struct QuorTimer {
  StaticTimer_t container;  // first: the object and its kernel handle share one address
  QuorTimerCallback cb_func;
  void* cb_context;
};

namespace {

constexpr EventBits_t kFlushedBit = 1u << 0;

TimerHandle_t handle(QuorTimer* timer) { return reinterpret_cast<TimerHandle_t>(&timer->container); }

void check_thread_context() { quor_check(!quor_kernel_is_irq_or_masked()); }

void trampoline(TimerHandle_t kernel_timer) {
  auto* timer = static_cast<QuorTimer*>(pvTimerGetTimerID(kernel_timer));
  quor_check(timer != nullptr);
  timer->cb_func(timer->cb_context);
}

// Runs in the timer task. The scheduler stays suspended while the bit is
// set, so the waiting caller cannot run and delete the group before the set
// has finished with it.
void mark_flushed(void* group, uint32_t /*unused*/) {
  vTaskSuspendAll();
  xEventGroupSetBits(static_cast<EventGroupHandle_t>(group), kFlushedBit);
  xTaskResumeAll();
}

}  // namespace

QuorTimer* quor_timer_alloc(QuorTimerCallback callback, QuorTimerType type, void* context) {
  check_thread_context();
  quor_check(callback != nullptr);
  auto* timer = static_cast<QuorTimer*>(calloc(1, sizeof(QuorTimer)));
  timer->cb_func = callback;
  timer->cb_context = context;
  // The period is a placeholder: every start sets the real one.
  BaseType_t auto_reload = type == QuorTimerTypePeriodic ? pdTRUE : pdFALSE;
  TimerHandle_t created = xTimerCreateStatic(nullptr, QuorWaitForever, auto_reload, timer, trampoline, &timer->container);
  quor_check(created == handle(timer));
  return timer;
}

void quor_timer_free(QuorTimer* timer) {
  check_thread_context();
  quor_check(timer != nullptr);
  quor_check(xTimerDelete(handle(timer), portMAX_DELAY) == pdPASS);
  quor_timer_flush();  // the timer task is done with the object after this
  free(timer);
}

QuorStatus quor_timer_start(QuorTimer* timer, uint32_t ticks) {
  check_thread_context();
  quor_check(timer != nullptr);
  quor_check(ticks != QuorWaitForever);
  // Changing the period also starts the timer, and restarts a running one.
  if (xTimerChangePeriod(handle(timer), ticks, portMAX_DELAY) != pdPASS) return QuorStatusErrorResource;
  return QuorStatusOk;
}

QuorStatus quor_timer_stop(QuorTimer* timer) {
  check_thread_context();
  quor_check(timer != nullptr);
  quor_check(xTimerStop(handle(timer), portMAX_DELAY) == pdPASS);
  return QuorStatusOk;
}

void quor_timer_flush() {
  check_thread_context();
  StaticEventGroup_t storage;
  EventGroupHandle_t group = xEventGroupCreateStatic(&storage);
  quor_check(group != nullptr);
  quor_check(xTimerPendFunctionCall(mark_flushed, group, 0, portMAX_DELAY) == pdPASS);
  xEventGroupWaitBits(group, kFlushedBit, pdTRUE, pdTRUE, portMAX_DELAY);
  vEventGroupDelete(group);
}
