// Random words from the application core's own generator.
#pragma once

#include <stdint.h>

void quor_hal_random_init();
// Fills `buf` with `len` random bytes; no wait between words.
void quor_hal_random_fill_buf(uint8_t* buf, uint32_t len);
