// Tasks: creation, the ready/delayed/suspended lists, delays, suspension,
// scheduler suspension, notifications, thread-local storage, time-outs and
// the system-state snapshot.
#include <cstring>
#include <new>

#include "kernel.h"
#include "task.h"
#include "timers_internal.h"

namespace rtos {

// Keeps each task in a state list through its state_item: a per-priority ready list, the delayed
// list sorted by absolute wake tick, the suspended list or the terminating list. While the task
// waits on an object, event_item also holds it in that object's event list, sorted by priority
// key. Blocking calls take the current task off its ready list and reschedule, and unblock,
// tick_increment and the resume calls put tasks back, switching or setting k.yield_pending when
// the arrival outranks the current task. While vTaskSuspendAll is in force, woken tasks park on
// k.pending_ready and ticks are counted, and the outermost xTaskResumeAll replays both. Handles
// are Tcb pointers built in caller-supplied StaticTask_t memory, which the static_asserts
// guarantee is big enough, and every lookup through tcb() checks the magic.
static_assert(sizeof(Tcb) <= sizeof(StaticTask_t), "StaticTask_t must hold the task control block");
static_assert(alignof(Tcb) <= alignof(StaticTask_t), "StaticTask_t alignment");

// A null handle means the calling task, so every API here that takes a handle accepts nullptr for
// "myself"; a handle whose magic was cleared by vTaskDelete fails the assertion.
Tcb* tcb(TaskHandle_t handle) {
  Tcb* t = handle ? reinterpret_cast<Tcb*>(handle) : k.current;
  configASSERT(t != nullptr && t->magic == kTcbMagic);
  return t;
}

void add_ready(Tcb* task) {
  task->state = TaskState::Ready;
  k.ready[task->priority].push_back(&task->state_item);
}

void remove_from_state_list(Tcb* task) { List::remove(&task->state_item); }

// Round-robin among equals: if the running task is still ready and shares the top priority with
// others, it moves to the tail first. For example, ready list [A(current), B] becomes [B, A] and B
// is returned.
Tcb* next_to_run() {
  Tcb* cur = k.current;
  Tcb* top = top_ready();
  if (cur && cur->state == TaskState::Ready && top && top->priority == cur->priority &&
      k.ready[cur->priority].count > 1) {
    List::remove(&cur->state_item);
    k.ready[cur->priority].push_back(&cur->state_item);
    top = top_ready();
  }
  return top;
}

// Scans from the highest priority down and returns the head of the first non-empty list, or
// nullptr when nothing is ready.
Tcb* top_ready() {
  for (int p = configMAX_PRIORITIES - 1; p >= 0; p--) {
    if (!k.ready[p].empty()) return static_cast<Tcb*>(k.ready[p].first()->owner);
  }
  return nullptr;
}

// The event list is kept sorted by priority_key, so wake_first always takes the task at its head.
void insert_waiter(List* event_list, Tcb* task) {
  task->event_item.value = priority_key(task->priority);
  event_list->insert_sorted(&task->event_item);
}

// With portMAX_DELAY the task goes on the suspended list instead of the delayed list, so no tick
// can time it out and only an unblock wakes it. Otherwise the wake tick is absolute: at tick 100
// with ticks=5 it sorts in at 105.
void block_current(List* event_list, TickType_t ticks) {
  Tcb* t = k.current;
  // Blocking needs a running scheduler, task context and no masks.
  configASSERT(t != nullptr && !in_isr() && scheduler_running());
  configASSERT(caller_basepri() == 0 && port_get_primask() == 0);
  List::remove(&t->state_item);
  if (event_list) insert_waiter(event_list, t);
  t->state = TaskState::Blocked;
  if (ticks == portMAX_DELAY) {
    k.suspended.push_back(&t->state_item);
  } else {
    t->state_item.value = k.ticks + ticks;
    k.delayed.insert_sorted(&t->state_item);
  }
  reschedule();
}

// While the scheduler is suspended, the ready lists are left untouched: event_item is reused to
// park the task on pending_ready, and state_item stays in its delayed or suspended list until
// xTaskResumeAll moves it. Returns whether the woken task outranks the running one, so the caller
// can decide to yield.
bool unblock(Tcb* task) {
  List::remove(&task->event_item);
  if (k.suspend_depth == 0) {
    List::remove(&task->state_item);
    add_ready(task);
  } else {
    k.pending_ready.push_back(&task->event_item);
  }
  return k.current != nullptr && task->priority > k.current->priority;
}

bool wake_first(List* event_list) {
  if (event_list->empty()) return false;
  return unblock(static_cast<Tcb*>(event_list->first()->owner));
}

// Ticks that arrive while the scheduler is suspended are only counted and replayed later by
// xTaskResumeAll.
bool tick_increment() {
  if (k.suspend_depth) {
    k.pended_ticks++;
    return false;
  }
  k.ticks++;
  bool switch_due = false;
  // The delayed list is sorted, so the loop stops at the first future wake tick. At tick 105 with
  // wake ticks 105 and 106, only the first task wakes. Removing event_item as well turns a timed
  // wait on an object into a time-out.
  while (ListItem* item = k.delayed.first()) {
    if (item->value > k.ticks) break;
    Tcb* t = static_cast<Tcb*>(item->owner);
    List::remove(&t->state_item);
    List::remove(&t->event_item);
    add_ready(t);
    if (k.current && t->priority > k.current->priority) switch_due = true;
  }
  // Tasks of equal priority share the core tick by tick.
  if (k.current && k.current->state == TaskState::Ready && k.ready[k.current->priority].count > 1) switch_due = true;
  if (k.yield_pending) switch_due = true;
  return switch_due;
}

// A ready task is moved to the tail of its new priority list. A task waiting on an event list is
// re-sorted there so its place matches the new priority. pending_ready is skipped because it is
// not sorted and is drained in arrival order.
void set_effective_priority(Tcb* t, UBaseType_t priority) {
  if (t->state == TaskState::Ready && t->state_item.container == &k.ready[t->priority]) {
    List::remove(&t->state_item);
    t->priority = priority;
    k.ready[priority].push_back(&t->state_item);
  } else {
    t->priority = priority;
  }
  if (t->event_item.container && t->event_item.container != &k.pending_ready) {
    List* l = t->event_item.container;
    List::remove(&t->event_item);
    insert_waiter(l, t);
  }
}

// Only ever raises the holder's priority, to the caller's level, and never lowers it.
void priority_inherit(Tcb* holder) {
  if (holder && k.current && holder->priority < k.current->priority) set_effective_priority(holder, k.current->priority);
}

// Each held mutex is counted, and the base priority comes back only when the last one is released.
// Returns true only when the priority actually changed.
bool priority_disinherit(Tcb* holder) {
  configASSERT(holder->mutexes_held > 0);
  holder->mutexes_held--;
  if (holder->priority != holder->base_priority && holder->mutexes_held == 0) {
    set_effective_priority(holder, holder->base_priority);
    return true;
  }
  return false;
}

void delete_task_lists(Tcb* task) {
  List::remove(&task->state_item);
  List::remove(&task->event_item);
}

// The idle task must exist before the timer task, and both take their memory from application
// hooks rather than the heap.
void create_system_tasks(TaskFunction_t idle_code) {
  StaticTask_t* tcb_buffer = nullptr;
  StackType_t* stack = nullptr;
  uint32_t words = 0;
  vApplicationGetIdleTaskMemory(&tcb_buffer, &stack, &words);
  k.idle = reinterpret_cast<Tcb*>(
      xTaskCreateStatic(idle_code, configIDLE_TASK_NAME, words, nullptr, tskIDLE_PRIORITY, stack, tcb_buffer));
  configASSERT(k.idle != nullptr);
  timers_create_task();
}

}  // namespace rtos

