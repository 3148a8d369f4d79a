// Start-up of the hardware layer: the early part before the scheduler runs
// (clocks, buses), the rest in the Init thread (ports, pins, devices).
#pragma once

void quor_hal_init_early();
void quor_hal_init();
