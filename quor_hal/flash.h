// Where the firmware lives in the chip's flash.
#pragma once

#include <stdint.h>

uint32_t quor_hal_flash_get_base();
// The first address after the firmware image.
uint32_t quor_hal_flash_get_free_end_address();
