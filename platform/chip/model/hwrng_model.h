// The random generator's model: a seeded sequence, so that a run can be
// repeated exactly; reads are counted for tests.
#pragma once

#include <cstdint>

namespace chip_sim {

void hwrng_seed(uint64_t seed);
uint64_t hwrng_read_count();

}  // namespace chip_sim