using namespace rtos;

extern "C" {

// Shared by the static and heap creators. owned records whether vTaskDelete must free the stack
// and TCB.
static TaskHandle_t create_task(TaskFunction_t code, const char* name, uint32_t stack_depth_words, void* parameters,
                               UBaseType_t priority, StackType_t* stack_buffer, StaticTask_t* task_buffer,
                               bool owned) {
  KernelCall call;
  configASSERT(code != nullptr && stack_buffer != nullptr && task_buffer != nullptr && stack_depth_words > 0);
  configASSERT(priority < configMAX_PRIORITIES);
  Tcb* t = new (task_buffer) Tcb{};
  t->magic = kTcbMagic;
  t->state_item.owner = t;
  t->event_item.owner = t;
  t->priority = t->base_priority = priority;
  if (name) {
    // strncpy does not terminate a name that fills the buffer, so the last byte is forced to zero
    // and longer names are cut to configMAX_TASK_NAME_LEN - 1 characters.
    std::strncpy(t->name, name, configMAX_TASK_NAME_LEN - 1);
    t->name[configMAX_TASK_NAME_LEN - 1] = '\0';
  }
  t->stack_base = stack_buffer;
  t->stack_words = stack_depth_words;
  std::memset(stack_buffer, kStackFill, stack_depth_words * sizeof(StackType_t));
  t->code = code;
  t->parameters = parameters;
  t->tcb_owned = owned;
  t->stack_owned = owned;
  // Pre-increment, so the first task created is numbered 1.
  t->number = ++k.next_task_number;
  k.task_count++;
  create_fiber(t);
  add_ready(t);
  // Creating from an ISR, or before any task runs, never switches here.
  if (k.current && !in_isr()) yield_if(priority > k.current->priority);
  return reinterpret_cast<TaskHandle_t>(t);
}

TaskHandle_t xTaskCreateStatic(TaskFunction_t code, const char* name, uint32_t stack_depth_words, void* parameters,
                               UBaseType_t priority, StackType_t* stack_buffer, StaticTask_t* task_buffer) {
  return create_task(code, name, stack_depth_words, parameters, priority, stack_buffer, task_buffer, false);
}

BaseType_t xTaskCreate(TaskFunction_t code, const char* name, configSTACK_DEPTH_TYPE stack_depth_words,
                       void* parameters, UBaseType_t priority, TaskHandle_t* created_task) {
  // Stack and TCB are allocated separately. If either allocation fails, both are released and no
  // task is created.
  auto* stack = static_cast<StackType_t*>(pvPortMalloc(stack_depth_words * sizeof(StackType_t)));
  auto* buffer = static_cast<StaticTask_t*>(pvPortMalloc(sizeof(StaticTask_t)));
  if (!stack || !buffer) {
    vPortFree(stack);
    vPortFree(buffer);
    return errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY;
  }
  TaskHandle_t h = create_task(code, name, stack_depth_words, parameters, priority, stack, buffer, true);
  if (created_task) *created_task = h;
  return pdPASS;
}

void vTaskDelete(TaskHandle_t task) {
  KernelCall call;
  Tcb* t = tcb(task);
  delete_task_lists(t);
  t->state = TaskState::Deleted;
  k.task_count--;
  // A task deleting itself cannot free the stack it is running on, so it is queued on the
  // terminating list and only switched away from. Control must never come back here.
  if (t == k.current) {
    configASSERT(k.suspend_depth == 0);
    // Its stack is in use until the switch: idle releases it.
    k.terminating.push_back(&t->state_item);
    reschedule();
    vAssertCalled(__FILE__, __LINE__);  // never resumed
    return;
  }
  // Clearing the magic makes later tcb() lookups with this handle assert, and makes eTaskGetState
  // report eDeleted. The stack is freed before the TCB because stack_base is read from the TCB.
  release_fiber(t);
  t->magic = 0;
  if (t->stack_owned) vPortFree(t->stack_base);
  if (t->tcb_owned) vPortFree(t);
}

// A zero delay only gives way to other ready tasks of equal priority.
void vTaskDelay(TickType_t ticks) {
  KernelCall call;
  if (ticks > 0) {
    block_current(nullptr, ticks);
  } else {
    yield_current();
  }
}

// Delays only if the next wake time lies after now, taking counter wrap into account. For example,
// prev=100, increment=50, now=120 gives wake=150 and a 30-tick block. With now=160 the wake time
// has already passed, so the call only yields and returns pdFALSE, but *previous_wake_time still
// advances to 150 so the period stays fixed.
BaseType_t xTaskDelayUntil(TickType_t* previous_wake_time, TickType_t increment) {
  KernelCall call;
  configASSERT(previous_wake_time != nullptr && increment > 0);
  TickType_t now = static_cast<TickType_t>(k.ticks);
  TickType_t prev = *previous_wake_time;
  TickType_t wake = prev + increment;
  bool should_delay;
  // now < prev means the counter wrapped after prev; then only a wake time that also wrapped and
  // is still ahead of now means waiting.
  if (now < prev) {
    should_delay = wake < prev && wake > now;  // the tick count wrapped since prev
  } else {
    should_delay = wake < prev || wake > now;
  }
  *previous_wake_time = wake;
  if (should_delay) {
    block_current(nullptr, wake - now);
  } else {
    yield_current();
  }
  return should_delay ? pdTRUE : pdFALSE;
}

void taskYIELD(void) {
  KernelCall call;
  yield_current();
}

// Only a Blocked task can be aborted. delay_aborted makes that task's next xTaskCheckForTimeOut
// report a time-out.
BaseType_t xTaskAbortDelay(TaskHandle_t task) {
  KernelCall call;
  Tcb* t = tcb(task);
  if (t->state != TaskState::Blocked) return pdFAIL;
  t->delay_aborted = true;
  yield_if(unblock(t));
  return pdPASS;
}

void vTaskSuspend(TaskHandle_t task) {
  KernelCall call;
  Tcb* t = tcb(task);
  delete_task_lists(t);
  // Cancelling a pending notification wait means a later notify cannot call unblock on a task that
  // is now suspended.
  for (auto& s : t->notify_state) {
    if (s == kWaiting) s = kNotWaiting;
  }
  t->state = TaskState::Suspended;
  k.suspended.push_back(&t->state_item);
  if (t == k.current) {
    configASSERT(scheduler_running());
    reschedule();
  }
}

void vTaskResume(TaskHandle_t task) {
  KernelCall call;
  Tcb* t = tcb(task);
  // A task blocked with portMAX_DELAY sits on the suspended list but has state Blocked, so it is
  // ignored here.
  if (t == k.current || t->state != TaskState::Suspended) return;
  List::remove(&t->state_item);
  add_ready(t);
  yield_if(k.current && t->priority > k.current->priority);
}

// Same as vTaskResume, except that it never switches. It parks the task if the scheduler is
// suspended, and sets yield_pending for a higher-priority task.
BaseType_t xTaskResumeFromISR(TaskHandle_t task) {
  KernelCall call;
  Tcb* t = tcb(task);
  if (t->state != TaskState::Suspended) return pdFALSE;
  bool higher = k.current && t->priority > k.current->priority;
  if (k.suspend_depth == 0) {
    List::remove(&t->state_item);
    add_ready(t);
  } else {
    k.pending_ready.push_back(&t->event_item);
  }
  if (higher) k.yield_pending = true;
  return higher ? pdTRUE : pdFALSE;
}

// Calls nest: only the matching number of xTaskResumeAll calls resumes scheduling.
void vTaskSuspendAll(void) {
  KernelCall call;
  k.suspend_depth++;
}

BaseType_t xTaskResumeAll(void) {
  BaseType_t yielded = pdFALSE;
  {
    KernelLock lock;
    configASSERT(k.suspend_depth > 0);
    // Inner calls return at once; only the outermost one does the replay below.
    if (--k.suspend_depth > 0) return pdFALSE;
    // The parked task is removed from both its event_item (pending_ready) and its state_item
    // (delayed or suspended) list before it becomes ready.
    while (ListItem* item = k.pending_ready.first()) {
      Tcb* t = static_cast<Tcb*>(item->owner);
      List::remove(&t->event_item);
      List::remove(&t->state_item);
      add_ready(t);
      if (k.current && t->priority > k.current->priority) k.yield_pending = true;
    }
    // Pended ticks are replayed one at a time, so each delayed task wakes at the tick it asked for
    // rather than all at once.
    while (k.pended_ticks > 0) {
      k.pended_ticks--;
      if (tick_increment()) k.yield_pending = true;
    }
    // The switch is skipped before the scheduler has started or while the caller masks interrupts
    // through BASEPRI; yield_pending stays set in those cases.
    if (k.yield_pending && k.started && caller_basepri() == 0) {
      select_and_switch();
      yielded = pdTRUE;
    }
  }
  // Runs after the lock is released; the early return for nested calls skips it.
  sched_point();
  return yielded;
}

BaseType_t xTaskGetSchedulerState(void) {
  if (!k.started) return taskSCHEDULER_NOT_STARTED;
  return k.suspend_depth ? taskSCHEDULER_SUSPENDED : taskSCHEDULER_RUNNING;
}

TickType_t xTaskGetTickCount(void) {
  KernelCall call;
  // k.ticks is a 64-bit count whose upper half feeds the time-out overflow field; the cast keeps
  // only its low TickType_t bits.
  return static_cast<TickType_t>(k.ticks);
}

TickType_t xTaskGetTickCountFromISR(void) { return static_cast<TickType_t>(k.ticks); }

TaskHandle_t xTaskGetCurrentTaskHandle(void) { return reinterpret_cast<TaskHandle_t>(k.current); }
TaskHandle_t xTaskGetIdleTaskHandle(void) { return reinterpret_cast<TaskHandle_t>(k.idle); }

UBaseType_t uxTaskPriorityGet(TaskHandle_t task) { return tcb(task)->priority; }

void vTaskPrioritySet(TaskHandle_t task, UBaseType_t priority) {
  KernelCall call;
  // Out-of-range priorities are clamped to the highest valid one instead of asserting.
  if (priority >= configMAX_PRIORITIES) priority = configMAX_PRIORITIES - 1;
  Tcb* t = tcb(task);
  bool inherited = t->priority != t->base_priority;
  t->base_priority = priority;
  // While holding an inherited priority the task keeps the higher one.
  if (!inherited || priority > t->priority) set_effective_priority(t, priority);
  if (!k.started || k.current == nullptr) return;
  // Covers both raising another task above the caller and lowering the caller below a ready task.
  Tcb* top = top_ready();
  if (top && top->priority > k.current->priority) yield_if(true);
}

eTaskState eTaskGetState(TaskHandle_t task) {
  // Uses no tcb() lookup, so a null or stale handle yields eDeleted instead of an assertion;
  // unlike elsewhere, null does not mean the caller.
  Tcb* t = reinterpret_cast<Tcb*>(task);
  if (!t || t->magic != kTcbMagic) return eDeleted;
  if (t == k.current) return eRunning;
  // A parked task still has state Blocked or Suspended but is logically ready, so this check comes
  // before the switch.
  if (t->event_item.container == &k.pending_ready) return eReady;
  switch (t->state) {
    case TaskState::Ready:
      return eReady;
    case TaskState::Blocked:
      return eBlocked;
    case TaskState::Suspended:
      return eSuspended;
    case TaskState::Deleted:
      return eDeleted;
  }
  return eInvalid;
}

char* pcTaskGetName(TaskHandle_t task) { return tcb(task)->name; }

UBaseType_t uxTaskGetNumberOfTasks(void) { return k.task_count; }

configSTACK_DEPTH_TYPE uxTaskGetStackHighWaterMark2(TaskHandle_t task) {
  Tcb* t = tcb(task);
  uint32_t size = t->stack_words * sizeof(StackType_t);
  uint32_t used = stack_bytes_used(t);
  // Reports free words, floored at zero when the bytes used reach or pass the stack size.
  return used >= size ? 0 : (size - used) / sizeof(StackType_t);
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t task) { return uxTaskGetStackHighWaterMark2(task); }

UBaseType_t uxTaskGetSystemState(TaskStatus_t* status_array, UBaseType_t array_size,
                                 configRUN_TIME_COUNTER_TYPE* total_run_time) {
  // The array must hold all n entries even though Deleted ones are skipped and fewer may be
  // written; a short array gets nothing and 0.
  size_t n = task_count_all();
  if (array_size < n) return 0;
  UBaseType_t out = 0;
  for (size_t i = 0; i < n; i++) {
    Tcb* t = task_at(i);
    if (t->state == TaskState::Deleted) continue;
    TaskStatus_t& s = status_array[out++];
    s.xHandle = reinterpret_cast<TaskHandle_t>(t);
    s.pcTaskName = t->name;
    s.xTaskNumber = t->number;
    s.eCurrentState = eTaskGetState(s.xHandle);
    s.uxCurrentPriority = t->priority;
    s.uxBasePriority = t->base_priority;
    s.ulRunTimeCounter = t->run_counter;
    s.pxStackBase = t->stack_base;
    // Points at the last word of the stack, not one past it.
    s.pxEndOfStack = t->stack_base + t->stack_words - 1;
    s.usStackHighWaterMark = uxTaskGetStackHighWaterMark2(s.xHandle);
  }
  if (total_run_time) *total_run_time = static_cast<configRUN_TIME_COUNTER_TYPE>(core_cycles());
  return out;
}

configRUN_TIME_COUNTER_TYPE ulTaskGetRunTimeCounter(TaskHandle_t task) { return tcb(task)->run_counter; }

void vTaskSetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index, void* value) {
  configASSERT(index >= 0 && index < configNUM_THREAD_LOCAL_STORAGE_POINTERS);
  tcb(task)->tls[index] = value;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index) {
  configASSERT(index >= 0 && index < configNUM_THREAD_LOCAL_STORAGE_POINTERS);
  return tcb(task)->tls[index];
}

