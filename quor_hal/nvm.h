// What the runtime reads from the chip's non-volatile state at start.
#pragma once

#include <stdint.h>

// The boot mode; this firmware has a single one, 0.
uint32_t quor_hal_nvm_get_boot_mode();
