// The kernel's port to the application core itself, a Cortex-M4F (ARMv7-M
// with the single-precision FPU).
//
// - Tasks run in thread mode on their own stack (PSP); interrupts and this
//   port's exception handlers on the main stack (MSP).
// - A context switch is PendSV, the lowest priority: it saves r4-r11 and the
//   EXC_RETURN value on the task's stack, and s16-s31 only when the task has
//   an FPU context (EXC_RETURN bit 4 clear). Touching s16-s31 also makes the
//   core write the lazily reserved s0-s15/FPSCR (LSPACT), so a task that
//   never uses the FPU costs nothing and one that does keeps its registers.
// - The tick is SysTick at configTICK_RATE_HZ from the core clock, lowest
//   priority.
// - A kernel call masks, through BASEPRI, every interrupt of priority value
//   configMAX_SYSCALL_INTERRUPT_PRIORITY or more (those may call the kernel's
//   ...FromISR functions); more urgent interrupts are never held off and must
//   not call the kernel (checked).
// - The first task is started by SVC, with the main stack reset to the top.
// - Task control blocks and stacks are the caller's memory (static or from
//   pvPortMalloc), as on the simulator; the lowest words of each stack are
//   checked at every switch.
#include <stdlib.h>

#include <cstring>

#include "kernel.h"
#include "rtos_port.h"

#if !defined(__ARM_ARCH_7EM__) || !defined(__ARM_FP)
#error "port_cortex_m4.cpp is the port to a Cortex-M4F: build it with -mcpu=cortex-m4 -mfloat-abi=hard"
#endif

static_assert(configMAX_SYSCALL_INTERRUPT_PRIORITY != 0, "BASEPRI 0 masks nothing: the kernel's priority must be non-zero");
static_assert(configPRIO_BITS >= 3 && configPRIO_BITS <= 8, "an ARMv7-M core implements 3 to 8 priority bits");
static_assert((configMAX_SYSCALL_INTERRUPT_PRIORITY & ((1u << (8 - configPRIO_BITS)) - 1)) == 0,
              "configMAX_SYSCALL_INTERRUPT_PRIORITY uses bits the interrupt controller does not implement: "
              "shift it into the top configPRIO_BITS bits");
static_assert(configMAX_SYSCALL_INTERRUPT_PRIORITY <= 0xFF, "priorities are 8-bit");
static_assert(configCPU_CLOCK_HZ / configTICK_RATE_HZ - 1 <= 0x00FFFFFFu, "SysTick's reload value has 24 bits");

// A task's stack overflowed (seen at a switch): the board reports it and
// stops; it must not return (platform/cortex_m4/fault.cpp).
extern "C" void vApplicationStackOverflowHook(TaskHandle_t task, char* name);

