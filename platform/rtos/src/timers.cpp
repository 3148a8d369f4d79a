// Software timers and pended function calls, run by the timer task.
//
// Each pass of the task first fires at most one due timer, then handles every
// queued command; it blocks on its command queue until the next expiry.
// An auto-reload timer that fell behind fires once for each period it missed.
#include <new>

#include "kernel.h"
#include "queue.h"
#include "timers.h"
#include "timers_internal.h"

namespace rtos {
namespace {

// Software timers are placement-built in StaticTimer_t memory or on the heap. Every change goes
// through the command queue as a Command, and only the timer task applies it, so the active list,
// sorted by absolute 64-bit expiry tick, is touched by that task alone. Pended function calls
// share the same queue and are told apart by a negative command code. The queue and active list
// are made lazily by ensure_queue, on the first timer creation, pended call or timer-task start,
// whichever comes first. A timer's magic is cleared on delete so that commands still queued for it
// are dropped.
constexpr uint32_t kTimerMagic = 0x544D'5252u;
constexpr BaseType_t kCommandPendCall = -1;

struct Timer {
  uint32_t magic;
  bool owned;
  bool auto_reload;
  bool active;
  const char* name;
  TickType_t period;
  void* id;
  TimerCallbackFunction_t callback;
  ListItem item;  // in the active list, value = absolute expiry tick
};

static_assert(sizeof(Timer) <= sizeof(StaticTimer_t), "StaticTimer_t must hold the timer");

// command selects which union member is meaningful; the whole struct is copied into the queue by
// value.
struct Command {
  BaseType_t command;
  union {
    struct {
      Timer* timer;
      TickType_t value;
    } timer;
    struct {
      PendedFunction_t function;
      void* parameter1;
      uint32_t parameter2;
    } call;
  } u;
};

struct TimerService {
  StaticQueue_t queue_buffer;
  Command queue_storage[configTIMER_QUEUE_LENGTH];
  QueueHandle_t queue = nullptr;
  List active;
  TaskHandle_t task = nullptr;
};

TimerService& service() {
  static TimerService s;
  return s;
}

Timer* timer(TimerHandle_t h) {
  auto* t = reinterpret_cast<Timer*>(h);
  configASSERT(t != nullptr && t->magic == kTimerMagic);
  return t;
}

// The check makes repeat calls harmless, and the active list is set up together with the queue,
// before any timer can be armed.
void ensure_queue() {
  TimerService& s = service();
  if (s.queue) return;
  s.active.init();
  s.queue = xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(Command),
                               reinterpret_cast<uint8_t*>(s.queue_storage), &s.queue_buffer);
}

// A new timer is inactive and in no list until a start or reset command reaches the timer task.
Timer* init_timer(void* where, const char* name, TickType_t period, BaseType_t auto_reload, void* id,
                  TimerCallbackFunction_t callback) {
  configASSERT(period > 0);
  ensure_queue();
  auto* t = new (where) Timer{};
  t->magic = kTimerMagic;
  t->name = name;
  t->period = period;
  t->auto_reload = auto_reload != pdFALSE;
  t->id = id;
  t->callback = callback;
  t->item.owner = t;
  return t;
}

// Removing first makes re-arming move the timer instead of inserting it twice.
void arm(Timer* t, uint64_t expiry) {
  List::remove(&t->item);
  t->item.value = expiry;
  t->active = true;
  service().active.insert_sorted(&t->item);
}

// A timer whose expiry has passed: an auto-reload one first catches up on
// every period it missed, then is re-armed; the callback follows.
void fire(Timer* t, uint64_t expiry, uint64_t now) {
  // Example: period 10, expiry 100, now 125. The catch-up loop calls back at 110 and 120, the
  // timer is re-armed for 130, and the final call makes three callbacks in all. A one-shot timer
  // just leaves the list.
  List::remove(&t->item);
  if (t->auto_reload) {
    uint64_t next = expiry + t->period;
    while (next <= now) {
      t->callback(reinterpret_cast<TimerHandle_t>(t));
      next += t->period;
    }
    arm(t, next);
  } else {
    t->active = false;
  }
  t->callback(reinterpret_cast<TimerHandle_t>(t));
}

void handle(const Command& c) {
  if (c.command == kCommandPendCall) {
    c.u.call.function(c.u.call.parameter1, c.u.call.parameter2);
    return;
  }
  Timer* t = c.u.timer.timer;
  if (!t || t->magic != kTimerMagic) return;  // deleted while the command waited
  uint64_t now = k.ticks;
  switch (c.command) {
    case tmrCOMMAND_START:
    case tmrCOMMAND_RESET: {
      // Relative to the tick the command was issued at.
      uint64_t issued = now - static_cast<TickType_t>(static_cast<TickType_t>(now) - c.u.timer.value);
      uint64_t expiry = issued + t->period;
      // A command that sat in the queue longer than the period fires at once, catching up if the
      // timer auto-reloads.
      if (expiry <= now) {
        fire(t, expiry, now);
      } else {
        arm(t, expiry);
      }
      break;
    }
    case tmrCOMMAND_STOP:
      List::remove(&t->item);
      t->active = false;
      break;
    // Restarts the count from the time the command is handled and starts a stopped timer as well.
    case tmrCOMMAND_CHANGE_PERIOD:
      configASSERT(c.u.timer.value > 0);
      t->period = c.u.timer.value;
      arm(t, now + t->period);
      break;
    case tmrCOMMAND_DELETE:
      List::remove(&t->item);
      t->active = false;
      // Commands still queued for this handle see the cleared magic and are dropped; only
      // heap-made timers are freed.
      t->magic = 0;
      if (t->owned) vPortFree(t);
      break;
    default:
      break;
  }
}

// Fires at most one due timer per pass, otherwise blocks on the queue until the first expiry, or
// forever with no active timers, and then drains every queued command without waiting.
void timer_task(void*) {
  TimerService& s = service();
  for (;;) {
    uint64_t now = k.ticks;
    ListItem* first = s.active.first();
    Command c;
    if (first && first->value <= now) {
      fire(static_cast<Timer*>(first->owner), first->value, now);
    } else {
      TickType_t wait = first ? static_cast<TickType_t>(first->value - now) : portMAX_DELAY;
      if (xQueueReceive(s.queue, &c, wait) == pdPASS) handle(c);
    }
    while (xQueueReceive(s.queue, &c, 0) == pdPASS) handle(c);
  }
}

}  // namespace

