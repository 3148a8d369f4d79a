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

#define quor_check(condition) ((condition) ? (void)0 : __quor_crash_implementation(QUOR_CHECK_MARKER_CHECK))
#define quor_assert(condition) ((condition) ? (void)0 : __quor_crash_implementation(QUOR_CHECK_MARKER_ASSERT))

[[noreturn]] inline void quor_crash() { __quor_crash_implementation(nullptr); }
[[noreturn]] inline void quor_crash(const char* message) { __quor_crash_implementation(message); }