namespace {

// ---- the core's system registers (ARMv7-M system control space) -------------------

inline volatile uint32_t& reg32(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }
inline volatile uint32_t* reg32_array(uint32_t address) { return reinterpret_cast<volatile uint32_t*>(address); }
inline volatile uint8_t* reg8_array(uint32_t address) { return reinterpret_cast<volatile uint8_t*>(address); }
constexpr uint32_t kNvicIser = 0xE000E100u;  // set-enable, one bit per interrupt
constexpr uint32_t kNvicIcer = 0xE000E180u;  // clear-enable
constexpr uint32_t kNvicIspr = 0xE000E200u;  // set-pending
constexpr uint32_t kNvicIcpr = 0xE000E280u;  // clear-pending
constexpr uint32_t kNvicIpr = 0xE000E400u;   // priorities, one byte per interrupt
constexpr uint32_t kIcsr = 0xE000ED04u;
constexpr uint32_t kVtor = 0xE000ED08u;
constexpr uint32_t kShpr3 = 0xE000ED20u;  // priorities of PendSV (bits 16..23) and SysTick (24..31)
constexpr uint32_t kFpccr = 0xE000EF34u;
constexpr uint32_t kSysTickCtrl = 0xE000E010u;
constexpr uint32_t kSysTickLoad = 0xE000E014u;
constexpr uint32_t kSysTickVal = 0xE000E018u;
constexpr uint32_t kDhcsr = 0xE000EDF0u;
constexpr uint32_t kDemcr = 0xE000EDFCu;
constexpr uint32_t kDwtCtrl = 0xE0001000u;
constexpr uint32_t kDwtCyccnt = 0xE0001004u;

constexpr uint32_t kIcsrPendSvSet = 1u << 28;
constexpr uint32_t kFpccrAspen = 1u << 31;  // FP context saved automatically on exception entry
constexpr uint32_t kFpccrLspen = 1u << 30;  // ... lazily: only space is reserved until the handler uses the FPU
constexpr uint32_t kSysTickEnable = 1u << 0, kSysTickInterrupt = 1u << 1, kSysTickCoreClock = 1u << 2;
constexpr uint32_t kExcReturnThreadPspNoFp = 0xFFFFFFFDu;
constexpr uint32_t kInitialXpsr = 1u << 24;  // Thumb state
constexpr uint32_t kLowestPriority = 0xFFu;
constexpr uint32_t kVectorsBeforeIrqs = 16;
constexpr uint32_t kSysTickVector = 15;
constexpr uint32_t kMaxTasks = 48;        // tasks alive at once (uxTaskGetSystemState's registry)
constexpr uint32_t kGuardWords = 8;       // lowest words of every stack: never touched by a healthy task
constexpr uint32_t kStackFillWord = 0xA5A5A5A5u;
static_assert(uint8_t(kStackFillWord) == rtos::kStackFill, "stack fill value");

inline uint32_t read_basepri() {
  uint32_t v;
  __asm volatile("mrs %0, basepri" : "=r"(v));
  return v;
}
inline void write_basepri(uint32_t v) { __asm volatile("msr basepri, %0\n dsb\n isb" ::"r"(v) : "memory"); }
// Raises the mask to the kernel's level, never lowers it; returns the old mask.
inline uint32_t raise_basepri() {
  uint32_t old = read_basepri();
  __asm volatile("msr basepri_max, %0\n dsb\n isb" ::"r"(configMAX_SYSCALL_INTERRUPT_PRIORITY) : "memory");
  return old;
}
inline uint32_t read_ipsr() {
  uint32_t v;
  __asm volatile("mrs %0, ipsr" : "=r"(v));
  return v & 0x1FFu;
}
inline void pend_switch() {
  reg32(kIcsr) = kIcsrPendSvSet;
  __asm volatile("dsb\n isb" ::: "memory");
}

// The kernel's lock, as the running code holds it: how deep, and the mask
// the outermost kernel call found.
uint32_t g_lock_depth = 0;
uint32_t g_caller_basepri = 0;
// taskENTER_CRITICAL's nesting in the running task (0 whenever tasks switch).
UBaseType_t g_critical_nesting = 0;

rtos::Tcb* g_tasks[kMaxTasks];
uint32_t g_task_count = 0;
uint64_t g_last_switch_cycles = 0;
uint32_t g_cycles_high = 0;  // the cycle counter's wraps
uint32_t g_cycles_last = 0;

// The saved stack pointer of a task that is not running.
uint32_t* saved_sp(const rtos::Tcb* t) { return reinterpret_cast<uint32_t*>(t->fiber); }
void set_saved_sp(rtos::Tcb* t, uint32_t* sp) { t->fiber = reinterpret_cast<rtos::Fiber*>(sp); }

void check_interrupt_may_call_kernel() {
  uint32_t exception = read_ipsr();
  if (exception < kVectorsBeforeIrqs) return;  // thread mode, or the port's own handlers
  // An interrupt more urgent than the kernel's level is never masked by a
  // kernel call, so it must not make one: its priority is set wrong.
  configASSERT(reg8_array(kNvicIpr)[exception - kVectorsBeforeIrqs] >= configMAX_SYSCALL_INTERRUPT_PRIORITY);
}

[[noreturn]] void task_returned() {
  // A task function must never return; the kernel would have nothing to run.
  vAssertCalled(__FILE__, __LINE__);
  for (;;) vTaskDelete(nullptr);
}

void task_start(rtos::Tcb* self) {
  self->code(self->parameters);
  task_returned();
}

bool stack_overflowed(const rtos::Tcb* t, const uint32_t* sp) {
  if (sp < t->stack_base + kGuardWords) return true;
  for (uint32_t i = 0; i < kGuardWords; i++) {
    if (t->stack_base[i] != kStackFillWord) return true;
  }
  return false;
}

// PendSV's choice (next_to_run); a switch asked for is a switch done.
rtos::Tcb* choose_next() {
  using namespace rtos;
  k.yield_pending = false;
  Tcb* top = next_to_run();
  return top ? top : k.current;
}

void idle_main(void*) {
  using namespace rtos;
  for (;;) {
    // Tasks that deleted themselves: their stacks are free only now.
    for (;;) {
      Tcb* t;
      {
        KernelLock lock;
        ListItem* item = k.terminating.first();
        if (!item) break;
        t = static_cast<Tcb*>(item->owner);
        List::remove(&t->state_item);
        release_fiber(t);
        t->magic = 0;
      }
      if (t->stack_owned) vPortFree(t->stack_base);
      if (t->tcb_owned) vPortFree(t);
    }
    if (k.ready[tskIDLE_PRIORITY].count > 1) {
      taskYIELD();
      continue;
    }
    // Nothing to do until the next interrupt (the tick at the latest).
    __asm volatile("dsb\n wfi\n isb" ::: "memory");
  }
}

}  // namespace