void vTaskInternalSetTimeOutState(TimeOut_t* timeout) {
  // Splits the 64-bit tick into its upper half and low part so xTaskCheckForTimeOut can rebuild
  // it.
  timeout->xOverflowCount = static_cast<BaseType_t>(k.ticks >> 32);
  timeout->xTimeOnEntering = static_cast<TickType_t>(k.ticks);
}

void vTaskSetTimeOutState(TimeOut_t* timeout) {
  configASSERT(timeout != nullptr);
  vTaskInternalSetTimeOutState(timeout);
}

BaseType_t xTaskCheckForTimeOut(TimeOut_t* timeout, TickType_t* ticks_to_wait) {
  configASSERT(timeout != nullptr && ticks_to_wait != nullptr);
  Tcb* cur = k.current;
  // An aborted delay counts as a time-out once, and the flag is consumed.
  if (cur && cur->delay_aborted) {
    cur->delay_aborted = false;
    return pdTRUE;
  }
  if (*ticks_to_wait == portMAX_DELAY) return pdFALSE;
  uint64_t entered = (static_cast<uint64_t>(static_cast<uint32_t>(timeout->xOverflowCount)) << 32) |
                     timeout->xTimeOnEntering;
  // Example: entered at 1000, now 1030, 50 to wait. The remainder becomes 20 and the entry time is
  // reset to 1030, so the next call measures only the time since this one.
  uint64_t elapsed = k.ticks - entered;
  if (elapsed < *ticks_to_wait) {
    *ticks_to_wait -= static_cast<TickType_t>(elapsed);
    vTaskInternalSetTimeOutState(timeout);
    return pdFALSE;
  }
  *ticks_to_wait = 0;
  return pdTRUE;
}

