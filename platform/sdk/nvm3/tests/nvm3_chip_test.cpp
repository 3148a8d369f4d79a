// The store end to end on the simulated chip: firmware threads, the flash
// controller's registers (nvm3_halFlashHandle), the core's flash array, the
// device's power rail, simulated time.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "chip/flash.h"
#include "model/flash_model.h"
#include "nvm3.h"
#include "nvm3_model.h"
#include "power_cut.h"
#include "rtos_sim.h"
#include "runtime_fixture.h"

namespace {

// Counts of lock entries and exits and the deepest nesting seen; EveryCallTakesTheFirmwaresLock
// resets them before it starts.
int g_locks_begun = 0;
int g_locks_ended = 0;
int g_lock_depth_max = 0;

}  // namespace

// The firmware's own lock, as the settings service defines it.
extern "C" void nvm3_lockBegin(void) {
  // Current depth is entries minus exits; keep the largest value seen.
  g_locks_begun++;
  if (g_locks_begun - g_locks_ended > g_lock_depth_max) g_lock_depth_max = g_locks_begun - g_locks_ended;
}
extern "C" void nvm3_lockEnd(void) { g_locks_ended++; }

namespace nvm3_test {
namespace {

using Nvm3Chip = runtime_test::RuntimeTest;

// Sets the bytes to 0xFF, the erased state of NOR flash, directly in the array; app_flash is
// indexed from the start of flash, hence the subtraction of CHIP_FLASH_BASE.
void blank_area(uint32_t address, uint32_t size) {
  std::vector<uint8_t> blank(size, 0xFF);
  chip_sim::app_flash().force_bytes(address - CHIP_FLASH_BASE, blank.data(), size);
}

TEST_F(Nvm3Chip, DefaultStoreKeepsTheBondAcrossAChipResetOnSimulatedFlashTime) {
  run_in_thread([] {
    blank_area(NVM3_DEFAULT_AREA_ADDRESS, NVM3_DEFAULT_AREA_SIZE);
    ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
    std::vector<uint8_t> bond(118);
    for (size_t i = 0; i < bond.size(); i++) bond[i] = static_cast<uint8_t>(i * 3);
    // Snapshots taken so the program count and elapsed cycles cover only the next write.
    const uint64_t programs = chip_sim::app_flash().programs();
    const uint64_t start = rtos_sim::now_cycles();
    ASSERT_EQ(nvm3_writeData(nvm3_defaultHandle, 0x1000, bond.data(), bond.size()), ECODE_NVM3_OK);
    const uint64_t took = rtos_sim::now_cycles() - start;
    // A page header, a record header and its data: at least three programs
    // of 10 µs each, and the write waited for them.
    const uint64_t done = chip_sim::app_flash().programs() - programs;
    EXPECT_GE(done, 3u);
    // Simulated time advanced at least one program time per program, so the write blocked until
    // each one finished.
    EXPECT_GE(took, done * chip_sim::kFlashProgramCycles);
    ASSERT_EQ(nvm3_writeCounter(nvm3_defaultHandle, 0x1001, 41), ECODE_NVM3_OK);
    ASSERT_EQ(nvm3_incrementCounter(nvm3_defaultHandle, 0x1001, nullptr), ECODE_NVM3_OK);
    ASSERT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
    chip_sim::flash_power_on_reset();  // a chip reset keeps the flash
    ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
    EXPECT_EQ(read_store(nvm3_defaultHandle),
              (Contents{{0x1000, Object{false, bond, 0}}, {0x1001, Object{true, {}, 42}}}));
    // Rewriting the bond until the area repacks: each erase keeps the
    // writer 40 ms of simulated time.
    const uint64_t erases = chip_sim::app_flash().erases();
    const uint64_t repack_start = rtos_sim::now_cycles();
    // 400 rewrites of the same key; the last one leaves bond[0] at 399 mod 256 = 143, which the
    // read after restart must return.
    for (int i = 0; i < 400; i++) {
      bond[0] = static_cast<uint8_t>(i);
      ASSERT_EQ(nvm3_writeData(nvm3_defaultHandle, 0x1000, bond.data(), bond.size()), ECODE_NVM3_OK);
    }
    const uint64_t erased = chip_sim::app_flash().erases() - erases;
    EXPECT_GE(erased, 3u);
    // Like the write timing above: each erase cost the writer at least its full erase time.
    EXPECT_GE(rtos_sim::now_cycles() - repack_start, erased * chip_sim::kFlashEraseCycles);
    ASSERT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
    ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
    std::vector<uint8_t> back(118);
    ASSERT_EQ(nvm3_readData(nvm3_defaultHandle, 0x1000, back.data(), back.size()), ECODE_NVM3_OK);
    EXPECT_EQ(back, bond);
    ASSERT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
  });
  // Checked after the thread has finished: the controller recorded no wrong use of its registers.
  EXPECT_EQ(chip_sim::flash_misuse_count(), 0u) << chip_sim::flash_last_misuse();
}

TEST_F(Nvm3Chip, EveryCallTakesTheFirmwaresLock) {
  run_in_thread([] {
    blank_area(NVM3_DEFAULT_AREA_ADDRESS, NVM3_DEFAULT_AREA_SIZE);
    g_locks_begun = g_locks_ended = g_lock_depth_max = 0;
    ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
    uint32_t value = 0;
    EXPECT_EQ(nvm3_writeCounter(nvm3_defaultHandle, 1, 1), ECODE_NVM3_OK);
    EXPECT_EQ(nvm3_readCounter(nvm3_defaultHandle, 1, &value), ECODE_NVM3_OK);
    EXPECT_EQ(nvm3_countObjects(nvm3_defaultHandle), 1u);
    EXPECT_FALSE(nvm3_repackNeeded(nvm3_defaultHandle));
    EXPECT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
    // Six calls, from initDefault through deinitDefault, each take the lock exactly once.
    EXPECT_EQ(g_locks_begun, 6);
    EXPECT_EQ(g_locks_ended, 6);
    EXPECT_EQ(g_lock_depth_max, 1) << "never taken twice";
  });
}

TEST_F(Nvm3Chip, PowerCutAtEveryFlashOperationThroughTheController) {
  run_in_thread([] {
    constexpr uint32_t kArea = NVM3_DEFAULT_AREA_ADDRESS;
    // A seven-page area at the default address.
    constexpr uint32_t kSize = 7 * NVM3_PAGE_BYTES;
    chip_sim::PowerRail& rail = chip_sim::device_power_rail();
    // In order: a fresh device with power on and the area blanked, the open parameters (a 50-entry
    // cache and the controller's HAL), the rail the sweep cuts, and a restart that powers on and
    // resets the controller but keeps the flash.
    SweepDevice device{
        [&] {
          rail.power_on();
          chip_sim::flash_power_on_reset();
          blank_area(kArea, kSize);
        },
        [] { return nvm3_Init_t{kArea, kSize, 50, NVM3_MAX_OBJECT_SIZE, 0, &nvm3_halFlashHandle}; },
        [&]() -> chip_sim::PowerRail& { return rail; },
        [&] {
          rail.power_on();
          chip_sim::flash_power_on_reset();
        },
    };
    const uint64_t erases = chip_sim::app_flash().erases();
    SweepResult result = power_cut_sweep(device, make_script(4, 45));
    std::printf("power-cut sweep through the controller: K = %llu\n",
                static_cast<unsigned long long>(result.operations));
    // A cut was made at every flash operation the script performs.
    EXPECT_EQ(result.cuts, result.operations);
    EXPECT_GT(chip_sim::app_flash().erases(), erases) << "the script repacks";
  });
  EXPECT_EQ(chip_sim::flash_misuse_count(), 0u) << chip_sim::flash_last_misuse();
}

}  // namespace
}  // namespace nvm3_test
