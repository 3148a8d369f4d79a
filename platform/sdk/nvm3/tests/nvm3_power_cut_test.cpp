// Power cuts at every flash operation of scripted sequences, on the array
// directly (the fast HAL): writes, replaces, deletes, counters, the repacks
// they cause, and an erase of everything.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>

#include "nor_flash_hal.h"
#include "power_cut.h"

namespace nvm3_test {
namespace {

constexpr uint32_t kPages = 7;

struct DirectDevice {
  chip_sim::PowerRail rail;
  std::unique_ptr<NorFlashHal> hal;

  SweepDevice sweep() {
    return SweepDevice{
        [this] {
          rail.power_on();
          hal = std::make_unique<NorFlashHal>(kPages, rail);
        },
        [this] { return hal->init(); },
        [this]() -> chip_sim::PowerRail& { return rail; },
        [this] { rail.power_on(); },
    };
  }
};

// Flash erases the script makes when it runs through uncut.
uint64_t erases_of(const std::vector<Step>& script) {
  chip_sim::PowerRail rail;
  NorFlashHal hal(kPages, rail);
  nvm3_Init_t init = hal.init();
  nvm3_Handle_t h{};
  EXPECT_EQ(nvm3_open(&h, &init), ECODE_NVM3_OK);
  for (const Step& step : script) EXPECT_EQ(apply_to_store(&h, step), ECODE_NVM3_OK);
  nvm3_close(&h);
  return hal.flash().erases();
}

// Scripts of different seeds put their cuts into different records, page
// openings and repacks; eight of them take a few seconds.
class Nvm3PowerCutScript : public testing::TestWithParam<uint64_t> {};

TEST_P(Nvm3PowerCutScript, EveryOperationOfAScriptThatRepacks) {
  const std::vector<Step> script = make_script(GetParam(), 150);
  ASSERT_GE(erases_of(script), 4u) << "the script must repack, so that cuts land in repacks";
  DirectDevice device;
  auto start = std::chrono::steady_clock::now();
  SweepResult result = power_cut_sweep(device.sweep(), script);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("power-cut sweep: %zu steps, K = %llu flash operations, %llu cuts checked, %.2f s wall\n",
              script.size(), static_cast<unsigned long long>(result.operations),
              static_cast<unsigned long long>(result.cuts), seconds);
  EXPECT_EQ(result.cuts, result.operations);
}

INSTANTIATE_TEST_SUITE_P(Seeds, Nvm3PowerCutScript, testing::Range<uint64_t>(1, 9));

TEST(Nvm3PowerCut, EveryOperationOfAnEraseAll) {
  std::vector<Step> script = make_script(2, 30);
  script.push_back(Step{Step::EraseAll, 0, {}, 0});
  for (const Step& step : make_script(3, 10)) script.push_back(step);
  DirectDevice device;
  SweepResult result = power_cut_sweep(device.sweep(), script);
  EXPECT_EQ(result.cuts, result.operations);
}

// Writes of a 4,092-byte object, one of 2,000..3,500 bytes and a small
// one, near the capacity of the sweep's area.
std::vector<Step> large_object_script(uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Step> script;
  for (int i = 0; i < 50; i++) {
    Step step{Step::Write, 1 + static_cast<uint32_t>(rng() % 3), {}, 0};
    step.data.resize(step.key == 1 ? NVM3_MAX_OBJECT_SIZE : step.key == 2 ? 2000 + rng() % 1500 : rng() % 300);
    for (uint8_t& b : step.data) b = static_cast<uint8_t>(rng());
    script.push_back(step);
  }
  return script;
}

// Large objects near the area's capacity: a cut that tears a record header
// must not close the page, and one that tears a large object's copy in a
// repack must leave room to repeat the repack after the restart.
TEST(Nvm3PowerCut, LargeObjectsNearCapacity) {
  for (uint64_t seed = 1; seed <= 4 && !testing::Test::HasFailure(); seed++) {
    SCOPED_TRACE(seed);
    DirectDevice device;
    SweepResult result = power_cut_sweep(device.sweep(), large_object_script(seed));
    EXPECT_EQ(result.cuts, result.operations);
  }
}

}  // namespace
}  // namespace nvm3_test
