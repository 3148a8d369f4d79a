/*
 * Routes the SysTick exception to the kernel's tick handler and adds the cycles spent there to the
 * interrupt module's handler-time total.
 */
#include "quor_hal/os.h"

#include "FreeRTOS.h"
#include "chip/core.h"
#include "quor/core/log.h"
#include "quor_hal/cortex.h"
#include "quor_hal/interrupt.h"
#include "rtos_port.h"
#include "task.h"

namespace {

// The SysTick exception: accounted as time in interrupt handlers.
void systick_handler() {
  uint32_t start = quor_hal_cpu_get_cycle_count();
  quor_hal_os_tick();
  quor_hal_interrupt_add_time_in_isr(quor_hal_cpu_get_cycle_count() - start);
}

}  // namespace

void quor_hal_os_init() {
  chip_set_exception_handler(ChipExceptionSysTick, systick_handler);
  QUOR_LOG_I("QuorHalOs", "Init OK");
}

void quor_hal_os_tick() {
  // Ticks that arrive before the scheduler starts are dropped, so the port's tick handler runs
  // only once the kernel is running.
  if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}
