// The random generator's model: a seeded sequence, so that a run can be
// repeated exactly; reads are counted for tests.
#pragma once

#include <cstdint>

namespace chip_sim {

// The sequence a generator starts with at power-on.
constexpr uint64_t kHwrngPowerOnSeed = 0x5EED0917ull;
void hwrng_seed(uint64_t seed);
uint64_t hwrng_read_count();

}  // namespace chip_sim
