// The simulator port of the kernel: one simulated core on one host thread.
//
// Every task runs on a fiber (its own host stack, switched by a few
// instructions of our own).
// Only the fiber that holds the core runs, so a switch is an explicit hand-over
// and a run is deterministic by construction: the same inputs give the same
// interleaving. Time is a cycle counter of the 180 MHz core. It advances by a
// small cost at every kernel call, and, when every task is blocked, the idle
// task moves it straight to the next deadline (virtual time) or sleeps until
// the wall clock reaches it (real time).
//
// Interrupts are delivered at scheduling points (kernel calls, unmasking),
// between two steps of the interrupted code, on the interrupted fiber's stack.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "context_switch.h"
#include "kernel.h"
#include "rtos_port.h"
#include "rtos_sim.h"
#include "timers_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#define RTOS_ASAN 1
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" void* __libc_malloc(size_t);
extern "C" void __libc_free(void*);

namespace rtos {

Kernel k;

struct Fiber {
  void* sp = nullptr;  // saved stack pointer while switched out
  uint8_t* map = nullptr;
  size_t map_size = 0;
  uint8_t* lo = nullptr;  // lowest usable byte; the stack grows down from lo + size
  size_t size = 0;
  void* asan_fake_stack = nullptr;
};

namespace {

#if defined(RTOS_ASAN)
constexpr size_t kHostStackSize = 1024 * 1024;  // instrumented frames are larger
#else
constexpr size_t kHostStackSize = 256 * 1024;
#endif
constexpr uint32_t kSwitchCost = 200;
using rtos_sim::kDefaultCallCost;

struct Cpu {
  uint32_t basepri = 0;
  uint32_t primask = 0;
  uint32_t ipsr = 0;
  UBaseType_t critical_nesting = 0;
  bool switch_requested = false;  // PendSV
};

struct Core {
  Cpu cpu;
  PortIrqHandler handlers[PORT_IRQ_LINES] = {};
  uint8_t irq_priority[PORT_IRQ_LINES] = {};
  std::bitset<PORT_IRQ_LINES> irq_enabled;
  std::bitset<PORT_IRQ_LINES> irq_pending;

  uint64_t cycles = 0;
  PortIrqHandler systick_handler = nullptr;  // the firmware's SysTick handler, once it programs SysTick
  rtos_sim::HookFn halt_hook;
  rtos_sim::QuietStepsFn quiet_steps = nullptr;
  uint64_t tick_base = 0;  // cycle of the scheduler start: tick n falls at tick_base + n * kCyclesPerTick
  uint64_t last_switch = 0;
  uint32_t call_cost = kDefaultCallCost;  // fixed cost of a kernel call, or the least of its range
  uint32_t call_cost_spread = 0;  // a seeded run: each call costs up to this much more
  uint64_t call_cost_rng = 0;     // that run's draws (splitmix64)
  rtos_sim::TimeMode mode = rtos_sim::TimeMode::Virtual;
  std::chrono::steady_clock::time_point wall_base;
  uint64_t wall_base_cycles = 0;
  uint64_t time_limit = 0;        // ticks of the first boot (set_time_limit)
  uint64_t limit_cycle = UINT64_MAX;  // the same as a cycle of the clock, once the first boot has started
  rtos_sim::StopReason stop_reason = rtos_sim::StopReason::NotStopped;
  bool external_sources = false;
  int in_event = 0;
  bool have_core_thread = false;
  pthread_t core_thread{};

  using EventKey = std::pair<uint64_t, uint64_t>;
  struct Event {
    rtos_sim::EventFn fn;
    bool chip;  // the chip's own (schedule_chip_event): gone when the chip resets
  };
  std::map<EventKey, Event, std::less<EventKey>, HostAllocator<std::pair<const EventKey, Event>>> events;
  std::unordered_map<uint64_t, uint64_t, std::hash<uint64_t>, std::equal_to<uint64_t>,
                     HostAllocator<std::pair<const uint64_t, uint64_t>>>
      event_time;
  uint64_t next_event_id = 1;
  rtos_sim::TraceFn trace;
  rtos_sim::HookFn start_hook;
  rtos_sim::HookFn stop_hook;

  Fiber main_fiber;
  std::vector<Fiber*, HostAllocator<Fiber*>> fiber_pool;
  std::vector<Tcb*, HostAllocator<Tcb*>> all_tasks;  // every task not yet deleted, for reset