namespace rtos {

Kernel k;

KernelLock::KernelLock() : saved_basepri_(raise_basepri()) {
  if (g_lock_depth++ == 0) {
    g_caller_basepri = saved_basepri_;
    check_interrupt_may_call_kernel();
  }
}

KernelLock::~KernelLock() {
  g_lock_depth--;
  write_basepri(saved_basepri_);
}

uint32_t caller_basepri() { return g_lock_depth ? g_caller_basepri : read_basepri(); }

bool in_isr() { return read_ipsr() != 0; }

bool scheduler_running() { return k.started && k.suspend_depth == 0; }

// The running task blocked, suspended or deleted itself (or a task of
// higher priority is ready): let PendSV switch, with the kernel's lock let
// go for as long as the task is switched out.
void reschedule() {
  if (!k.started) return;
  pend_switch();
  uint32_t depth = g_lock_depth;
  uint32_t caller = g_caller_basepri;
  uint32_t held = read_basepri();
  g_lock_depth = 0;
  write_basepri(0);  // PendSV is taken here; this task goes on here once chosen again
  write_basepri(held);
  g_lock_depth = depth;
  g_caller_basepri = caller;
}

void select_and_switch() {
  if (in_isr()) {
    k.yield_pending = true;
    return;
  }
  pend_switch();  // taken as soon as no mask holds it off
}

void yield_current() {
  if (!k.current || !scheduler_running()) return;
  pend_switch();
}

void yield_if(bool higher_priority_woken) {
  if (!higher_priority_woken) return;
  if (in_isr() || !scheduler_running()) {
    k.yield_pending = true;  // at portYIELD_FROM_ISR, the next tick or xTaskResumeAll
    return;
  }
  pend_switch();  // when the kernel call or the critical section ends
}

uint64_t core_cycles() { return port_cycle_counter64(); }

size_t task_count_all() { return g_task_count; }
Tcb* task_at(size_t index) { return g_tasks[index]; }

Fiber* create_fiber(Tcb* task) {
  configASSERT(g_task_count < kMaxTasks);
  g_tasks[g_task_count++] = task;
  // The first switch to the task "returns" from PendSV into task_start(task)
  // in thread mode on the task's stack: a hardware exception frame, and
  // below it what PendSV restores itself.
  auto top = reinterpret_cast<uintptr_t>(task->stack_base + task->stack_words) & ~uintptr_t{7};
  auto* sp = reinterpret_cast<uint32_t*>(top);
  *--sp = kInitialXpsr;
  *--sp = reinterpret_cast<uint32_t>(&task_start) & ~1u;  // pc
  *--sp = reinterpret_cast<uint32_t>(&task_returned);     // lr
  for (int r = 0; r < 4; r++) *--sp = 0;                 // r12, r3, r2, r1
  *--sp = reinterpret_cast<uint32_t>(task);               // r0: task_start's argument
  *--sp = kExcReturnThreadPspNoFp;                        // lr as PendSV returns
  for (int r = 0; r < 8; r++) *--sp = 0;                 // r11..r4
  configASSERT(!stack_overflowed(task, sp));              // the stack is too small for its first frame
  set_saved_sp(task, sp);
  return task->fiber;
}

void release_fiber(Tcb* task) {
  task->fiber = nullptr;
  for (uint32_t i = 0; i < g_task_count; i++) {
    if (g_tasks[i] == task) {
      // The rest move down: the registry keeps the order of creation.
      for (uint32_t j = i; j + 1 < g_task_count; j++) g_tasks[j] = g_tasks[j + 1];
      g_task_count--;
      break;
    }
  }
}

uint32_t stack_bytes_used(const Tcb* task) {
  // The stack grows down: bytes still holding the fill value at the low end
  // were never touched.
  const uint8_t* lo = reinterpret_cast<const uint8_t*>(task->stack_base);
  uint32_t size = task->stack_words * sizeof(StackType_t);
  uint32_t untouched = 0;
  while (untouched < size && lo[untouched] == kStackFill) untouched++;
  return size - untouched;
}

}  // namespace rtos