// ---- notifications -------------------------------------------------------------------

static bool apply_notify(Tcb* t, UBaseType_t index, uint32_t value, eNotifyAction action, uint32_t* previous,
                         bool* woke_waiter) {
  configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
  if (previous) *previous = t->notify_value[index];
  // The state becomes kReceived even when the action then fails, but in that case it was already
  // kReceived.
  uint8_t original = t->notify_state[index];
  t->notify_state[index] = kReceived;
  switch (action) {
    case eSetBits:
      t->notify_value[index] |= value;
      break;
    case eIncrement:
      t->notify_value[index]++;
      break;
    case eSetValueWithOverwrite:
      t->notify_value[index] = value;
      break;
    case eSetValueWithoutOverwrite:
      // An unread notification is kept: the value is untouched and the call fails without waking
      // anyone.
      if (original == kReceived) return false;
      t->notify_value[index] = value;
      break;
    case eNoAction:
      break;
  }
  *woke_waiter = original == kWaiting;
  return true;
}

BaseType_t xTaskGenericNotify(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action,
                              uint32_t* previous_value) {
  KernelCall call;
  Tcb* t = tcb(task);
  bool woke = false;
  if (!apply_notify(t, index, value, action, previous_value, &woke)) return pdFAIL;
  if (woke) yield_if(unblock(t));
  return pdPASS;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action,
                                     uint32_t* previous_value, BaseType_t* higher_priority_task_woken) {
  KernelCall call;
  Tcb* t = tcb(task);
  bool woke = false;
  if (!apply_notify(t, index, value, action, previous_value, &woke)) return pdFAIL;
  if (woke && unblock(t)) {
    // Only ever set to pdTRUE, never cleared; the switch is deferred through yield_pending.
    if (higher_priority_task_woken) *higher_priority_task_woken = pdTRUE;
    k.yield_pending = true;
  }
  return pdPASS;
}

