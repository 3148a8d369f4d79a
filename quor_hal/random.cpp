/*
 * Fills a buffer from the hardware generator: it starts the generator, reads one 32-bit word per
 * four bytes, cuts the last word to the bytes left, then clears control. For example, len 6 takes
 * 4 bytes and then 2.
 */
#include "quor_hal/random.h"

#include <string.h>

#include "chip/hwrng.h"
#include "quor/core/log.h"
#include "quor_hal/bus.h"

void quor_hal_random_init() {
  QUOR_LOG_D("RNG", "Initializing RNG");
  quor_hal_bus_enable(QuorHalBusHWRNG_PCLK);
}

void quor_hal_random_fill_buf(uint8_t* buf, uint32_t len) {
  HWRNG->HWRNG_CTRL_REG |= HWRNG_RNG_ST;
  for (uint32_t done = 0; done < len; done += 4) {
    uint32_t word = HWRNG->HWRNG_RAND_NUM_REG;
    uint32_t n = len - done < 4 ? len - done : 4;
    memcpy(buf + done, &word, n);  // little-endian: the word's low byte first
  }
  HWRNG->HWRNG_CTRL_REG = 0;
}
