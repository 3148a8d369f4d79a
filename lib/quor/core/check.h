// Checks and crashes: the only reaction to a broken invariant. A failed
// check, assertion or explicit crash prints the crash report on the log
// output and stops the chip.
#pragma once

#include <stdint.h>

// Message markers standing for "quor_assert failed" and "quor_check failed".
#define QUOR_CHECK_MARKER_ASSERT ((const char*)1)
#define QUOR_CHECK_MARKER_CHECK ((const char*)2)

extern "C" {
// The message (or a marker; null for "Fatal Error"). Never returns.
[[noreturn]] void __quor_crash_implementation(const char* message);
// Board hook asked at the end of a crash report: reboot (true) or halt.
bool quor_crash_handler(bool dap_debug);

// Kept where a debugger finds them after a halt.
extern const char* volatile __quor_check_message;
extern uint32_t __quor_check_registers[13];
}

// Simulator builds (VUMO_NAMED_CHECKS, set by the build) also hand the failed
// condition's text, file and line to the crash path, which has the simulated
// chip print them beside the device's report (the report itself is the
// same). A Cortex-M build keeps the flash-cheap form: no strings at all.
#if VUMO_NAMED_CHECKS
extern "C" {
// The marker, and the condition as written with its file and line. Never returns.
[[noreturn]] void __quor_check_failed(const char* marker, const char* condition, const char* file, int line);
}
#define quor_check(condition) \
  ((condition) ? (void)0 : __quor_check_failed(QUOR_CHECK_MARKER_CHECK, #condition, __FILE__, __LINE__))
#define quor_assert(condition) \
  ((condition) ? (void)0 : __quor_check_failed(QUOR_CHECK_MARKER_ASSERT, #condition, __FILE__, __LINE__))
#else
#define quor_check(condition) ((condition) ? (void)0 : __quor_crash_implementation(QUOR_CHECK_MARKER_CHECK))
#define quor_assert(condition) ((condition) ? (void)0 : __quor_crash_implementation(QUOR_CHECK_MARKER_ASSERT))
#endif

[[noreturn]] inline void quor_crash() { __quor_crash_implementation(nullptr); }
[[noreturn]] inline void quor_crash(const char* message) { __quor_crash_implementation(message); }
