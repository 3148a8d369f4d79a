/*
 * Starts the hardware layer in two stages, each calling its parts in a fixed order:
 * quor_hal_init_early sets up cortex, clocks, buses, DMA and resources and ends with the OS layer;
 * quor_hal_init then sets up memory, clocks, randomness, serial control, interrupts, resources and
 * PWM.
 */
#include "quor_hal/hal.h"

#include "quor_hal/bus.h"
#include "quor_hal/clock.h"
#include "quor_hal/cortex.h"
#include "quor_hal/dma.h"
#include "quor_hal/interrupt.h"
#include "quor_hal/memory.h"
#include "quor_hal/os.h"
#include "quor_hal/pwm.h"
#include "quor_hal/random.h"
#include "quor_hal/resources.h"
#include "quor_hal/serial_control.h"

void quor_hal_init_early() {
  quor_hal_cortex_init_early();
  quor_hal_clock_init_early();
  quor_hal_bus_init_early();
  quor_hal_dma_init_early();
  quor_hal_resources_init_early();
  quor_hal_os_init();
}

void quor_hal_init() {
  quor_hal_memory_init();
  quor_hal_clock_init();
  quor_hal_random_init();
  quor_hal_serial_control_init();
  quor_hal_interrupt_init();
  quor_hal_resources_init();
  quor_hal_pwm_init();
  // sl_mbedtls_init();
}
