/*
 * Keeps a table of handlers installed at run time for five interrupts, and routes each hardware
 * vector through a per-slot stub. The stub calls the installed handler with its context and adds
 * the cycles it took to one shared total. quor_hal_interrupt_set_isr_ex installs a handler or,
 * given null, removes one. quor_hal_interrupt_init sets the priorities of the system exceptions
 * and installs the fault handlers.
 */
#include "quor_hal/interrupt.h"

#include "FreeRTOS.h"
#include "chip/core.h"
#include "quor/core/check.h"
#include "quor/core/log.h"
#include "quor_hal/cortex.h"
#include "quor_hal/fault.h"

namespace {

// Indexed by QuorHalInterruptId; each entry is the interrupt number passed to the NVIC calls.
constexpr uint32_t kIrqn[QuorHalInterruptIdMax] = {2, 3, 4, 5, 49};
constexpr uint32_t kSvCallPriority = 0;
// PendSV at 15 sits below every priority a table entry can get (4..13), so context switches wait
// for those handlers; SVC at 0 sits above them all.
constexpr uint32_t kPendSvPriority = 15;

struct Entry {
  QuorHalInterruptISR isr;
  void* context;
};

struct QuorHalInterrupt {
  Entry entries[QuorHalInterruptIdMax];
  uint32_t time_in_isr_total;
};

QuorHalInterrupt quor_hal_interrupt;

// One stub per slot, because a hardware vector takes no argument: the template parameter picks the
// entry to read.
template <QuorHalInterruptId id>
void dispatch() {
  const Entry& e = quor_hal_interrupt.entries[id];
  quor_check(e.isr != nullptr);  // an interrupt nobody installed a handler for
  uint32_t start = quor_hal_cpu_get_cycle_count();
  e.isr(e.context);
  // The unsigned subtraction stays correct across one wrap of the cycle counter; the total itself
  // wraps at 2^32 cycles.
  quor_hal_interrupt.time_in_isr_total += quor_hal_cpu_get_cycle_count() - start;
}

constexpr PortIrqHandler kDispatch[QuorHalInterruptIdMax] = {
    dispatch<QuorHalInterruptIdTimer0>, dispatch<QuorHalInterruptIdTimer1>, dispatch<QuorHalInterruptIdTimer2>,
    dispatch<QuorHalInterruptIdTimer3>, dispatch<QuorHalInterruptIdQEI>,
};

// Accepts -3..3 and the single value 6 (KamiSama); 4, 5 and anything else fail the check.
bool valid_priority(QuorHalInterruptPriority p) {
  return (p >= QuorHalInterruptPriorityLowest && p <= QuorHalInterruptPriorityHighest) ||
         p == QuorHalInterruptPriorityKamiSama;
}

}  // namespace

void quor_hal_interrupt_init() {
  chip_scb_set_priority(ChipExceptionSvCall, kSvCallPriority);
  chip_scb_set_priority(ChipExceptionPendSv, kPendSvPriority);
  quor_hal_fault_install_handlers();
  // Separate fault exceptions, so that each reports its own cause instead
  // of escalating to a hard fault.
  SCB->SHCSR |= SCB_SHCSR_MEMFAULTENA | SCB_SHCSR_BUSFAULTENA | SCB_SHCSR_USGFAULTENA;
  QUOR_LOG_I("QuorHalInterrupt", "Init OK");
}

void quor_hal_interrupt_add_time_in_isr(uint32_t cycles) { quor_hal_interrupt.time_in_isr_total += cycles; }

uint32_t quor_hal_interrupt_irqn(QuorHalInterruptId id) {
  quor_check(id < QuorHalInterruptIdMax);
  return kIrqn[id];
}

uint8_t quor_hal_interrupt_hardware_priority(QuorHalInterruptPriority priority) {
  quor_check(valid_priority(priority));
  // Normal (0) gives 10, Highest (3) gives 7, Lowest (-3) gives 13, and KamiSama (6) gives 4, the
  // strongest of them.
  return static_cast<uint8_t>(10 - priority);
}

void quor_hal_interrupt_set_isr_ex(QuorHalInterruptId id, QuorHalInterruptPriority priority, QuorHalInterruptISR isr,
                                   void* context) {
  quor_check(id < QuorHalInterruptIdMax);
  quor_check(valid_priority(priority));
  uint32_t irqn = kIrqn[id];
  Entry& e = quor_hal_interrupt.entries[id];
  // Null removes the entry: the line is disabled and its pending request dropped before the slot
  // is emptied, so no request still waiting reaches dispatch with an empty entry.
  if (isr == nullptr) {
    chip_nvic_disable(irqn);
    chip_nvic_clear_pending(irqn);
    e = Entry{};
    return;
  }
  // Installing over a live handler fails the check; remove the old one with a null handler first.
  quor_check(e.isr == nullptr);  // one handler at a time
  e.isr = isr;
  e.context = context;
  __atomic_thread_fence(__ATOMIC_SEQ_CST);  // the table entry before the interrupt is enabled
  // A request left pending from before is dropped, so the new handler does not run for an event
  // that predates it.
  chip_nvic_clear_pending(irqn);
  chip_set_irq_handler(irqn, kDispatch[id]);
  chip_nvic_set_priority(irqn, quor_hal_interrupt_hardware_priority(priority));
  chip_nvic_enable(irqn);
}

void quor_hal_interrupt_set_isr(QuorHalInterruptId id, QuorHalInterruptISR isr, void* context) {
  quor_hal_interrupt_set_isr_ex(id, QuorHalInterruptPriorityNormal, isr, context);
}

uint32_t quor_hal_interrupt_get_time_in_isr_total() { return quor_hal_interrupt.time_in_isr_total; }

// Exception numbers, not interrupt numbers: for example TIMER0 is 18 = 16 + 2, where 2 is its
// entry in kIrqn.
const char* quor_hal_interrupt_get_name(uint32_t exception_number) {
  switch (exception_number) {
    case 2: return "NMI";
    case 3: return "HardFault";
    case 4: return "MemMgmt";
    case 5: return "BusFault";
    case 6: return "UsageFault";
    case 11: return "SVC";
    case 12: return "DebugMon";
    case 14: return "PendSV";
    case 15: return "SysTick";
    case 18: return "TIMER0";
    case 19: return "TIMER1";
    case 20: return "TIMER2";
    case 21: return "TIMER3";
    case 49: return "UDMA0";
    case 54: return "USART0";
    case 55: return "UART1";
    case 65: return "QEI";
    case 68: return "EGPIO_PIN_0";
    case 69: return "EGPIO_PIN_1";
    case 70: return "EGPIO_PIN_2";
    case 71: return "EGPIO_PIN_3";
    case 72: return "EGPIO_PIN_4";
    case 73: return "EGPIO_PIN_5";
    case 74: return "EGPIO_PIN_6";
    case 75: return "EGPIO_PIN_7";
    case 85: return "PLL_CLOCK";
    case 90: return "TASS_P2P";
    default: return nullptr;
  }
}