  // A chip reset or power loss asked for (request_reset, request_power_off),
  // taken at the core's next step; and where run_firmware waits for it.
  rtos_sim::StopReason reset_pending = rtos_sim::StopReason::NotStopped;
  bool boot_jump_set = false;
  std::jmp_buf boot_jump;
};

Core& core() {
  static Core* c = new (rtos_sim::host_alloc(sizeof(Core))) Core();  // never destroyed: tasks may still run at exit
  return *c;
}

struct Inbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<rtos_sim::EventFn, HostAllocator<rtos_sim::EventFn>> items;
  std::atomic<bool> pending{false};
};

Inbox& inbox() {
  static Inbox* i = new (rtos_sim::host_alloc(sizeof(Inbox))) Inbox();
  return *i;
}

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "simulated core: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

thread_local bool t_is_core_thread = false;
int g_host_scope_depth = 0;
bool g_firmware_startup = false;

void check_core_thread() {
  Core& c = core();
  t_is_core_thread = true;
  if (!c.have_core_thread) {
    c.core_thread = pthread_self();
    c.have_core_thread = true;
  } else if (!pthread_equal(c.core_thread, pthread_self())) {
    fatal("kernel called from a host thread that does not run the simulated core (use rtos_sim::post)");
  }
}

// ---- time ---------------------------------------------------------------------

uint64_t wall_cycles() {
  Core& c = core();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - c.wall_base)
                .count();
  return c.wall_base_cycles + rtos_sim::cycles_from_ns(static_cast<uint64_t>(ns));
}

uint64_t tick_cycle(uint64_t tick) { return core().tick_base + tick * rtos_sim::kCyclesPerTick; }

uint64_t next_tick_cycle() { return tick_cycle(k.ticks + k.pended_ticks + 1); }

void run_due_events() {
  Core& c = core();
  while (!c.events.empty() && c.events.begin()->first.first <= c.cycles) {
    auto node = c.events.extract(c.events.begin());
    c.event_time.erase(node.key().second);
    c.in_event++;
    node.mapped().fn();
    c.in_event--;
  }
}

void drain_inbox() {
  Inbox& in = inbox();
  std::vector<rtos_sim::EventFn, HostAllocator<rtos_sim::EventFn>> items;
  {
    std::lock_guard<std::mutex> lock(in.mutex);
    items.swap(in.items);
    in.pending.store(false, std::memory_order_relaxed);
  }
  Core& c = core();
  for (auto& fn : items) {
    c.in_event++;
    fn();
    c.in_event--;
  }
}

// ---- fibers ---------------------------------------------------------------------

void switch_fibers(Fiber* from, Fiber* to, bool from_ends) {
#if defined(RTOS_ASAN)
  __sanitizer_start_switch_fiber(from_ends ? nullptr : &from->asan_fake_stack, to->lo, to->size);
#else
  (void)from_ends;
#endif
  vumo_context_switch(&from->sp, to->sp);
#if defined(RTOS_ASAN)
  __sanitizer_finish_switch_fiber(from->asan_fake_stack, nullptr, nullptr);
#endif
}

void fiber_entry() {
#if defined(RTOS_ASAN)
  __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
  Tcb* self = k.current;
  self->code(self->parameters);
  // A task function must never return; the kernel would have nothing to run.
  vAssertCalled(__FILE__, __LINE__);
  vTaskDelete(nullptr);
}

size_t first_used_offset(const Fiber* f) {
  // The stack grows down: bytes still holding the fill value at the low end
  // were never touched.
  const uint8_t* p = f->lo;
  const uint8_t* end = f->lo + f->size;
  while (p + sizeof(uint32_t) <= end) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    if (w != 0xA5A5A5A5u) break;
    p += sizeof w;
  }
  while (p < end && *p == kStackFill) p++;
  return static_cast<size_t>(p - f->lo);
}

}  // namespace

// ---- fibers (kernel-internal interface) ------------------------------------------

Fiber* create_fiber(Tcb* task) {
  Core& c = core();
  Fiber* f;
  if (!c.fiber_pool.empty()) {
    f = c.fiber_pool.back();
    c.fiber_pool.pop_back();
  } else {
    f = new (rtos_sim::host_alloc(sizeof(Fiber))) Fiber();
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    f->map_size = kHostStackSize + page;
    // Task stacks are firmware memory, which the DMA addresses with 32 bits:
    // on a 64-bit host they go below 4 GiB like the rest of it.
    int low = 0;
#if defined(__x86_64__)
    low = MAP_32BIT;
#endif
    void* m = mmap(nullptr, f->map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | low, -1, 0);
    if (m == MAP_FAILED) fatal("out of host memory for a task stack");
    f->map = static_cast<uint8_t*>(m);
    mprotect(f->map, page, PROT_NONE);  // guard: an overflow faults instead of corrupting
    f->lo = f->map + page;
    f->size = kHostStackSize;
    std::memset(f->lo, kStackFill, f->size);
  }
  f->asan_fake_stack = nullptr;
  f->sp = context_init(f->lo, f->size, fiber_entry);
  task->fiber = f;
  c.all_tasks.push_back(task);
  return f;
}

