// The run's seed: parsing, the derived generators, and what world::reset
// applies to the chip (the random generator's sequence, kernel call costs).
#include "world/seed.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "FreeRTOS.h"
#include "chip/hwrng.h"
#include "model/hwrng_model.h"
#include "rtos_sim.h"
#include "task.h"
#include "world/world.h"

namespace {

// Accepts decimal and 0x/0X hex across the whole uint64 range. Refuses empty text, a bare 0x, a
// sign, trailing characters, one past UINT64_MAX and leading space. The 777 is only checked on
// success, so what a failed parse leaves in value is not tested.
TEST(Seed, ParsesDecimalAndHexAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  };
  const Case cases[] = {
      {"0", true, 0},          {"42", true, 42},        {"0x5eed", true, 0x5eed},
      {"0XFF", true, 255},     {"18446744073709551615", true, UINT64_MAX},
      {"", false, 0},          {"0x", false, 0},        {"-1", false, 0},
      {"12x", false, 0},       {"18446744073709551616", false, 0}, {" 1", false, 0},
  };
  for (const Case& c : cases) {
    uint64_t value = 777;
    EXPECT_EQ(world::parse_seed(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// random_for builds a fresh generator on each call, so two calls with the same purpose and seed
// give the same draws from the start.
std::vector<uint64_t> draws(std::string_view purpose, int n) {
  world::Random r = world::random_for(purpose);
  std::vector<uint64_t> v;
  for (int i = 0; i < n; i++) v.push_back(r.next());
  return v;
}

// random_for reads the seed without a reset. The seed is global, so the test puts it back to 0 for
// the tests that follow.
TEST(Seed, APurposeDrawsTheSameForTheSameSeedAndOnlyThen) {
  world::set_seed(7);
  auto a = draws("gaps", 8);
  auto other_purpose = draws("rts", 8);
  EXPECT_EQ(draws("gaps", 8), a);
  EXPECT_NE(other_purpose, a);
  world::set_seed(8);
  EXPECT_NE(draws("gaps", 8), a);
  world::set_seed(0);
}

// Built straight from a state, not from the run's seed. between includes both ends: 3 to 9 is 7
// values, and 2000 draws should hit each one.
TEST(Seed, RangesStayInsideTheirBounds) {
  world::Random r(1);
  std::set<uint64_t> seen;
  for (int i = 0; i < 2000; i++) {
    uint64_t v = r.between(3, 9);
    ASSERT_GE(v, 3u);
    ASSERT_LE(v, 9u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 7u) << "every value of a small range comes up";
  EXPECT_EQ(r.between(5, 5), 5u);
  EXPECT_EQ(r.below(0), 0u);
}

// Writes the start bit to the control register, then reads one word from the chip's random
// generator.
uint32_t hwrng_word() {
  HWRNG->HWRNG_CTRL_REG = HWRNG_RNG_ST;
  return HWRNG->HWRNG_RAND_NUM_REG;
}

// set_seed only reaches the chip at world::reset, so the reset must come before the reads.
std::vector<uint32_t> hwrng_words_after_reset(uint64_t seed) {
  world::set_seed(seed);
  world::reset();
  std::vector<uint32_t> v;
  for (int i = 0; i < 4; i++) v.push_back(hwrng_word());
  return v;
}

// Seed 0 must match reseeding the model directly with its power-on seed. Seed 99 must differ, and
// must repeat the same words after a second reset.
TEST(Seed, ResetStartsTheRandomGeneratorFromTheSeed) {
  auto nominal = hwrng_words_after_reset(0);
  chip_sim::hwrng_seed(chip_sim::kHwrngPowerOnSeed);
  std::vector<uint32_t> power_on;
  for (int i = 0; i < 4; i++) power_on.push_back(hwrng_word());
  EXPECT_EQ(nominal, power_on) << "seed 0 keeps the power-on sequence";
  auto seeded = hwrng_words_after_reset(99);
  EXPECT_NE(seeded, nominal);
  EXPECT_EQ(hwrng_words_after_reset(99), seeded);
  world::set_seed(0);
}

// The cycles each of `n` kernel calls costs.
std::vector<uint64_t> call_costs(int n) {
  std::vector<uint64_t> costs;
  for (int i = 0; i < n; i++) {
    // Each xTaskGetTickCount is one kernel call, and its cost is the simulated cycles that pass
    // across it.
    uint64_t before = rtos_sim::now_cycles();
    (void)xTaskGetTickCount();
    costs.push_back(rtos_sim::now_cycles() - before);
  }
  return costs;
}

// Seed 0 costs every call kDefaultCallCost. Seed 1234 keeps every cost within 32 to 256 and
// spreads 1000 calls over more than 100 of those 225 values. A second reset with the same seed
// restarts the draws, and the closing reset restores nominal costs.
TEST(Seed, ResetDrawsKernelCallCostsFromTheirRangeOnlyWhenSeeded) {
  rtos_sim::reset();
  world::set_seed(0);
  world::reset();
  for (uint64_t c : call_costs(100)) ASSERT_EQ(c, rtos_sim::kDefaultCallCost);

  world::set_seed(1234);
  world::reset();
  auto costs = call_costs(1000);
  std::set<uint64_t> distinct(costs.begin(), costs.end());
  for (uint64_t c : costs) {
    ASSERT_GE(c, world::kCallCostMin);
    ASSERT_LE(c, world::kCallCostMax);
  }
  EXPECT_GT(distinct.size(), 100u) << "the costs spread over the range";
  world::reset();
  EXPECT_EQ(call_costs(1000), costs) << "the same seed gives the same costs";
  world::set_seed(0);
  world::reset();
}

}  // namespace
