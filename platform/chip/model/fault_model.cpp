/*
 * Turns host fault signals raised on the core thread into the simulated chip's fault exceptions.
 * install_fault_signals maps an alternate signal stack once and routes SIGSEGV, SIGBUS, SIGFPE and
 * SIGILL to on_fault_signal. That handler gets three things from classify: the exception, its CFSR
 * bits and its SHCSR enable bit. classify also latches the faulting address into MMFAR or BFAR.
 * The handler ORs the bits into chip_sim_scb, escalates to a hard fault when the enable bit is
 * clear, and calls the firmware's handler for the result.
 */
#include "model/fault_model.h"

#include <signal.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "chip/core.h"
#include "model/core_model.h"

namespace chip_sim {
namespace {

constexpr uintptr_t kNullRegionEnd = 0x100000;
constexpr size_t kSignalStackSize = 256 * 1024;  // the crash path runs on it

bool g_installed = false;

struct Fault {
  uint32_t exception;
  uint32_t cfsr;
  uint32_t enable;  // SHCSR bit that lets it through as itself
};

Fault classify(int sig, const siginfo_t* info) {
  auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  switch (sig) {
    case SIGSEGV:
      if (address < kNullRegionEnd || info->si_code == SEGV_ACCERR) {
        chip_sim_scb.MMFAR.latch = static_cast<uint32_t>(address);
        return {ChipExceptionMemManage, SCB_CFSR_DACCVIOL | SCB_CFSR_MMARVALID, SCB_SHCSR_MEMFAULTENA};
      }
      // A SIGSEGV above the null region that is not SEGV_ACCERR, an access to an unmapped page, is
      // reported as a bus fault.
      [[fallthrough]];
    case SIGBUS:
      chip_sim_scb.BFAR.latch = static_cast<uint32_t>(address);
      return {ChipExceptionBusFault, SCB_CFSR_PRECISERR | SCB_CFSR_BFARVALID, SCB_SHCSR_BUSFAULTENA};
    case SIGFPE:
      return {ChipExceptionUsageFault, SCB_CFSR_DIVBYZERO, SCB_SHCSR_USGFAULTENA};
    default:
      return {ChipExceptionUsageFault, SCB_CFSR_UNDEFINSTR, SCB_SHCSR_USGFAULTENA};
  }
}

void on_fault_signal(int sig, siginfo_t* info, void*) {
  Fault f = classify(sig, info);
  chip_sim_scb.CFSR.latch |= f.cfsr;
  uint32_t exception = f.exception;
  if (!(chip_sim_scb.SHCSR.latch & f.enable)) {
    chip_sim_scb.HFSR.latch |= 1u << 30;  // forced: escalated from a configurable fault
    exception = ChipExceptionHardFault;
  }
  ChipHandler handler = exception_handler(exception);
  if (handler) handler();
  // No handler, or one that returned: the faulting access would only fault
  // again. Let the host report it.
  signal(sig, SIG_DFL);
}

}  // namespace

void install_fault_signals() {
  if (g_installed) return;
  g_installed = true;
  stack_t alt{};
  alt.ss_size = kSignalStackSize;
  alt.ss_sp = mmap(nullptr, kSignalStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (alt.ss_sp == MAP_FAILED) std::abort();
  sigaltstack(&alt, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_fault_signal;
  // SA_ONSTACK runs the handler on the mapped alternate stack, so it can still run when the fault
  // came from a stack running into its guard page; SA_NODEFER leaves the signal unblocked while
  // the handler runs.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &action, nullptr);
}

}  // namespace chip_sim
