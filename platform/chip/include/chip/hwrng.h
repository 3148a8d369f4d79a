/* The application core's own hardware random number generator. */
#pragma once

#include <stdint.h>

#include "chip/reg.h"

typedef struct {
  ChipReg32 HWRNG_CTRL_REG;     /* 0x0 bit 0 HWRNG_RNG_ST starts the true random generator */
  ChipReg32 HWRNG_RAND_NUM_REG; /* 0x4 each read gives the next random word */
} HWRNG_Type;
static_assert(sizeof(HWRNG_Type) == 8, "HWRNG layout");

#define HWRNG_RNG_ST (1u << 0)

#if !defined(VUMO_CHIP_TARGET)
extern HWRNG_Type chip_sim_hwrng;
#endif
#define HWRNG CHIP_BLOCK(HWRNG_Type, 0x45090000u, chip_sim_hwrng)