// Called from create_system_tasks after the idle task; k.timer_task keeps the same handle for the
// kernel.
void timers_create_task() {
  ensure_queue();
  StaticTask_t* tcb_buffer = nullptr;
  StackType_t* stack = nullptr;
  uint32_t words = 0;
  vApplicationGetTimerTaskMemory(&tcb_buffer, &stack, &words);
  service().task = xTaskCreateStatic(timer_task, configTIMER_SERVICE_TASK_NAME, words, nullptr,
                                     configTIMER_TASK_PRIORITY, stack, tcb_buffer);
  configASSERT(service().task != nullptr);
  k.timer_task = reinterpret_cast<Tcb*>(service().task);
}

// Destroying and rebuilding the service clears the queue handle, so the next ensure_queue makes a
// fresh queue and active list.
void timers_reset() {
  TimerService& s = service();
  s.~TimerService();
  new (&s) TimerService();
}

}  // namespace rtos

using namespace rtos;

extern "C" {

TimerHandle_t xTimerCreateStatic(const char* name, TickType_t period, BaseType_t auto_reload, void* timer_id,
                                 TimerCallbackFunction_t callback, StaticTimer_t* buffer) {
  configASSERT(buffer != nullptr);
  return reinterpret_cast<TimerHandle_t>(init_timer(buffer, name, period, auto_reload, timer_id, callback));
}

// owned lets the delete command free this timer's memory.
TimerHandle_t xTimerCreate(const char* name, TickType_t period, BaseType_t auto_reload, void* timer_id,
                           TimerCallbackFunction_t callback) {
  void* buffer = pvPortMalloc(sizeof(StaticTimer_t));
  if (!buffer) return nullptr;
  Timer* t = init_timer(buffer, name, period, auto_reload, timer_id, callback);
  t->owned = true;
  return reinterpret_cast<TimerHandle_t>(t);
}

// value is the issuing tick for start and reset, or the new period for a change-period command.
// From an ISR the call is routed to the non-blocking variant.
BaseType_t xTimerGenericCommand(TimerHandle_t h, BaseType_t command, TickType_t value, BaseType_t* woken,
                                TickType_t ticks) {
  if (in_isr()) return xTimerGenericCommandFromISR(h, command, value, woken);
  Command c{};
  c.command = command;
  c.u.timer.timer = timer(h);
  c.u.timer.value = value;
  // Before the scheduler runs nobody could make room: never wait then.
  if (xTaskGetSchedulerState() != taskSCHEDULER_RUNNING) ticks = 0;
  return xQueueSend(service().queue, &c, ticks);
}

BaseType_t xTimerGenericCommandFromISR(TimerHandle_t h, BaseType_t command, TickType_t value, BaseType_t* woken) {
  Command c{};
  c.command = command;
  c.u.timer.timer = timer(h);
  c.u.timer.value = value;
  return xQueueSendFromISR(service().queue, &c, woken);
}

// ensure_queue lets a call be pended before any timer exists or the timer task starts.
BaseType_t xTimerPendFunctionCall(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                  TickType_t ticks) {
  ensure_queue();
  Command c{};
  c.command = kCommandPendCall;
  c.u.call.function = function;
  c.u.call.parameter1 = parameter1;
  c.u.call.parameter2 = parameter2;
  if (xTaskGetSchedulerState() != taskSCHEDULER_RUNNING) ticks = 0;
  return xQueueSend(service().queue, &c, ticks);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                         BaseType_t* woken) {
  ensure_queue();
  Command c{};
  c.command = kCommandPendCall;
  c.u.call.function = function;
  c.u.call.parameter1 = parameter1;
  c.u.call.parameter2 = parameter2;
  return xQueueSendFromISR(service().queue, &c, woken);
}

BaseType_t xTimerIsTimerActive(TimerHandle_t h) { return timer(h)->active ? pdTRUE : pdFALSE; }
void* pvTimerGetTimerID(TimerHandle_t h) { return timer(h)->id; }
void vTimerSetTimerID(TimerHandle_t h, void* id) { timer(h)->id = id; }
const char* pcTimerGetName(TimerHandle_t h) { return timer(h)->name; }
TickType_t xTimerGetPeriod(TimerHandle_t h) { return timer(h)->period; }
// Only the low TickType_t bits of the stored expiry are returned, and the value stays the last
// armed expiry after the timer stops.
TickType_t xTimerGetExpiryTime(TimerHandle_t h) { return static_cast<TickType_t>(timer(h)->item.value); }
void vTimerSetReloadMode(TimerHandle_t h, BaseType_t auto_reload) { timer(h)->auto_reload = auto_reload != pdFALSE; }
UBaseType_t uxTimerGetReloadMode(TimerHandle_t h) { return timer(h)->auto_reload ? 1 : 0; }
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) { return service().task; }

}  // extern "C"
