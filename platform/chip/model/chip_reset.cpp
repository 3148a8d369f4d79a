/*
 * Resets the whole chip by calling each base block's reset in a fixed order, core blocks and
 * clocks first, then every handler added through add_chip_reset_handler in the order it was added;
 * both entry points run inside rtos_sim::HostScope.
 */
#include "model/chip_reset.h"

#include <vector>

#include "model/clock_model.h"
#include "model/core_model.h"
#include "model/dma_link.h"
#include "model/flash_model.h"
#include "model/gpio_model.h"
#include "model/mcpwm_model.h"
#include "model/qei_model.h"
#include "model/uart_model.h"
#include "rtos_sim.h"

namespace chip_sim {
namespace {

// A function-local static, so handlers added from other files' static initializers find the list
// already built whatever the order of initialization.
std::vector<std::function<void()>>& handlers() {
  static std::vector<std::function<void()>> list;
  return list;
}

}  // namespace

void add_chip_reset_handler(std::function<void()> handler) {
  rtos_sim::HostScope host;
  handlers().push_back(std::move(handler));
}

void chip_power_on_reset() {
  rtos_sim::HostScope host;
  reset_core_blocks();
  reset_clocks();
  reset_udma();
  reset_gpio();
  reset_mcpwm();
  reset_qei();
  uart_power_on_all();
  flash_power_on_reset();
  for (auto& handler : handlers()) handler();
}

}  // namespace chip_sim