void release_fiber(Tcb* task) {
  Core& c = core();
  Fiber* f = task->fiber;
  if (!f) return;
  task->fiber = nullptr;
  for (size_t i = 0; i < c.all_tasks.size(); i++) {
    if (c.all_tasks[i] == task) {
      c.all_tasks.erase(c.all_tasks.begin() + static_cast<long>(i));
      break;
    }
  }
#if defined(RTOS_ASAN)
  __asan_unpoison_memory_region(f->lo, f->size);
#endif
  size_t used_from = first_used_offset(f);
  std::memset(f->lo + used_from, kStackFill, f->size - used_from);
  c.fiber_pool.push_back(f);
}

uint32_t stack_bytes_used(const Tcb* task) {
  if (!task->fiber) return 0;
  return static_cast<uint32_t>(task->fiber->size - first_used_offset(task->fiber));
}

// ---- scheduling core ----------------------------------------------------------------

bool in_isr() { return core().cpu.ipsr != 0; }

bool scheduler_running() { return k.started && k.suspend_depth == 0; }

namespace {

void switch_to(Tcb* next) {
  k.yield_pending = false;
  Core& c = core();
  Tcb* prev = k.current;
  if (prev == next) return;
  if (prev) prev->run_counter += static_cast<uint32_t>(c.cycles - c.last_switch);
  c.last_switch = c.cycles;
  if (c.trace) {
    c.in_event++;
    c.trace(c.cycles, prev ? prev->name : nullptr, next->name);
    c.in_event--;
  }
  k.current = next;
  c.cycles += kSwitchCost;
  Fiber* from = prev ? prev->fiber : &c.main_fiber;
  bool prev_ends = prev && prev->state == TaskState::Deleted;
  switch_fibers(from, next->fiber, prev_ends);
}

}  // namespace

void select_and_switch() {
  if (Tcb* top = next_to_run()) switch_to(top);
}

