// abort() from firmware code is the firmware's crash ("AbortHandler"); from
// anything else it is the host's.
#include <dlfcn.h>

#include "rtos_sim.h"

extern "C" [[noreturn]] void firmware_abort();

// Never returns: noreturn as the C library's own declaration says (clang
// takes the attribute from there only).
extern "C" void abort() {
  if (rtos_sim::firmware_context()) firmware_abort();
  using AbortFn = void (*)();
  static auto host_abort = reinterpret_cast<AbortFn>(dlsym(RTLD_NEXT, "abort"));
  if (host_abort) host_abort();
  __builtin_trap();
}
