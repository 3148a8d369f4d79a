// The application core's start-up: the vector table, the reset handler and
// the handler of interrupts nobody installed. The reset handler runs on the
// main stack the vector table names, before anything is initialised.
#include <stdint.h>

#include "board.h"

extern "C" {

extern uint32_t __stack_top[];
extern uint32_t __data_start[], __data_end[], __data_load[];
extern uint32_t __bss_start[], __bss_end[];
extern uint32_t __ram_vectors_start[];
typedef void (*InitFunction)(void);
extern InitFunction __preinit_array_start[], __preinit_array_end[];
extern InitFunction __init_array_start[], __init_array_end[];

int main(void);
void Reset_Handler(void);
void NMI_Handler(void);
void cortex_m4_fault_entry(void);  // HardFault, MemManage, BusFault, UsageFault (fault.cpp)
void SVC_Handler(void);            // the kernel's port
void PendSV_Handler(void);
void SysTick_Handler(void);
void cortex_m4_unexpected_interrupt(void);

}  // extern "C"

namespace {

constexpr uint32_t kVectorCount = 16 + 128;
constexpr uint32_t kScbVtor = 0xE000ED08u;
constexpr uint32_t kScbCcr = 0xE000ED14u;
constexpr uint32_t kScbShcsr = 0xE000ED24u;
constexpr uint32_t kScbCpacr = 0xE000ED88u;
constexpr uint32_t kCcrDivByZeroTrap = 1u << 4;
constexpr uint32_t kShcsrFaultsEnabled = (1u << 16) | (1u << 17) | (1u << 18);  // MemManage, BusFault, UsageFault
constexpr uint32_t kCpacrCp10Cp11Full = 0xFu << 20;

inline volatile uint32_t& reg32(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }

using Vector = void (*)(void);

}  // namespace

// The table the core reads at reset: the main stack's top, then the handlers.
// The interrupt lines' entries stay empty here: the RAM copy starts them at
// the unexpected-interrupt handler, and the firmware installs its own there
// (port_irq_set_handler).
extern "C" __attribute__((section(".isr_vector"), used)) const Vector g_vector_table[kVectorCount] = {
    reinterpret_cast<Vector>(__stack_top),
    Reset_Handler,
    NMI_Handler,
    cortex_m4_fault_entry,  // HardFault
    cortex_m4_fault_entry,  // MemManage
    cortex_m4_fault_entry,  // BusFault
    cortex_m4_fault_entry,  // UsageFault
    nullptr, nullptr, nullptr, nullptr,
    SVC_Handler,
    cortex_m4_unexpected_interrupt,  // DebugMonitor
    nullptr,
    PendSV_Handler,
    SysTick_Handler,
};

extern "C" {

// The tick, unless the firmware installs its own handler (which passes the
// tick on to the kernel the same way).
__attribute__((weak)) void SysTick_Handler(void) {
  void xPortSysTickHandler(void);
  xPortSysTickHandler();
}

__attribute__((weak)) void NMI_Handler(void) { cortex_m4_crash_report("NMI", nullptr, 0); }

void cortex_m4_unexpected_interrupt(void) {
  cortex_m4_crash_report("interrupt without a handler (see IPSR)", nullptr, 0);
}

void Reset_Handler(void) {
  // The FPU first: code the compiler generates may use it anywhere.
  reg32(kScbCpacr) = reg32(kScbCpacr) | kCpacrCp10Cp11Full;
  __asm volatile("dsb\n isb" ::: "memory");
  for (uint32_t *from = __data_load, *to = __data_start; to < __data_end;) *to++ = *from++;
  for (uint32_t* p = __bss_start; p < __bss_end; p++) *p = 0;
  // Handlers are installed at run time: the vector table moves to RAM.
  const uint32_t* flash_vectors = reinterpret_cast<const uint32_t*>(g_vector_table);
  for (uint32_t i = 0; i < kVectorCount; i++) {
    __ram_vectors_start[i] =
        flash_vectors[i] != 0 ? flash_vectors[i] : reinterpret_cast<uint32_t>(&cortex_m4_unexpected_interrupt);
  }
  reg32(kScbVtor) = reinterpret_cast<uint32_t>(__ram_vectors_start);
  // Faults get their own reports instead of all ending as HardFault; a
  // division by zero is a fault, not a silent 0.
  reg32(kScbShcsr) = reg32(kScbShcsr) | kShcsrFaultsEnabled;
  reg32(kScbCcr) = reg32(kScbCcr) | kCcrDivByZeroTrap;
  __asm volatile("dsb\n isb" ::: "memory");
  for (InitFunction* f = __preinit_array_start; f < __preinit_array_end; f++) (*f)();
  for (InitFunction* f = __init_array_start; f < __init_array_end; f++) (*f)();
  main();
  cortex_m4_crash_report("main returned", nullptr, 0);
}

}  // extern "C"
