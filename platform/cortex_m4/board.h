// What the start-up code, the fault handlers and the C library's system
// calls need from the board they run on. Each image links one board file:
// the product's (board_vumo.cpp) or the emulator's (tests/board_mps2_an386.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes `length` bytes to the board's console (the log port), waiting for
// room; usable before the runtime starts, in a fault handler and with
// interrupts masked.
void board_console_write(const char* data, size_t length);

// The crash report: which exception (or failed check) stopped the core and
// its registers, on the console, then port_halt(). `frame` is the
// hardware-stacked r0-r3, r12, lr, pc, xPSR of the interrupted code, or
// null for a failed check.
__attribute__((noreturn)) void cortex_m4_crash_report(const char* what, const uint32_t* frame, uint32_t exc_return);

// The linker's memory map (sections.ld).
extern char __heap_start[];
extern char __heap_end[];

#ifdef __cplusplus
}
#endif