namespace {

int deliverable_irq() {
  Core& c = core();
  if (c.cpu.primask) return -1;
  std::bitset<PORT_IRQ_LINES> ready = c.irq_pending & c.irq_enabled;
  if (ready.none()) return -1;
  int best = -1;
  for (int i = 0; i < PORT_IRQ_LINES; i++) {
    if (!ready.test(static_cast<size_t>(i))) continue;
    uint8_t p = c.irq_priority[i];
    if (c.cpu.basepri != 0 && p >= c.cpu.basepri) continue;
    if (best < 0 || p < c.irq_priority[best]) best = i;
  }
  return best;
}

void service_interrupts() {
  Core& c = core();
  if (c.in_event || c.cpu.ipsr || c.cpu.primask) return;
  for (;;) {
    int irq = deliverable_irq();
    if (irq >= 0) {
      c.irq_pending.reset(static_cast<size_t>(irq));
      c.cpu.ipsr = static_cast<uint32_t>(irq) + 16;
      if (c.handlers[irq]) c.handlers[irq]();
      c.cpu.ipsr = 0;
      continue;
    }
    // SysTick and PendSV have the lowest priority: any mask holds them off.
    if (k.started && c.cpu.basepri == 0 && c.cycles >= next_tick_cycle()) {
      c.cpu.ipsr = 15;
      if (c.systick_handler) {
        c.systick_handler();
      } else {
        xPortSysTickHandler();
      }
      c.cpu.ipsr = 0;
      if (k.started && c.cycles >= c.limit_cycle) {
        c.stop_reason = rtos_sim::StopReason::TimeLimit;
        stop_run();
      }
      continue;
    }
    break;
  }
  if (c.cpu.switch_requested && c.cpu.basepri == 0 && k.started && k.current) {
    c.cpu.switch_requested = false;
    if (k.suspend_depth == 0) {
      select_and_switch();
    } else {
      k.yield_pending = true;
    }
  }
}

void charge(uint64_t cycles) {
  Core& c = core();
  c.cycles += cycles;
  if (c.mode == rtos_sim::TimeMode::Real) {
    uint64_t w = wall_cycles();
    if (w > c.cycles) c.cycles = w;
  }
}

// Real time: sleep until the wall clock reaches `deadline` (UINT64_MAX:
// for ever) or an outside thread posts, then bring the clock up to the wall.
void wait_in_real_time(uint64_t deadline) {
  Inbox& in = inbox();
  std::unique_lock<std::mutex> lock(in.mutex);
  if (deadline == UINT64_MAX) {
    in.cv.wait(lock, [&] { return in.pending.load(std::memory_order_relaxed); });
  } else {
    uint64_t now = wall_cycles();
    if (deadline > now) {
      auto wait_ns = rtos_sim::ns_from_cycles(deadline - now);
      in.cv.wait_for(lock, std::chrono::nanoseconds(wait_ns),
                     [&] { return in.pending.load(std::memory_order_relaxed); });
    }
  }
  lock.unlock();
  charge(0);
}

// Idle: with nothing else to run, move the clock to the next deadline.
void idle_wait() {
  Core& c = core();
  if (c.cpu.switch_requested || deliverable_irq() >= 0) return;
  if (inbox().pending.load(std::memory_order_relaxed)) return;
  uint64_t deadline = UINT64_MAX;
  // A task readied by an interrupt without a yield request waits for the
  // next tick, which is then the deadline.
  Tcb* top = top_ready();
  if (k.yield_pending || (top && top->priority > tskIDLE_PRIORITY)) deadline = next_tick_cycle();
  if (!k.delayed.empty()) deadline = std::min(deadline, tick_cycle(k.delayed.first()->value));
  if (!c.events.empty()) deadline = std::min(deadline, c.events.begin()->first.first);
  // With a time limit the run ends there; without one, nothing at all left
  // to happen is a stall.
  deadline = std::min(deadline, c.limit_cycle);
  if (c.quiet_steps && k.started) {
    uint64_t tick = next_tick_cycle();
    if (tick < deadline) deadline = std::min(deadline, c.quiet_steps(tick));
  }
  if (deadline <= c.cycles) return;

  if (c.mode == rtos_sim::TimeMode::Virtual) {
    if (deadline == UINT64_MAX) {
      if (!c.external_sources) {
        c.stop_reason = rtos_sim::StopReason::Stalled;
        stop_run();
      }
      Inbox& in = inbox();
      std::unique_lock<std::mutex> lock(in.mutex);
      in.cv.wait(lock, [&] { return in.pending.load(std::memory_order_relaxed); });
      return;
    }
    // Nothing can happen before the deadline: the ticks on the way only count.
    uint64_t target_tick = (deadline - c.tick_base) / rtos_sim::kCyclesPerTick;
    if (k.started && k.suspend_depth == 0 && target_tick > k.ticks + 1) k.ticks = target_tick - 1;
    c.cycles = deadline;
    return;
  }

  wait_in_real_time(deadline);
}

void idle_main(void*) {
  for (;;) {
    sched_point();
    while (!k.terminating.empty()) {
      Tcb* t = static_cast<Tcb*>(k.terminating.first()->owner);
      List::remove(&t->state_item);
      release_fiber(t);
      bool owned_tcb = t->tcb_owned;
      if (t->stack_owned) vPortFree(t->stack_base);
      t->magic = 0;
      if (owned_tcb) vPortFree(t);
    }
    if (k.ready[tskIDLE_PRIORITY].count > 1) {
      yield_current();
      continue;
    }
    idle_wait();
  }
}

}  // namespace

