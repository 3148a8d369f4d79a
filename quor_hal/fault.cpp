/*
 * Installs handlers for the NMI, hard fault, MemManage, bus fault, usage fault and debug monitor
 * exceptions. The bus and usage fault handlers print, in red through the log, each cause bit set
 * in SCB->CFSR before stopping in quor_crash. The MemManage, NMI and hard fault handlers stop at
 * once with a short text, and the debug monitor handler returns without doing anything.
 */
#include "quor_hal/fault.h"

#include "chip/core.h"
#include "quor/core/check.h"
#include "quor/core/log.h"

namespace {

// The lowest megabyte is kept unmapped so that a null pointer's access
// faults there.
constexpr uint32_t kNullRegionEnd = 0x100000;

// Terminal escape codes: RED turns the following output red, RESET restores the default.
#define RED "\033[0;31m"
#define RESET "\033[0m"

void nmi_handler() { quor_crash("NMIHandler"); }

void hard_fault_handler() { quor_crash("HardFault"); }

void mem_manage_handler() {
  uint32_t cfsr = SCB->CFSR;
  // MMFAR holds a usable address only when MMARVALID is set; an access at 0x14 through a null
  // structure pointer, for instance, lies below kNullRegionEnd and is reported as a null
  // dereference.
  if (cfsr & SCB_CFSR_MMARVALID) {
    uint32_t address = SCB->MMFAR;
    if (address < kNullRegionEnd) quor_crash("NULL pointer dereference");
    quor_crash("MPU fault, possibly stack overflow");
  }
  if (cfsr & SCB_CFSR_MSTKERR) quor_crash("MemManage fault, possibly stack overflow");
  quor_crash("MemManage");
}

struct Cause {
  uint32_t bit;
  const char* text;
};

// Prints the text of every table entry whose bit is set, in table order, so one fault can list
// several causes.
void print_causes(uint32_t cfsr, const Cause* causes, size_t count) {
  for (size_t i = 0; i < count; i++) {
    if (cfsr & causes[i].bit) quor_log_puts(causes[i].text);
  }
}

void bus_fault_handler() {
  static const Cause kCauses[] = {
      {SCB_CFSR_LSPERR, " - lazy stacking for exception entry\r\n"},
      {SCB_CFSR_STKERR, " - stacking for exception entry\r\n"},
      {SCB_CFSR_UNSTKERR, " - unstacking for exception return\r\n"},
      {SCB_CFSR_IMPRECISERR, " - imprecise data access\r\n"},
      {SCB_CFSR_PRECISERR, " - precise data access\r\n"},
      {SCB_CFSR_IBUSERR, " - instruction\r\n"},
  };
  uint32_t cfsr = SCB->CFSR;
  quor_log_puts("\r\n" RED "Bus fault:\r\n");
  print_causes(cfsr, kCauses, sizeof kCauses / sizeof kCauses[0]);
  if (cfsr & SCB_CFSR_BFARVALID) {
    uint32_t address = SCB->BFAR;
    quor_log_puts(" -- at 0x");
    quor_log_puthex32(address);
    quor_log_puts("\r\n");
    // Here only an address of exactly 0 gets the null note, unlike the 1 MB range the MemManage
    // handler uses.
    if (address == 0) quor_log_puts(" -- NULL pointer dereference");
  }
  quor_log_puts(RESET "\r\n");
  quor_crash("BusFault");
}

void usage_fault_handler() {
  static const Cause kCauses[] = {
      {SCB_CFSR_DIVBYZERO, " - division by zero\r\n"},  {SCB_CFSR_UNALIGNED, " - unaligned access\r\n"},
      {SCB_CFSR_NOCP, " - no coprocessor\r\n"},          {SCB_CFSR_INVPC, " - invalid PC\r\n"},
      {SCB_CFSR_INVSTATE, " - invalid state\r\n"},       {SCB_CFSR_UNDEFINSTR, " - undefined instruction\r\n"},
  };
  quor_log_puts("\r\n" RED "Usage fault\r\n");
  print_causes(SCB->CFSR, kCauses, sizeof kCauses / sizeof kCauses[0]);
  quor_log_puts("possible stack overflow\r\n");
  quor_log_puts(RESET);
  quor_crash("UsageFault");
}

void debug_monitor_handler() {}

}  // namespace

void quor_hal_fault_install_handlers() {
  chip_set_exception_handler(ChipExceptionNmi, nmi_handler);
  chip_set_exception_handler(ChipExceptionHardFault, hard_fault_handler);
  chip_set_exception_handler(ChipExceptionMemManage, mem_manage_handler);
  chip_set_exception_handler(ChipExceptionBusFault, bus_fault_handler);
  chip_set_exception_handler(ChipExceptionUsageFault, usage_fault_handler);
  chip_set_exception_handler(ChipExceptionDebugMonitor, debug_monitor_handler);
}
