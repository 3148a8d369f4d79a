// The system clocks: the core on the SoC PLL at 180 MHz, the OS tick, the
// interface PLL and the QSPI flash clock.
#pragma once

#include <stdint.h>

// Status of a clock switch: 0 done, 0x1701 the selected source has no clock.
constexpr uint32_t kQuorHalClockSourceAbsent = 0x1701;

void quor_hal_clock_init_early();
void quor_hal_clock_init();
// Switches the QSPI flash clock to `source` with `divider` (runs from RAM on
// the chip: it changes the clock of the flash it would otherwise run from).
uint32_t quor_hal_qspi_flash_clk_config(uint32_t source, uint32_t divider, bool swallow, bool odd_divider);