// A kernel call: its cost, then whatever became due.
void sched_point() {
  Core& c = core();
  if (c.in_event) return;  // a hardware model calling in
  uint32_t cost = c.call_cost;
  if (c.call_cost_spread) {
    uint64_t z = (c.call_cost_rng += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    cost += static_cast<uint32_t>((z ^ (z >> 31)) % (uint64_t{c.call_cost_spread} + 1));
  }
  rtos_sim::advance(cost);
}

void reschedule() {
  Tcb* top = top_ready();
  if (top && top != k.current) switch_to(top);
}

void yield_if(bool higher_priority_woken) {
  if (!higher_priority_woken) return;
  if (in_isr() || !scheduler_running()) {
    k.yield_pending = true;  // at portYIELD_FROM_ISR, the next tick or xTaskResumeAll
  } else if (core().cpu.basepri != 0 || core().cpu.primask != 0) {
    core().cpu.switch_requested = true;  // PendSV waits for the mask to drop
  } else {
    select_and_switch();
  }
}

uint64_t core_cycles() { return core().cycles; }
uint32_t caller_basepri() { return core().cpu.basepri; }
size_t task_count_all() { return core().all_tasks.size(); }
Tcb* task_at(size_t index) { return core().all_tasks[index]; }

void yield_current() {
  if (!k.current || !scheduler_running()) return;
  select_and_switch();
}

void stop_run(bool call_stop_hook) {
  Core& c = core();
  if (call_stop_hook && c.stop_hook) {
    c.in_event++;
    c.stop_hook();
    c.in_event--;
  }
  k.started = false;
  Tcb* cur = k.current;
  if (cur) cur->run_counter += static_cast<uint32_t>(c.cycles - c.last_switch);
  c.last_switch = c.cycles;
  if (!cur) fatal("the run stopped before the scheduler started");
  switch_fibers(cur->fiber, &c.main_fiber, false);
  fatal("a stopped run was resumed");
}

// The kernel's state, its timers, the core's registers and the interrupt
// controller as the core's reset leaves them (what reset and reboot share).
void forget_kernel_and_interrupts() {
  Core& c = core();
  timers_reset();
  k.~Kernel();
  new (&k) Kernel();
  c.cpu = Cpu{};
  for (auto& h : c.handlers) h = nullptr;
  c.systick_handler = nullptr;
  std::memset(c.irq_priority, 0, sizeof c.irq_priority);
  c.irq_enabled.reset();
  c.irq_pending.reset();
}

void jump_to_boot() {
  Core& c = core();
  if (!c.boot_jump_set) fatal("the chip reset, but its firmware was not started by rtos_sim::run_firmware, which reboots it");
  std::longjmp(c.boot_jump, 1);
}

void take_pending_reset() {
  Core& c = core();
  c.stop_reason = c.reset_pending;
  c.reset_pending = rtos_sim::StopReason::NotStopped;
  c.cpu.primask = 1;  // nothing more runs on this core
  if (k.started && k.current) stop_run(false);  // to the main fiber, which jumps back
  jump_to_boot();
}

}  // namespace rtos

using namespace rtos;

// ---- the core's registers and interrupt controller -----------------------------------

