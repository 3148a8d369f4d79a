// The kernel's internal state, shared by its modules. One simulated core:
// exactly one task (or the start-up code) runs at a time, so kernel state is
// only ever touched by the code that holds the core; outside host threads
// reach it only through rtos_sim::post.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FreeRTOS.h"
#if !defined(VUMO_CHIP_TARGET)
#include "rtos_sim.h"
#endif
#include "list.h"
#include "task.h"

namespace rtos {

// The port's record of a task that is not running: on the simulator a host
// stack of its own; on a Cortex-M the task's saved stack pointer itself.
struct Fiber;

enum class TaskState : uint8_t { Ready, Blocked, Suspended, Deleted };
enum NotifyState : uint8_t { kNotWaiting = 0, kWaiting = 1, kReceived = 2 };

constexpr uint32_t kTcbMagic = 0x7443'4221u;
constexpr uint8_t kStackFill = 0xA5;

struct Tcb {
  uint32_t magic;
  ListItem state_item;  // in a ready, delayed or suspended list
  ListItem event_item;  // in an object's waiting list, or the pending-ready list
  UBaseType_t priority;
  UBaseType_t base_priority;
  UBaseType_t mutexes_held;
  TaskState state;
  bool tcb_owned;    // control block from pvPortMalloc
  bool stack_owned;  // stack from pvPortMalloc
  bool delay_aborted;
  char name[configMAX_TASK_NAME_LEN];
  UBaseType_t number;
  StackType_t* stack_base;
  uint32_t stack_words;
  void* tls[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
  uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES];
  uint8_t notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES];
  configRUN_TIME_COUNTER_TYPE run_counter;
  uint32_t event_bits;  // event group value handed over on wake-up
  TaskFunction_t code;
  void* parameters;
  Fiber* fiber;
};

struct Kernel {
  List ready[configMAX_PRIORITIES];
  List delayed;        // sorted by absolute wake-up tick
  List suspended;      // suspended, and blocked without time limit
  List pending_ready;  // readied while the scheduler was suspended (event items)
  List terminating;    // deleted themselves; their fibers are released by idle
  Tcb* current = nullptr;
  Tcb* idle = nullptr;
  Tcb* timer_task = nullptr;
  UBaseType_t task_count = 0;
  UBaseType_t next_task_number = 0;
  bool started = false;
  UBaseType_t suspend_depth = 0;  // vTaskSuspendAll nesting
  uint64_t pended_ticks = 0;
  bool yield_pending = false;
  uint64_t ticks = 0;  // processed ticks since reset

  Kernel() { init_lists(); }
  void init_lists() {
    for (auto& l : ready) l.init();
    delayed.init();
    suspended.init();
    pending_ready.init();
    terminating.init();
  }
};

extern Kernel k;

#if !defined(VUMO_CHIP_TARGET)
// Containers of the kernel's own bookkeeping live on the host's heap, never
// on the firmware's.
template <class T>
struct HostAllocator {
  using value_type = T;
  HostAllocator() = default;
  template <class U>
  HostAllocator(const HostAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(rtos_sim::host_alloc(n * sizeof(T))); }
  void deallocate(T* p, size_t) { rtos_sim::host_free(p); }
  template <class U>
  bool operator==(const HostAllocator<U>&) const { return true; }
};
#endif

// --- one kernel call ------------------------------------------------------------
// A kernel call is one step: no interrupt that may call the kernel runs in
// the middle of it. On the simulated core tasks and interrupts only change
// hands at scheduling points, so the lock holds nothing and a call starts
// with sched_point(), which charges its cost, runs due hardware events and
// posted work, and delivers pending interrupts (which may switch tasks). On
// a Cortex-M the lock raises BASEPRI to configMAX_SYSCALL_INTERRUPT_PRIORITY
// until the call returns; a call that blocks lets go while it waits
// (reschedule), and a switch it asks for (PendSV) is taken when it returns.
#if defined(VUMO_CHIP_TARGET)
inline void sched_point() {}
class KernelLock {
 public:
  KernelLock();
  ~KernelLock();
  KernelLock(const KernelLock&) = delete;
  KernelLock& operator=(const KernelLock&) = delete;

 private:
  uint32_t saved_basepri_;
};
#else
void sched_point();
class KernelLock {
 public:
  KernelLock() {}
  KernelLock(const KernelLock&) = delete;
  KernelLock& operator=(const KernelLock&) = delete;
};
#endif
class KernelCall : KernelLock {
 public:
  KernelCall() { sched_point(); }
};
// BASEPRI as the kernel call's caller left it (0: nothing masked).
uint32_t caller_basepri();

// --- scheduling core (port_sim.cpp, port_cortex_m4.cpp) --------------------------
// Switches to the highest-priority ready task (the current one may stay).
void reschedule();
// Gives the core to another ready task of the same priority, if any.
void yield_current();
// PendSV: the highest-priority ready task runs; the running task yields to
// another of its own priority.
void select_and_switch();
// After readying a task of higher priority: switch now in a task, or note
// the switch for the end of the interrupt or of the scheduler suspension.
void yield_if(bool higher_priority_woken);
uint64_t core_cycles();
// Every task not yet deleted, in order of creation.
size_t task_count_all();
Tcb* task_at(size_t index);
bool in_isr();
bool scheduler_running();  // started and not suspended
[[noreturn]] void stop_run(bool call_stop_hook = true);
// A chip reset or power loss: back to rtos_sim::run_firmware, abandoning
// the firmware's frames.
[[noreturn]] void take_pending_reset();
[[noreturn]] void jump_to_boot();
void forget_kernel_and_interrupts();
void release_fiber(Tcb* task);
Fiber* create_fiber(Tcb* task);
// Least-ever free stack in bytes, measured on the memory the task really uses.
uint32_t stack_bytes_used(const Tcb* task);

// --- task lists (tasks.cpp) --------------------------------------------------
Tcb* tcb(TaskHandle_t handle);  // null handle: the current task
void add_ready(Tcb* task);
void remove_from_state_list(Tcb* task);
Tcb* top_ready();
// The task a switch hands the core to: the highest-priority ready one; the
// running task gives way to the next of its own priority (time slicing,
// taskYIELD), going to the back of its list.
Tcb* next_to_run();
// Blocks the current task on `event_list` (may be null) for at most `ticks`;
// returns once it is ready again and has the core.
void block_current(List* event_list, TickType_t ticks);
// Readies a task that waited on an object; true when it outranks the
// current task (the caller should yield, or report it from an interrupt).
bool unblock(Tcb* task);
// Wakes the highest-priority waiter of `event_list`, if any.
bool wake_first(List* event_list);
void insert_waiter(List* event_list, Tcb* task);
// Processes one tick; true when a context switch is due.
bool tick_increment();
void priority_inherit(Tcb* holder);
// Changes the priority a task runs at (not its base), keeping lists ordered.
void set_effective_priority(Tcb* task, UBaseType_t priority);
bool priority_disinherit(Tcb* holder);
void delete_task_lists(Tcb* task);
// The idle task (running the port's `idle_code`, with the memory the
// application gives it) and the timer task, as the scheduler starts.
void create_system_tasks(TaskFunction_t idle_code);

inline uint64_t priority_key(UBaseType_t priority) { return configMAX_PRIORITIES - priority; }

}  // namespace rtos
