// The run's seed: the one input that decides every choice the simulation is
// free to make within what the protocols and the chip allow (the gaps
// between a peer's bytes, when a peer moves its flow-control line, the
// random generator's sequence, the cost of each kernel call within its
// range). The same seed repeats the same run exactly.
//
// Seed 0 is the nominal run: every such choice at its nominal value (peers
// send back to back, kernel calls cost 64 cycles, the random generator's
// factory sequence). Every exact-timing test runs there. Any other seed
// draws the choices.
//
// Used on the simulated core's thread only.
#pragma once

#include <cstdint>
#include <string_view>

namespace world {

// A generator for one purpose (splitmix64): cheap, and the same seed and
// purpose always give the same draws.
class Random {
 public:
  explicit Random(uint64_t state) : state_(state) {}
  uint64_t next();
  // Uniform in [0, n); 0 when n is 0.
  uint64_t below(uint64_t n);
  // Uniform in [lo, hi].
  uint64_t between(uint64_t lo, uint64_t hi);
  // True with probability num/den.
  bool chance(uint64_t num, uint64_t den);

 private:
  uint64_t state_;
};

// Takes effect at the next world::reset() (which applies it to the chip:
// the random generator's sequence and the kernel's call costs).
void set_seed(uint64_t seed);
uint64_t seed();
// Whether this run draws its choices (seed != 0).
inline bool seeded() { return seed() != 0; }
// A generator for `purpose`, derived from the run's seed: a purpose's draws do not
// depend on who else draws, so adding a consumer does not change the others.
Random random_for(std::string_view purpose);

// What a seeded run draws a kernel call's cost from, in cycles.
constexpr uint32_t kCallCostMin = 32;
constexpr uint32_t kCallCostMax = 256;

// Reads a seed from `text` (decimal or 0x hex); false when it is not a
// number.
bool parse_seed(std::string_view text, uint64_t& seed);

}  // namespace world