void vTaskGenericNotifyGiveFromISR(TaskHandle_t task, UBaseType_t index, BaseType_t* higher_priority_task_woken) {
  xTaskGenericNotifyFromISR(task, index, 0, eIncrement, nullptr, higher_priority_task_woken);
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t index, uint32_t bits_to_clear_on_entry, uint32_t bits_to_clear_on_exit,
                                  uint32_t* notification_value, TickType_t ticks_to_wait) {
  KernelCall call;
  configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
  Tcb* t = k.current;
  // Without a pending notification the task marks itself waiting and blocks without an event list.
  // It is woken by a notify's unblock or by the delayed list on time-out, and a zero wait does not
  // block.
  if (t->notify_state[index] != kReceived) {
    t->notify_value[index] &= ~bits_to_clear_on_entry;
    t->notify_state[index] = kWaiting;
    if (ticks_to_wait > 0) block_current(nullptr, ticks_to_wait);
  }
  // The value is reported even on time-out; exit bits are cleared only when a notification
  // arrived.
  if (notification_value) *notification_value = t->notify_value[index];
  BaseType_t result = pdFALSE;
  if (t->notify_state[index] == kReceived) {
    t->notify_value[index] &= ~bits_to_clear_on_exit;
    result = pdTRUE;
  }
  // Resetting the state consumes the notification, so the next wait blocks again.
  t->notify_state[index] = kNotWaiting;
  return result;
}

