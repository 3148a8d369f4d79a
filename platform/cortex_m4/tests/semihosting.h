// Semihosting: the emulator (or a debugger) serves requests the program
// makes with BKPT 0xAB. Only the exit is used: the emulation ends with
// `status` as its exit status.
#pragma once

#include <stdint.h>

__attribute__((noreturn)) inline void semihosting_exit(uint32_t status) {
  constexpr uint32_t kSysExitExtended = 0x20;
  constexpr uint32_t kApplicationExit = 0x20026;  // ADP_Stopped_ApplicationExit
  volatile uint32_t block[2] = {kApplicationExit, status};
  register uint32_t r0 __asm__("r0") = kSysExitExtended;
  register const volatile uint32_t* r1 __asm__("r1") = block;
  __asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
  for (;;) {
  }
}
