/* The random source behind mbedTLS's entropy pool (mbedtls_hardware_poll).
 *
 * On the simulator the host's getrandom() feeds it; the firmware replaces it
 * with the chip's true random generator at start-up, and tests replace it to
 * make the pool deterministic or to make it fail. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills all `len` bytes of `out` with random data. Returns 0 on success,
 * anything else when the generator failed (mbedTLS then reports
 * MBEDTLS_ERR_ENTROPY_SOURCE_FAILED). */
typedef int (*vumo_entropy_source_fn)(uint8_t* out, size_t len);

/* Installs `source` for all later polls; NULL restores the default. */
void vumo_entropy_set_source(vumo_entropy_source_fn source);

#ifdef __cplusplus
}
#endif