uint32_t ulTaskGenericNotifyTake(UBaseType_t index, BaseType_t clear_count_on_exit, TickType_t ticks_to_wait) {
  KernelCall call;
  configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
  Tcb* t = k.current;
  // Waiting depends on the count being zero, not on the notification state.
  if (t->notify_value[index] == 0) {
    t->notify_state[index] = kWaiting;
    if (ticks_to_wait > 0) block_current(nullptr, ticks_to_wait);
  }
  uint32_t value = t->notify_value[index];
  // Example: count 3 returns 3 and leaves 0 when clearing, or 2 when decrementing; a time-out with
  // count 0 returns 0.
  if (value != 0) t->notify_value[index] = clear_count_on_exit ? 0 : value - 1;
  t->notify_state[index] = kNotWaiting;
  return value;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t task, UBaseType_t index) {
  KernelLock lock;
  configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
  Tcb* t = tcb(task);
  // Only a received, unread notification is cleared; a task that is waiting keeps waiting and the
  // call fails.
  if (t->notify_state[index] != kReceived) return pdFAIL;
  t->notify_state[index] = kNotWaiting;
  return pdPASS;
}

uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t task, UBaseType_t index, uint32_t bits_to_clear) {
  KernelLock lock;
  configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
  Tcb* t = tcb(task);
  // Returns the value from before the bits were cleared.
  uint32_t old = t->notify_value[index];
  t->notify_value[index] &= ~bits_to_clear;
  return old;
}

}  // extern "C"
