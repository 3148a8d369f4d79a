#include "quor_hal/cortex.h"

#include "chip/clock.h"
#include "chip/core.h"

void quor_hal_cortex_init_early() {
  CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA;
  DWT->CYCCNT = 0;
  DWT->CTRL |= DWT_CTRL_CYCCNTENA;
}

uint32_t quor_hal_cpu_get_cycle_count() { return DWT->CYCCNT; }

uint32_t quor_hal_cpu_get_cycles_per_us() { return SystemCoreClock / 1000000u; }

void quor_hal_cortex_system_reset() {
  __atomic_thread_fence(__ATOMIC_SEQ_CST);  // everything written before the core goes down
  SCB->AIRCR = SCB_AIRCR_VECTKEY | SCB_AIRCR_SYSRESETREQ;
  for (;;) {
    (void)static_cast<uint32_t>(SCB->AIRCR);  // a read: the reset takes the core within a few cycles
  }
}

void quor_hal_power_reset() { quor_hal_cortex_system_reset(); }
