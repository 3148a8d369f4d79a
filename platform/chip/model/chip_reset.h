// A reset of the whole chip (a system reset request, a power cycle): every
// block of the application core back to its power-on state, and the radio
// processor and the flash controllers with it, while what is outside the
// chip stays as it is: the drives on the pads, the peers on the UART wires
// (which see the chip's lines change), the content of every flash.
#pragma once

#include <functional>

namespace chip_sim {

// Puts every block back to power-on, in registration order after the
// application core's own blocks. Runs on the simulated core while no
// firmware runs (between rtos_sim::run_firmware and rtos_sim::reboot).
void chip_power_on_reset();

// Blocks outside the core's base set (the flash controller, the radio
// processor) join the chip's reset here; for the program's lifetime.
void add_chip_reset_handler(std::function<void()> handler);

}  // namespace chip_sim
