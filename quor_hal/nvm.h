// What the runtime reads from the chip's non-volatile state at start.
#pragma once

#include <stdint.h>

// The boot mode; this firmware has a single one, 0.
uint32_t quor_hal_nvm_get_boot_mode();
// Fault data kept across a reset: this board keeps none.
void quor_hal_nvm_set_fault_data();
// Debug access: nothing to switch on this board.
void quor_hal_debug_enable();
