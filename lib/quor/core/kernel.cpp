/*
 * Kernel services built on FreeRTOS: context queries, a scheduler lock, tick reads, delays and
 * critical sections. Most calls first check whether they run in an interrupt, with interrupts
 * masked, or in a thread, and then pick the FreeRTOS variant that fits. Delays block through the
 * scheduler while it runs and otherwise spin on the cycle counter. A critical section's exit must
 * be given the info its enter returned, because that records which of three masking methods was
 * used.
 */
#include "quor/core/kernel.h"

#include "FreeRTOS.h"
#include "quor/core/check.h"
#include "task.h"

namespace {

constexpr uint32_t kCyclesPerMicrosecond = configCPU_CLOCK_HZ / 1000000u;
constexpr uint32_t kSyscallMask = configMAX_SYSCALL_INTERRUPT_PRIORITY;

// Masked means that PRIMASK is set or that BASEPRI holds a nonzero priority threshold.
bool interrupts_masked() { return port_get_primask() != 0 || port_get_basepri() != 0; }

}  // namespace

bool quor_kernel_is_irq_or_masked() {
  if (xPortIsInsideInterrupt()) return true;
  // Before the scheduler starts, masking alone does not count.
  return interrupts_masked() && xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
}

bool quor_kernel_is_running() { return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING; }

// Returns 0 when this call suspended the scheduler, 1 when it was already suspended and nothing
// was done, and -1 when the scheduler has not started.
int32_t quor_kernel_lock() {
  quor_check(!xPortIsInsideInterrupt());
  switch (xTaskGetSchedulerState()) {
    case taskSCHEDULER_RUNNING:
      vTaskSuspendAll();
      return 0;
    case taskSCHEDULER_SUSPENDED:
      return 1;
    default:
      return -1;
  }
}

int32_t quor_kernel_restore_lock(int32_t lock) {
  quor_check(!xPortIsInsideInterrupt());
  BaseType_t state = xTaskGetSchedulerState();
  if (state != taskSCHEDULER_RUNNING && state != taskSCHEDULER_SUSPENDED) return -1;
  if (lock == 1) {
    vTaskSuspendAll();
    return 1;
  }
  if (lock == 0) {
    // If an outer suspension is still in force, the scheduler stays suspended and -1 is returned.
    xTaskResumeAll();
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING ? 0 : -1;
  }
  return -1;
}

uint32_t quor_kernel_get_tick_frequency() { return configTICK_RATE_HZ; }

uint32_t quor_ms_to_ticks(uint32_t ms) { return ms; }

uint32_t quor_get_tick() { return quor_kernel_is_irq_or_masked() ? xTaskGetTickCountFromISR() : xTaskGetTickCount(); }

void quor_delay_tick(uint32_t ticks) {
  quor_check(!quor_kernel_is_irq_or_masked());
  // The idle task must never block, so it may not delay.
  quor_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
  if (ticks == 0) {
    taskYIELD();
  } else {
    vTaskDelay(ticks);
  }
}

void quor_delay_ms(uint32_t ms) {
  if (!quor_kernel_is_irq_or_masked() && quor_kernel_is_running()) {
    // One tick more, so that at least `ms` whole milliseconds pass.
    if (ms != 0 && ms < 0xFFFFFFFEu) ms++;
    quor_delay_tick(ms);
  } else if (ms != 0) {
    quor_delay_us(ms * 1000);
  }
}

void quor_delay_us(uint32_t us) {
  // Keeps us times cycles-per-microsecond within 32 bits.
  quor_check(us < 0xFFFFFFFFu / kCyclesPerMicrosecond);
  uint32_t wait = us * kCyclesPerMicrosecond;
  uint32_t start = port_cycle_counter();
  // Unsigned subtraction gives the right elapsed count even if the cycle counter wraps between
  // start and now.
  while (port_cycle_counter() - start < wait) {
  }
}

// Critical sections. Both routines sit in RAM on the chip.
__QuorCriticalInfo __quor_critical_enter() {
  __QuorCriticalInfo info{};
  info.from_isr = quor_kernel_is_irq_or_masked();
  info.kernel_running = xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
  // In an interrupt or masked context only BASEPRI is raised, and its old value is saved in isrm
  // so the exit can restore it.
  if (info.from_isr) {
    info.isrm = port_get_basepri();
    port_set_basepri(kSyscallMask);
  } else if (info.kernel_running) {
    taskENTER_CRITICAL();
  } else {
    // Before the scheduler starts, every interrupt is masked through PRIMASK.
    port_set_primask(1);
  }
  return info;
}

void __quor_critical_exit(__QuorCriticalInfo info) {
  if (info.from_isr) {
    port_set_basepri(info.isrm);
  } else if (info.kernel_running) {
    taskEXIT_CRITICAL();
  } else {
    port_set_primask(0);
  }
}
