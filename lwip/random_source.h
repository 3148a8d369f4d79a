/* The random source behind LWIP_RAND(). On the simulator it is the host's
 * getrandom(); the firmware installs the chip's random generator at start-up,
 * and tests install their own. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*vumo_lwip_random_fn)(void);

/* Installs `source` for all later LWIP_RAND() calls; NULL restores the
 * default. */
void vumo_lwip_set_random_source(vumo_lwip_random_fn source);

#ifdef __cplusplus
}
#endif
