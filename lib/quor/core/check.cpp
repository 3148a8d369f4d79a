// The crash path: report on the raw log output, then halt the chip.
//
// Registers on the simulated core: the dump keeps the chip's layout (r0 to
// r11, then lr) and fills it with what the host processor had when the
// failing call was made: r0..r7 are eax, ebx, ecx, edx, esi, edi, ebp, esp
// (their low 32 bits on a 64-bit host), r8..r11 are r8..r11 on a 64-bit host
// and 0 on a 32-bit one, and lr is the return address of the failing call,
// i.e. the crash site.
#include "quor/core/check.h"

#include "FreeRTOS.h"
#include "quor/core/log.h"
#include "quor/core/memmgr.h"
#include "quor/core/thread.h"
#include "quor_hal/interrupt.h"
#include "task.h"

extern "C" {
const char* volatile __quor_check_message = nullptr;
uint32_t __quor_check_registers[13];
}

namespace {

#if defined(__i386__)
#define CAPTURE_REGISTERS(out)                                                           \
  asm volatile(                                                                          \
      "movl %%eax, 0(%0)\n movl %%ebx, 4(%0)\n movl %%ecx, 8(%0)\n movl %%edx, 12(%0)\n" \
      "movl %%esi, 16(%0)\n movl %%edi, 20(%0)\n movl %%ebp, 24(%0)\n movl %%esp, 28(%0)\n" \
      "movl $0, 32(%0)\n movl $0, 36(%0)\n movl $0, 40(%0)\n movl $0, 44(%0)\n"                \
      :                                                                                  \
      : "r"(out)                                                                         \
      : "memory")
#elif defined(__x86_64__)
#define CAPTURE_REGISTERS(out)                                                             \
  asm volatile(                                                                            \
      "movl %%eax, 0(%0)\n movl %%ebx, 4(%0)\n movl %%ecx, 8(%0)\n movl %%edx, 12(%0)\n"   \
      "movl %%esi, 16(%0)\n movl %%edi, 20(%0)\n movl %%ebp, 24(%0)\n movl %%esp, 28(%0)\n" \
      "movl %%r8d, 32(%0)\n movl %%r9d, 36(%0)\n movl %%r10d, 40(%0)\n movl %%r11d, 44(%0)\n" \
      :                                                                                    \
      : "r"(out)                                                                           \
      : "memory")
#else
#define CAPTURE_REGISTERS(out) \
  for (uint32_t& r : out) r = 0
#endif

const char* message_text(const char* message) {
  if (message == nullptr) return "Fatal Error";
  if (message == QUOR_CHECK_MARKER_ASSERT) return "quor_assert failed";
  if (message == QUOR_CHECK_MARKER_CHECK) return "quor_check failed";
  return message;
}

void print_context(uint32_t exception_number) {
  if (exception_number != 0) {
    quor_log_puts("[ISR ");
    const char* name = quor_hal_interrupt_get_name(exception_number);
    if (name) {
      quor_log_puts(name);
    } else {
      quor_log_putu32(exception_number);
    }
    quor_log_puts("] ");
    return;
  }
  TaskHandle_t current = xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED ? nullptr : xTaskGetCurrentTaskHandle();
  quor_log_puts("[");
  quor_log_puts(current ? pcTaskGetName(current) : "main");
  quor_log_puts("] ");
}

// A failed condition as written, with its file and line (simulator builds).
struct FailedCheck {
  const char* condition;
  const char* file;
  int line;
};

// The crash path proper, once the caller has captured its registers and the
// crash site (`registers[12]`): takes the chip, reports, halts.
[[noreturn]] void crash(const char* message, const uint32_t (&registers)[13], const FailedCheck* check) {
  port_set_primask(1);
  // A crash inside the report (a log handler failing) must not start the
  // report again, nor overwrite what it is about: the first one is what
  // there is to say.
  static bool s_reporting = false;
  if (s_reporting) port_halt();
  s_reporting = true;
  // From here the report owns the log output: nothing else runs (no
  // interrupt, no tick, so no other task), and the log's lock is bypassed.
  quor_log_take_output_for_crash();
  for (uint32_t r = 0; r < 13; r++) __quor_check_registers[r] = registers[r];
  if (check != nullptr) port_report_failed_check(check->condition, check->file, check->line);

  uint32_t exception_number = port_get_ipsr();
  const char* text = message_text(message);
  __quor_check_message = text;

  quor_log_puts("\r\n\033[0;31m[CRASH]");
  print_context(exception_number);
  quor_log_puts(text);
  for (uint32_t r = 0; r < 12; r++) {
    quor_log_puts("\r\n\tr");
    quor_log_putu32(r);
    quor_log_puts(" : ");
    quor_log_puthex32(__quor_check_registers[r]);
  }
  quor_log_puts("\r\n\tlr : ");
  quor_log_puthex32(__quor_check_registers[12]);
  if (exception_number == 0) {
    quor_log_puts("\r\n\tstack watermark: ");
    quor_log_putu32(quor_thread_get_stack_space(quor_thread_get_current_id()));
  }
  quor_log_puts("\r\n\t     heap total: ");
  quor_log_putu32(static_cast<uint32_t>(memmgr_get_total_heap()));
  quor_log_puts("\r\n\t      heap free: ");
  quor_log_putu32(static_cast<uint32_t>(memmgr_get_free_heap()));
  quor_log_puts("\r\n\t heap watermark: ");
  quor_log_putu32(static_cast<uint32_t>(memmgr_get_minimum_free_heap()));
  quor_log_puts("\r\n\n");

  bool dap_debug = port_debugger_attached() != 0;
  if (quor_crash_handler(dap_debug)) {
    // This board never reboots on a crash; the report stays on the log port.
    quor_log_puts("\r\nRebooting system.\r\n");
    quor_log_puts("\033[0m\r\n");
  } else {
    quor_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    quor_log_puts("\033[0m\r\n");
  }
  port_halt();
}

// The caller's return address: the crash site, kept as lr.
#define CRASH_SITE() static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)))

}  // namespace

extern "C" __attribute__((noinline)) void __quor_crash_implementation(const char* message) {
  uint32_t registers[13];
  CAPTURE_REGISTERS(registers);
  registers[12] = CRASH_SITE();
  crash(message, registers, nullptr);
}

#if VUMO_NAMED_CHECKS
extern "C" __attribute__((noinline)) void __quor_check_failed(const char* marker, const char* condition,
                                                                const char* file, int line) {
  uint32_t registers[13];
  CAPTURE_REGISTERS(registers);
  registers[12] = CRASH_SITE();
  const FailedCheck check = {condition, file, line};
  crash(marker, registers, &check);
}
#endif

// The kernel's own assertions end in the same crash.
extern "C" void vAssertCalled(const char* file, int line) {
  (void)file;
  (void)line;
  __quor_crash_implementation("FreeRTOS Assert");
}