extern "C" {

uint32_t port_get_basepri(void) { return core().cpu.basepri; }
void port_set_basepri(uint32_t value) {
  core().cpu.basepri = value & 0xFF;
  sched_point();
}
void port_set_systick_handler(PortIrqHandler handler) { core().systick_handler = handler; }

void xPortSysTickHandler(void) {
  if (tick_increment()) core().cpu.switch_requested = true;
}

uint32_t port_get_primask(void) { return core().cpu.primask; }
void port_set_primask(uint32_t value) {
  core().cpu.primask = value & 1;
  sched_point();
}
uint32_t port_get_ipsr(void) { return core().cpu.ipsr; }
int32_t xPortIsInsideInterrupt(void) { return core().cpu.ipsr != 0 ? 1 : 0; }

void port_irq_set_handler(uint32_t irq, PortIrqHandler handler) {
  configASSERT(irq < PORT_IRQ_LINES);
  core().handlers[irq] = handler;
}
void port_irq_set_priority(uint32_t irq, uint8_t priority) {
  configASSERT(irq < PORT_IRQ_LINES);
  core().irq_priority[irq] = priority;
}
uint8_t port_irq_get_priority(uint32_t irq) {
  configASSERT(irq < PORT_IRQ_LINES);
  return core().irq_priority[irq];
}
void port_irq_enable(uint32_t irq) {
  configASSERT(irq < PORT_IRQ_LINES);
  core().irq_enabled.set(irq);
  sched_point();
}
void port_irq_disable(uint32_t irq) {
  configASSERT(irq < PORT_IRQ_LINES);
  core().irq_enabled.reset(irq);
}
int port_irq_is_enabled(uint32_t irq) { return irq < PORT_IRQ_LINES && core().irq_enabled.test(irq); }
void port_irq_set_pending(uint32_t irq) {
  configASSERT(irq < PORT_IRQ_LINES);
  core().irq_pending.set(irq);
  sched_point();  // a no-op when a hardware model raises the line
}
void port_irq_clear_pending(uint32_t irq) {
  configASSERT(irq < PORT_IRQ_LINES);
  core().irq_pending.reset(irq);
}
int port_irq_is_pending(uint32_t irq) { return irq < PORT_IRQ_LINES && core().irq_pending.test(irq); }

uint32_t port_cycle_counter(void) { return static_cast<uint32_t>(port_cycle_counter64()); }
uint64_t port_cycle_counter64(void) {
  // Reading the counter takes time, so a busy-wait on it ends.
  sched_point();
  return core().cycles;
}

void vPortEnterCritical(void) {
  Core& c = core();
  configASSERT(c.cpu.ipsr == 0);  // interrupts use taskENTER_CRITICAL_FROM_ISR
  c.cpu.basepri = configMAX_SYSCALL_INTERRUPT_PRIORITY;
  c.cpu.critical_nesting++;
}

void vPortExitCritical(void) {
  Core& c = core();
  configASSERT(c.cpu.critical_nesting > 0);
  if (--c.cpu.critical_nesting == 0) {
    c.cpu.basepri = 0;
    sched_point();
  }
}

uint32_t ulPortRaiseBASEPRI(void) {
  Core& c = core();
  uint32_t old = c.cpu.basepri;
  c.cpu.basepri = configMAX_SYSCALL_INTERRUPT_PRIORITY;
  return old;
}

void vPortSetBASEPRI(uint32_t value) { port_set_basepri(value); }

void vPortYieldFromISR(void) {
  // PendSV: taken as soon as no mask holds it off.
  Core& c = core();
  c.cpu.switch_requested = true;
  if (c.cpu.ipsr == 0) sched_point();
}

void port_halt(void) { rtos_sim::halt(PORT_HALT_EXIT_STATUS); }

int port_debugger_attached(void) { return 0; }

void port_report_failed_check(const char* condition, const char* file, int line) {
  rtos_sim::HostScope host;  // the host's standard error, whoever failed
  // Ninja names the sources relative to the build directory (build/PRESET),
  // which -ffile-prefix-map leaves as they are: without the leading "../"
  // steps the path is the one in the checkout.
  while (std::strncmp(file, "../", 3) == 0) file += 3;
  std::fprintf(stderr, "vumo-sim: check failed: %s at %s:%d\n", condition, file, line);
  std::fflush(stderr);
}

__attribute__((weak)) void* pvPortMalloc(size_t size) { return std::malloc(size); }
__attribute__((weak)) void vPortFree(void* p) { std::free(p); }

__attribute__((weak)) void vAssertCalled(const char* file, int line) {
  std::fprintf(stderr, "FreeRTOS Assert: %s:%d\n", file, line);
  std::fflush(stderr);
  std::abort();
}

__attribute__((weak)) void vApplicationGetIdleTaskMemory(StaticTask_t** task_buffer, StackType_t** stack_buffer,
                                                          uint32_t* stack_words) {
  *task_buffer = static_cast<StaticTask_t*>(pvPortMalloc(sizeof(StaticTask_t)));
  *stack_words = configMINIMAL_STACK_SIZE;
  *stack_buffer = static_cast<StackType_t*>(pvPortMalloc(configMINIMAL_STACK_SIZE * sizeof(StackType_t)));
}

__attribute__((weak)) void vApplicationGetTimerTaskMemory(StaticTask_t** task_buffer, StackType_t** stack_buffer,
                                                           uint32_t* stack_words) {
  *task_buffer = static_cast<StaticTask_t*>(pvPortMalloc(sizeof(StaticTask_t)));
  *stack_words = configTIMER_TASK_STACK_DEPTH;
  *stack_buffer = static_cast<StackType_t*>(pvPortMalloc(configTIMER_TASK_STACK_DEPTH * sizeof(StackType_t)));
}

void vTaskStartScheduler(void) {
  Core& c = core();
  check_core_thread();
  configASSERT(!k.started);
  create_system_tasks(idle_main);

  c.stop_reason = rtos_sim::StopReason::NotStopped;
  c.tick_base = c.cycles;
  if (c.time_limit && c.limit_cycle == UINT64_MAX) c.limit_cycle = tick_cycle(c.time_limit);
  c.wall_base = std::chrono::steady_clock::now();
  c.wall_base_cycles = c.cycles;
  c.cpu.basepri = 0;
  c.cpu.critical_nesting = 0;
  k.started = true;
  if (c.start_hook) {
    c.in_event++;
    c.start_hook();
    c.in_event--;
  }
  Tcb* first = top_ready();
  c.last_switch = c.cycles;
  if (c.trace) c.trace(c.cycles, nullptr, first->name);
  k.current = first;
  switch_fibers(&c.main_fiber, first->fiber, false);
  // The run has stopped: vTaskEndScheduler, a stall or the time limit; or
  // the chip reset or lost its power, and the firmware's frames below this
  // one are abandoned as the chip abandons them.
  if (c.stop_reason == rtos_sim::StopReason::Reset || c.stop_reason == rtos_sim::StopReason::PowerOff) jump_to_boot();
}

void vTaskEndScheduler(void) {
  configASSERT(core().reset_pending == rtos_sim::StopReason::NotStopped);
  core().stop_reason = rtos_sim::StopReason::Ended;
  stop_run();
}

}  // extern "C"

