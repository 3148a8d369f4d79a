/*
 * Puts the simulated chip and its surroundings back to power-on in one call. It resets the pads,
 * clocks, DMA, GPIO, PWM, decoder, UARTs and flash controller, then the controls, LED watchers,
 * both airs and the phones. When the run is seeded, the seed picks the random generator's seed and
 * the kernel call cost.
 */
#include "world/world.h"

#include "model/clock_model.h"
#include "model/dma_link.h"
#include "model/flash_model.h"
#include "model/gpio_model.h"
#include "model/hwrng_model.h"
#include "model/mcpwm_model.h"
#include "model/pins.h"
#include "model/qei_model.h"
#include "model/uart_model.h"
#include "world/air.h"
#include "world/ble_air.h"
#include "world/phone.h"
#include "world/controls.h"
#include "world/led_observer.h"
#include "world/seed.h"
#include "rtos_sim.h"

namespace world {

void reset() {
  chip_sim::reset_pads();
  chip_sim::reset_clocks();
  chip_sim::reset_udma();
  chip_sim::reset_gpio();
  chip_sim::reset_mcpwm();
  chip_sim::reset_qei();
  chip_sim::uart_reset_all();
  chip_sim::flash_power_on_reset();  // the controller; the array keeps its content
  controls::power_on();
  led_observer::reset();
  air().clear();
  forget_phones();
  ble_air().clear();
  // What the run's seed decides on the chip.
  if (seeded()) {
    chip_sim::hwrng_seed(random_for("hwrng").next());
    rtos_sim::set_call_cost_range(kCallCostMin, kCallCostMax, random_for("kernel call cost").next());
  } else {
    // Without a seed, both use fixed constants, so every unseeded run starts from the same chip
    // state.
    chip_sim::hwrng_seed(chip_sim::kHwrngPowerOnSeed);
    rtos_sim::set_call_cost(rtos_sim::kDefaultCallCost);
  }
}

}  // namespace world