using namespace rtos;

// ---- the switch itself -----------------------------------------------------------------

// PendSV's choice, on the main stack with the kernel's lock held: stores the
// outgoing task's stack pointer and returns the incoming one's.
extern "C" uint32_t* port_switch_context(uint32_t* sp) {
  Tcb* cur = k.current;
  set_saved_sp(cur, sp);
  if (cur->state != TaskState::Deleted && stack_overflowed(cur, sp)) {
    vApplicationStackOverflowHook(reinterpret_cast<TaskHandle_t>(cur), cur->name);
  }
  uint64_t now = core_cycles();
  cur->run_counter += static_cast<uint32_t>(now - g_last_switch_cycles);
  g_last_switch_cycles = now;
  k.current = choose_next();
  return saved_sp(k.current);
}

// SVC's part in starting the first task: its saved stack pointer.
extern "C" uint32_t* port_first_task_sp() { return saved_sp(k.current); }

#define PORT_STR2(x) #x
#define PORT_STR(x) PORT_STR2(x)

extern "C" __attribute__((naked)) void PendSV_Handler(void) {
  __asm volatile(
      "  mrs r0, psp\n"
      "  isb\n"
      "  tst lr, #0x10\n"           // bit 4 clear: the task has an FPU context
      "  it eq\n"
      "  vstmdbeq r0!, {s16-s31}\n"  // (and the core stacks s0-s15 it reserved)
      "  stmdb r0!, {r4-r11, lr}\n"
      "  mov r1, #" PORT_STR(configMAX_SYSCALL_INTERRUPT_PRIORITY) "\n"
      "  msr basepri, r1\n"
      "  dsb\n"
      "  isb\n"
      "  bl port_switch_context\n"
      "  mov r1, #0\n"
      "  msr basepri, r1\n"
      "  ldmia r0!, {r4-r11, lr}\n"
      "  tst lr, #0x10\n"
      "  it eq\n"
      "  vldmiaeq r0!, {s16-s31}\n"
      "  msr psp, r0\n"
      "  isb\n"
      "  bx lr\n");
}

extern "C" __attribute__((naked)) void SVC_Handler(void) {
  __asm volatile(
      "  bl port_first_task_sp\n"
      "  ldmia r0!, {r4-r11, lr}\n"
      "  msr psp, r0\n"
      "  isb\n"
      "  mov r1, #0\n"
      "  msr basepri, r1\n"
      "  bx lr\n");
}