// ---- simulator controls ---------------------------------------------------------------

namespace rtos_sim {

void set_time_mode(TimeMode mode) {
  Core& c = core();
  c.mode = mode;
  c.wall_base = std::chrono::steady_clock::now();
  c.wall_base_cycles = c.cycles;
}
TimeMode time_mode() { return core().mode; }
uint64_t now_cycles() { return core().cycles; }
uint64_t now_ticks() { return k.ticks; }
void set_time_limit(uint64_t ticks) {
  Core& c = core();
  c.time_limit = ticks;
  c.limit_cycle = ticks == 0 || !k.started ? UINT64_MAX : tick_cycle(ticks);
}
StopReason stop_reason() { return core().stop_reason; }

namespace {

uint64_t add_event(uint64_t at_cycles, EventFn fn, bool chip) {
  Core& c = core();
  uint64_t id = c.next_event_id++;
  c.events.emplace(std::make_pair(at_cycles, id), Core::Event{std::move(fn), chip});
  c.event_time.emplace(id, at_cycles);
  return id;
}

}  // namespace

uint64_t schedule_event(uint64_t at_cycles, EventFn fn) { return add_event(at_cycles, std::move(fn), false); }
uint64_t schedule_chip_event(uint64_t at_cycles, EventFn fn) { return add_event(at_cycles, std::move(fn), true); }

void cancel_event(uint64_t id) {
  Core& c = core();
  auto it = c.event_time.find(id);
  if (it == c.event_time.end()) return;
  c.events.erase(std::make_pair(it->second, id));
  c.event_time.erase(it);
}

void post(EventFn fn) {
  Inbox& in = inbox();
  {
    std::lock_guard<std::mutex> lock(in.mutex);
    in.items.push_back(std::move(fn));
    in.pending.store(true, std::memory_order_relaxed);
  }
  in.cv.notify_one();
}

void set_external_sources(bool present) { core().external_sources = present; }
void set_trace(TraceFn fn) { core().trace = std::move(fn); }
void set_start_hook(HookFn fn) { core().start_hook = std::move(fn); }
void set_stop_hook(HookFn fn) { core().stop_hook = std::move(fn); }
void set_call_cost(uint32_t cycles) {
  core().call_cost = cycles;
  core().call_cost_spread = 0;
}

uint32_t task_stack_peak_bytes(void* task) { return rtos::stack_bytes_used(rtos::tcb(static_cast<TaskHandle_t>(task))); }

void set_call_cost_range(uint32_t min_cycles, uint32_t max_cycles, uint64_t seed) {
  configASSERT(min_cycles <= max_cycles);
  Core& c = core();
  c.call_cost = min_cycles;
  c.call_cost_spread = max_cycles - min_cycles;
  c.call_cost_rng = seed;
}
void consume_cycles(uint64_t cycles) {
  charge(cycles);
  sched_point();
}

void advance(uint64_t cycles) {
  Core& c = core();
  charge(cycles);
  if (c.in_event) return;
  check_core_thread();
  if (!c.events.empty() && c.events.begin()->first.first <= c.cycles) run_due_events();
  if (inbox().pending.load(std::memory_order_relaxed)) drain_inbox();
  service_interrupts();
  if (c.reset_pending != StopReason::NotStopped && g_host_scope_depth == 0) rtos::take_pending_reset();
}

void set_halt_hook(HookFn fn) { core().halt_hook = std::move(fn); }

void halt(int exit_status) {
  core().cpu.primask = 1;
  HostScope host;  // the host's streams, whoever halted
  if (core().halt_hook) core().halt_hook();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(exit_status);
}
void set_quiet_steps(QuietStepsFn fn) { core().quiet_steps = fn; }

void reset() {
  Core& c = core();
  configASSERT(!k.started);
  std::vector<Tcb*, HostAllocator<Tcb*>> tasks = c.all_tasks;
  for (Tcb* t : tasks) {
    release_fiber(t);
    t->magic = 0;
    if (t->stack_owned) vPortFree(t->stack_base);
    if (t->tcb_owned) vPortFree(t);
  }
  forget_kernel_and_interrupts();
  c.cycles = 0;
  c.call_cost = kDefaultCallCost;
  c.call_cost_spread = 0;
  c.tick_base = 0;
  c.last_switch = 0;
  c.time_limit = 0;
  c.limit_cycle = UINT64_MAX;
  c.reset_pending = StopReason::NotStopped;
  c.stop_reason = StopReason::NotStopped;
  c.external_sources = false;
  c.events.clear();
  c.event_time.clear();
  c.trace = nullptr;
  c.start_hook = nullptr;
  c.stop_hook = nullptr;
  c.have_core_thread = false;
  std::lock_guard<std::mutex> lock(inbox().mutex);
  inbox().items.clear();
  inbox().pending.store(false);
}

void request_reset() {
  check_core_thread();
  Core& c = core();
  if (c.reset_pending == StopReason::NotStopped) c.reset_pending = StopReason::Reset;
}

void request_power_off() {
  check_core_thread();
  core().reset_pending = StopReason::PowerOff;  // a power loss overrides a reset under way
}

StopReason run_firmware(int (*entry)()) {
  Core& c = core();
  check_core_thread();
  configASSERT(!k.started && !c.boot_jump_set);
  if (setjmp(c.boot_jump) == 0) {
    c.boot_jump_set = true;
    g_firmware_startup = true;
    entry();  // returns only once the scheduler has stopped for good
  }
  c.boot_jump_set = false;
  g_firmware_startup = false;
  return c.stop_reason;
}

void reboot() {
  Core& c = core();
  configASSERT(!c.boot_jump_set);
  // The tasks, their stacks and every kernel object live in the firmware's
  // memory, which the reset takes with it: only the host's side of each
  // task (its fiber) is given back here, nothing is freed into that memory.
  std::vector<Tcb*, HostAllocator<Tcb*>> tasks = c.all_tasks;
  for (Tcb* t : tasks) release_fiber(t);
  c.all_tasks.clear();
  forget_kernel_and_interrupts();
  for (auto it = c.events.begin(); it != c.events.end();) {
    if (it->second.chip) {
      c.event_time.erase(it->first.second);
      it = c.events.erase(it);
    } else {
      ++it;
    }
  }
  c.in_event = 0;
  g_host_scope_depth = 0;  // a reset taken under a model's HostScope left it raised
  c.stop_reason = StopReason::NotStopped;
  c.reset_pending = StopReason::NotStopped;
}

StopReason run_powered_off() {
  Core& c = core();
  check_core_thread();
  for (;;) {
    if (inbox().pending.load(std::memory_order_relaxed)) drain_inbox();
    run_due_events();
    if (c.reset_pending != StopReason::NotStopped) {
      StopReason r = c.reset_pending;
      c.reset_pending = StopReason::NotStopped;
      if (r == StopReason::Reset) return r;  // power on
      continue;                              // off already
    }
    if (inbox().pending.load(std::memory_order_relaxed)) continue;  // posted by an event just run
    uint64_t deadline = c.events.empty() ? UINT64_MAX : c.events.begin()->first.first;
    if (c.cycles >= c.limit_cycle) c.stop_reason = StopReason::TimeLimit;
    deadline = std::min(deadline, c.limit_cycle);
    if (deadline == UINT64_MAX && c.mode == TimeMode::Virtual && !c.external_sources) {
      c.stop_reason = StopReason::Stalled;
    }
    if (c.stop_reason != StopReason::NotStopped) {
      if (c.stop_hook) {
        c.in_event++;
        c.stop_hook();
        c.in_event--;
      }
      return c.stop_reason;
    }
    if (c.mode == TimeMode::Virtual && deadline != UINT64_MAX) {
      c.cycles = std::max(c.cycles, deadline);
      continue;
    }
    rtos::wait_in_real_time(deadline);
  }
}

bool firmware_context() {
  if (!t_is_core_thread || g_host_scope_depth > 0) return false;
  Core& c = core();
  if (c.in_event) return false;
  if (k.started) return k.current != nullptr;
  return g_firmware_startup;
}

void set_firmware_startup(bool active) {
  t_is_core_thread = true;
  g_firmware_startup = active;
}

HostScope::HostScope() { g_host_scope_depth++; }
HostScope::~HostScope() { g_host_scope_depth--; }

void* host_alloc(size_t size) { return __libc_malloc(size); }
void host_free(void* p) { __libc_free(p); }

}  // namespace rtos_sim
