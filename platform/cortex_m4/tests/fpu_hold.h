// A task's FPU registers under preemption (fpu_hold.cpp).
#pragma once

#include <stdint.h>

// Loads seed + i into s<i> for every i in 0..31, spins `spins` times, and
// returns how many registers no longer hold their value (0 when every
// preemption on the way saved and restored them).
extern "C" uint32_t fpu_hold(uint32_t seed, uint32_t spins);
