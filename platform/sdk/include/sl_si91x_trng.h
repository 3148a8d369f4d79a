/* The true random number generator of the NWP's crypto accelerator. The
 * order is fixed: start it (entropy), program its key, then draw. */
#pragma once

#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SL_SI91X_TRNG_KEY_WORDS 4u
#define SL_SI91X_TRNG_MAX_BYTES 1024u
#define SL_SI91X_TRNG_TIMEOUT_MS 1000u

/* Starts the generator and runs its entropy source's health check. */
sl_status_t sl_si91x_trng_entropy(void);
/* Programs the post-processing key: `words` must be SL_SI91X_TRNG_KEY_WORDS
 * (else SL_STATUS_INVALID_PARAMETER); before sl_si91x_trng_entropy:
 * SL_STATUS_SI91X_TRNG_NOT_STARTED. */
sl_status_t sl_si91x_trng_program_key(uint32_t* key, uint16_t words);
/* Fills `bytes` bytes (1..SL_SI91X_TRNG_MAX_BYTES) of `buf`.
 * SL_STATUS_TRNG_DUPLICATE_ENTROPY (0xB62) asks for the draw to be repeated
 * (`buf` is unchanged then). Before the key: SL_STATUS_SI91X_TRNG_KEY_NOT_PROGRAMMED. */
sl_status_t sl_si91x_trng_get_random_num(uint32_t* buf, uint16_t bytes);

#ifdef __cplusplus
}
#endif
