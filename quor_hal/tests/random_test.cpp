// The core's random generator: one register read per four bytes, the last
// read copying only what is left, and the generator stopped afterwards.
#include "quor_hal/random.h"

#include <cstring>

#include "chip/hwrng.h"
#include "model/hwrng_model.h"
#include "quor_hal/bus.h"
#include "runtime_fixture.h"

namespace hal_test {
namespace {

using runtime_test::RuntimeTest;

class Random : public RuntimeTest {};

struct FillCase {
  uint32_t len;
  uint64_t reads;
};

class RandomFill : public Random, public ::testing::WithParamInterface<FillCase> {};

// The generator is read ceil(len / 4) times: 5 bytes takes 2 reads, 15 takes 4, 0 takes none. The
// bytes past len keep their 0xEE fill.
TEST_P(RandomFill, ReadsOneWordPerFourBytesAndWritesExactlyLen) {
  const FillCase c = GetParam();
  run_in_thread([c] {
    quor_hal_random_init();
    // The words the generator will give, from the same seed.
    chip_sim::hwrng_seed(42);
    // The reference words come straight from the registers: start the generator, read four words,
    // then stop it again.
    HWRNG->HWRNG_CTRL_REG = HWRNG_RNG_ST;
    uint32_t words[4];
    for (uint32_t& w : words) w = HWRNG->HWRNG_RAND_NUM_REG;
    HWRNG->HWRNG_CTRL_REG = 0;
    uint8_t expected[16];
    std::memcpy(expected, words, sizeof expected);

    chip_sim::hwrng_seed(42);
    uint8_t buf[20];
    // 20 bytes is four past the largest fill, so writes beyond len would show up as changed 0xEE
    // bytes.
    std::memset(buf, 0xEE, sizeof buf);
    uint64_t before = chip_sim::hwrng_read_count();
    quor_hal_random_fill_buf(buf, c.len);
    EXPECT_EQ(chip_sim::hwrng_read_count() - before, c.reads);
    EXPECT_EQ(std::memcmp(buf, expected, c.len), 0);
    for (uint32_t i = c.len; i < sizeof buf; i++) EXPECT_EQ(buf[i], 0xEE) << "byte " << i << " written";
    EXPECT_EQ(HWRNG->HWRNG_CTRL_REG & HWRNG_RNG_ST, 0u);  // stopped again
  });
}

INSTANTIATE_TEST_SUITE_P(Hal, RandomFill,
                         ::testing::Values(FillCase{5, 2}, FillCase{4, 1}, FillCase{1, 1}, FillCase{0, 0},
                                           FillCase{16, 4}, FillCase{15, 4}),
                         [](const auto& info) { return "Len" + std::to_string(info.param.len); });

TEST_F(Random, InitTurnsTheGeneratorsClockOnAndLogs) {
  run_in_thread([] {
    quor_hal_random_init();
    // Init must turn on the generator's peripheral clock.
    EXPECT_TRUE(quor_hal_bus_is_enabled(QuorHalBusHWRNG_PCLK));
  });
  EXPECT_NE(log_text().find("[D][RNG] Initializing RNG"), std::string::npos) << log_text();
}

TEST_F(Random, TwoFillsGiveDifferentBytes) {
  run_in_thread([] {
    uint8_t a[8], b[8];
    // No reseed between the two calls, so the generator moves on and the second fill must differ.
    quor_hal_random_fill_buf(a, sizeof a);
    quor_hal_random_fill_buf(b, sizeof b);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  });
}

}  // namespace
}  // namespace hal_test
