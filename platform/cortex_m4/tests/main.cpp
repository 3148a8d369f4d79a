// The checks of the kernel and the C runtime on an emulated Cortex-M4F
// (QEMU's mps2-an386): a runner task runs each group in turn, reports it on
// the console, and ends the emulation with status 0 when every check held
// and 1 otherwise. The crash images (CM4_CRASH_IMAGE) instead end in the
// crash report: a failed kernel check (1), a fault in a task (2), a task
// overflowing its stack (3).
#include <stdio.h>

#include "FreeRTOS.h"
#include "check.h"
#include "semihosting.h"
#include "task.h"

uint32_t g_checks_failed = 0;
uint32_t g_checks_passed = 0;

extern const CheckGroup g_kernel_checks[];
extern const size_t g_kernel_check_count;
extern const CheckGroup g_runtime_checks[];
extern const size_t g_runtime_check_count;

namespace {

constexpr UBaseType_t kRunnerPriority = 10;
StaticTask_t g_runner_tcb;
StackType_t g_runner_stack[1024];

#if !defined(CM4_CRASH_IMAGE)
void run_groups(const CheckGroup* groups, size_t count) {
  for (size_t i = 0; i < count; i++) {
    uint32_t failed_before = g_checks_failed;
    uint32_t passed_before = g_checks_passed;
    groups[i].run();
    printf("check %s: %s (%lu checks)\r\n", groups[i].name, g_checks_failed == failed_before ? "ok" : "FAILED",
           static_cast<unsigned long>(g_checks_passed - passed_before + g_checks_failed - failed_before));
  }
}
#endif

#if CM4_CRASH_IMAGE == 1
uint32_t g_not_a_task[8];
#elif CM4_CRASH_IMAGE == 2
volatile uint32_t g_divisor = 0;
#elif CM4_CRASH_IMAGE == 3
StaticTask_t g_hog_tcb;
StackType_t g_hog_stack[128];

volatile uint32_t g_dig_levels = 1000;  // far more than the stack holds

// Goes deeper a few words a level (less than the kernel's guard at the
// bottom of the stack, so nothing below the stack is written before it is
// seen) and lets the kernel switch at every one, until a switch finds the
// stack overflowed.
void dig(uint32_t level) {
  volatile uint8_t frame[8];
  frame[0] = static_cast<uint8_t>(level);
  taskYIELD();
  if (level < g_dig_levels) dig(level + 1);
  frame[1] = frame[0];
}

void hog(void*) { dig(0); }
#endif

void runner(void*) {
#if CM4_CRASH_IMAGE == 1
  printf("crash image: a failed kernel check\r\n");
  vTaskDelete(reinterpret_cast<TaskHandle_t>(g_not_a_task));  // not a task: the kernel's check fails
#elif CM4_CRASH_IMAGE == 2
  printf("crash image: a division by zero in a task\r\n");
  volatile uint32_t quotient = 100u / g_divisor;
  printf("not reached %lu\r\n", static_cast<unsigned long>(quotient));
#elif CM4_CRASH_IMAGE == 3
  printf("crash image: a task overflows its stack\r\n");
  xTaskCreateStatic(hog, "hog", sizeof g_hog_stack / sizeof g_hog_stack[0], nullptr, tskIDLE_PRIORITY + 1, g_hog_stack,
                    &g_hog_tcb);
  vTaskDelete(nullptr);  // the hog runs
#else
  run_groups(g_kernel_checks, g_kernel_check_count);
  run_groups(g_runtime_checks, g_runtime_check_count);
  printf("%lu checks, %lu failed\r\n", static_cast<unsigned long>(g_checks_passed + g_checks_failed),
         static_cast<unsigned long>(g_checks_failed));
  semihosting_exit(g_checks_failed == 0 ? 0 : 1);
#endif
}

}  // namespace

int main() {
  printf("cortex-m4 checks\r\n");
  xTaskCreateStatic(runner, "runner", sizeof g_runner_stack / sizeof g_runner_stack[0], nullptr, kRunnerPriority,
                    g_runner_stack, &g_runner_tcb);
  vTaskStartScheduler();
  return 1;
}