extern "C" {

// ---- the core's registers and interrupt controller -------------------------------------

uint32_t port_get_basepri(void) { return read_basepri(); }
void port_set_basepri(uint32_t value) { write_basepri(value & 0xFFu); }
uint32_t port_get_primask(void) {
  uint32_t v;
  __asm volatile("mrs %0, primask" : "=r"(v));
  return v & 1u;
}
void port_set_primask(uint32_t value) {
  if (value & 1u) {
    __asm volatile("cpsid i" ::: "memory");
  } else {
    __asm volatile("cpsie i\n isb" ::: "memory");
  }
}
uint32_t port_get_ipsr(void) { return read_ipsr(); }
int32_t xPortIsInsideInterrupt(void) { return read_ipsr() != 0 ? 1 : 0; }

// Handlers go into the vector table in RAM that VTOR points at (the
// start-up code copies it there).
void port_irq_set_handler(uint32_t irq, PortIrqHandler handler) {
  configASSERT(irq < PORT_IRQ_LINES);
  reinterpret_cast<PortIrqHandler*>(reg32(kVtor))[kVectorsBeforeIrqs + irq] = handler;
  __asm volatile("dsb\n isb" ::: "memory");
}
void port_irq_set_priority(uint32_t irq, uint8_t priority) {
  configASSERT(irq < PORT_IRQ_LINES);
  reg8_array(kNvicIpr)[irq] = priority;
}
uint8_t port_irq_get_priority(uint32_t irq) {
  configASSERT(irq < PORT_IRQ_LINES);
  return reg8_array(kNvicIpr)[irq];
}
void port_irq_enable(uint32_t irq) {
  configASSERT(irq < PORT_IRQ_LINES);
  reg32_array(kNvicIser)[irq >> 5] = 1u << (irq & 31u);
}
void port_irq_disable(uint32_t irq) {
  configASSERT(irq < PORT_IRQ_LINES);
  reg32_array(kNvicIcer)[irq >> 5] = 1u << (irq & 31u);
  __asm volatile("dsb\n isb" ::: "memory");
}
int port_irq_is_enabled(uint32_t irq) { return irq < PORT_IRQ_LINES && ((reg32_array(kNvicIser)[irq >> 5] >> (irq & 31u)) & 1u); }
void port_irq_set_pending(uint32_t irq) {
  configASSERT(irq < PORT_IRQ_LINES);
  reg32_array(kNvicIspr)[irq >> 5] = 1u << (irq & 31u);
}
void port_irq_clear_pending(uint32_t irq) {
  configASSERT(irq < PORT_IRQ_LINES);
  reg32_array(kNvicIcpr)[irq >> 5] = 1u << (irq & 31u);
}
int port_irq_is_pending(uint32_t irq) { return irq < PORT_IRQ_LINES && ((reg32_array(kNvicIspr)[irq >> 5] >> (irq & 31u)) & 1u); }

void port_set_systick_handler(PortIrqHandler handler) {
  reinterpret_cast<PortIrqHandler*>(reg32(kVtor))[kSysTickVector] = handler;
  __asm volatile("dsb\n isb" ::: "memory");
}

void xPortSysTickHandler(void) {
  KernelLock lock;
  if (tick_increment()) pend_switch();
}

// The trace unit's cycle counter, widened to 64 bits by counting its wraps
// (a caller must look at least every 23 s at 180 MHz; the tick does).
uint32_t port_cycle_counter(void) {
  if (!(reg32(kDwtCtrl) & 1u)) {
    reg32(kDemcr) = reg32(kDemcr) | (1u << 24);  // TRCENA: the trace blocks are on
    reg32(kDwtCtrl) = reg32(kDwtCtrl) | 1u;      // CYCCNTENA
  }
  return reg32(kDwtCyccnt);
}
uint64_t port_cycle_counter64(void) {
  uint32_t mask = port_get_primask();
  __asm volatile("cpsid i" ::: "memory");
  uint32_t now = port_cycle_counter();
  if (now < g_cycles_last) g_cycles_high++;
  g_cycles_last = now;
  uint64_t wide = (uint64_t{g_cycles_high} << 32) | now;
  port_set_primask(mask);
  return wide;
}

void vPortEnterCritical(void) {
  configASSERT(read_ipsr() == 0);  // interrupts use taskENTER_CRITICAL_FROM_ISR
  raise_basepri();
  g_critical_nesting++;
}

void vPortExitCritical(void) {
  configASSERT(g_critical_nesting > 0);
  if (--g_critical_nesting == 0) write_basepri(0);
}

uint32_t ulPortRaiseBASEPRI(void) { return raise_basepri(); }
void vPortSetBASEPRI(uint32_t value) { write_basepri(value); }

void vPortYieldFromISR(void) { pend_switch(); }

int port_debugger_attached(void) { return (reg32(kDhcsr) & 1u) ? 1 : 0; }

// The board decides how the core stops (the emulator's test image ends the
// emulation instead); by default it sleeps for good with interrupts off.
__attribute__((weak, noreturn)) void port_halt(void) {
  __asm volatile("cpsid i" ::: "memory");
  for (;;) __asm volatile("wfi");
}

// No one watches a failed check's text on the chip; a board may print it.
__attribute__((weak)) void port_report_failed_check(const char* condition, const char* file, int line) {
  (void)condition;
  (void)file;
  (void)line;
}

// The runtime gives the kernel its heap (lib/quor/core/kernel_hooks.cpp);
// without it, the C library's.
__attribute__((weak)) void* pvPortMalloc(size_t size) { return malloc(size); }
__attribute__((weak)) void vPortFree(void* p) { free(p); }

__attribute__((weak)) void vApplicationGetIdleTaskMemory(StaticTask_t** task_buffer, StackType_t** stack_buffer,
                                                          uint32_t* stack_words) {
  static StaticTask_t tcb;
  static StackType_t stack[configMINIMAL_STACK_SIZE];
  *task_buffer = &tcb;
  *stack_buffer = stack;
  *stack_words = configMINIMAL_STACK_SIZE;
}

__attribute__((weak)) void vApplicationGetTimerTaskMemory(StaticTask_t** task_buffer, StackType_t** stack_buffer,
                                                           uint32_t* stack_words) {
  static StaticTask_t tcb;
  static StackType_t stack[configTIMER_TASK_STACK_DEPTH];
  *task_buffer = &tcb;
  *stack_buffer = stack;
  *stack_words = configTIMER_TASK_STACK_DEPTH;
}

void vTaskStartScheduler(void) {
  configASSERT(!k.started && read_ipsr() == 0);
  create_system_tasks(idle_main);

  __asm volatile("cpsid i" ::: "memory");
  // PendSV and SysTick at the lowest priority: a switch never preempts an
  // interrupt handler, and the tick never delays one.
  reg32(kShpr3) = reg32(kShpr3) | (kLowestPriority << 16) | (kLowestPriority << 24);
  // Unless the board already runs the tick (its clock set-up does), one
  // tick every 1/configTICK_RATE_HZ s from the core clock.
  if (!(reg32(kSysTickCtrl) & kSysTickEnable)) {
    reg32(kSysTickCtrl) = 0;
    reg32(kSysTickLoad) = configCPU_CLOCK_HZ / configTICK_RATE_HZ - 1;
    reg32(kSysTickVal) = 0;
    reg32(kSysTickCtrl) = kSysTickCoreClock | kSysTickInterrupt | kSysTickEnable;
  }
  // Lazy FPU context saving (the reset value; stated, since the switch relies on it).
  reg32(kFpccr) = reg32(kFpccr) | kFpccrAspen | kFpccrLspen;
  g_critical_nesting = 0;
  g_lock_depth = 0;
  k.started = true;
  k.current = top_ready();
  g_last_switch_cycles = core_cycles();
  // The main stack starts over for the interrupts (start-up's frames are
  // done with), CONTROL goes back to MSP without an FPU context, and SVC
  // jumps into the first task.
  uint32_t initial_msp = reinterpret_cast<const uint32_t*>(reg32(kVtor))[0];
  __asm volatile(
      "  msr msp, %0\n"
      "  mov r0, #0\n"
      "  msr control, r0\n"
      "  isb\n"
      "  cpsie i\n"
      "  cpsie f\n"
      "  dsb\n"
      "  isb\n"
      "  svc 0\n"
      "  nop\n" ::"r"(initial_msp)
      : "r0", "memory");
  for (;;) {
  }  // never reached: the first task runs
}

void vTaskEndScheduler(void) {
  // The chip has nothing to return to.
  port_halt();
}

}  // extern "C"
