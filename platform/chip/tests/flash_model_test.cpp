// The core's flash controller: programs and erases on simulated time,
// memory-mapped reads, the driver errors it reports, power lost, the done
// interrupt, and a chip reset in the middle of an operation.
#include "chip/flash.h"

#include <string>
#include <vector>

#include "chip/core.h"
#include "chip/irq.h"
#include "model/flash_model.h"
#include "model/guest_error.h"
#include "quor/core/kernel.h"
#include "rtos_sim.h"
#include "runtime_fixture.h"

namespace chip_test {
namespace {

using FlashModel = runtime_test::RuntimeTest;

constexpr uint32_t kSector = CHIP_FLASH_BASE + 0x100000;  // a sector nobody else uses

// Writes 0xFF over the whole sector straight into the array, without controller timing or checks,
// so each test and each case starts from erased flash.
void blank_sector() {
  std::vector<uint8_t> blank(CHIP_FLASH_SECTOR_BYTES, 0xFF);
  chip_sim::app_flash().force_bytes(kSector - CHIP_FLASH_BASE, blank.data(), CHIP_FLASH_SECTOR_BYTES);
}

// Starts a program of `length` bytes (pattern i * 5 + 1) at `address`.
void start_program(uint32_t address, uint32_t length) {
  // Fills all 64 data words (256 bytes) with byte n = n * 5 + 1, keeping only its low 8 bits. For
  // example, word 1 holds bytes 4..7, which are 21, 26, 31 and 36, giving 0x241F1A15. Only the
  // first `length` bytes are programmed.
  for (uint32_t word = 0; word < 64; word++) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; i++) value |= static_cast<uint32_t>((word * 4 + i) * 5 + 1) << (8 * i) & (0xFFu << (8 * i));
    FLASH->FLASH_DATA[word] = value;
  }
  FLASH->FLASH_ADDR = address;
  FLASH->FLASH_LEN = length;
  // The command write starts the operation, so the address and length must already be in place.
  FLASH->FLASH_CMD = FLASH_CMD_PROGRAM;
}

// Polls until the operation ends; returns the status and the cycles it took.
uint32_t wait_done(uint64_t* cycles = nullptr) {
  // Polls BUSY until it drops. The elapsed cycles come from the simulated clock.
  const uint64_t start = rtos_sim::now_cycles();
  while (FLASH->FLASH_STATUS & FLASH_STATUS_BUSY) {
  }
  if (cycles) *cycles = rtos_sim::now_cycles() - start;
  const uint32_t status = FLASH->FLASH_STATUS;
  // Writing the done and error bits back acknowledges them, so the next operation starts from a
  // clear status.
  FLASH->FLASH_STATUS = FLASH_STATUS_DONE | FLASH_STATUS_ERR_ANY;
  return status;
}

TEST_F(FlashModel, ProgramsAndErasesOnSimulatedTimeAndReadsSeeTheResult) {
  run_in_thread([] {
    blank_sector();
    // The mapped pointer is taken before the program starts. Reads through it still track the
    // array afterwards.
    const uint8_t* mapped = CHIP_FLASH_READ(kSector + 0x10);
    start_program(kSector + 0x10, 8);
    EXPECT_TRUE(FLASH->FLASH_STATUS & FLASH_STATUS_BUSY);
    EXPECT_EQ(mapped[0], 0xFF) << "a program shows only once it is done";
    uint64_t cycles = 0;
    EXPECT_EQ(wait_done(&cycles), FLASH_STATUS_DONE);
    // The polling loop may see BUSY drop slightly early or late. So the check allows 8 cycles
    // under and 64 over the modelled program time.
    EXPECT_GE(cycles, chip_sim::kFlashProgramCycles - 8);
    EXPECT_LE(cycles, chip_sim::kFlashProgramCycles + 64);
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(mapped[i], static_cast<uint8_t>(i * 5 + 1)) << i;
    EXPECT_EQ(mapped[8], 0xFF) << "FLASH_LEN bytes only";
    FLASH->FLASH_ADDR = kSector;
    FLASH->FLASH_CMD = FLASH_CMD_ERASE_SECTOR;
    EXPECT_EQ(wait_done(&cycles), FLASH_STATUS_DONE);
    EXPECT_GE(cycles, chip_sim::kFlashEraseCycles - 8);
    EXPECT_EQ(mapped[0], 0xFF);
    EXPECT_EQ(CHIP_FLASH_READ(CHIP_FLASH_BASE + CHIP_FLASH_SIZE), nullptr) << "past the flash";
  });
}

TEST_F(FlashModel, DriverErrorsAreReportedAndChangeNothing) {
  struct Case {
    const char* name;
    void (*act)();
    uint32_t error;
  };
  // Each action is a capture-free lambda stored as a plain function pointer.
  const Case cases[] = {
      {"erase not on a sector",
       [] {
         FLASH->FLASH_ADDR = kSector + 0x100;
         FLASH->FLASH_CMD = FLASH_CMD_ERASE_SECTOR;
       },
       FLASH_STATUS_ERR_ALIGN},
      {"program across a program page", [] { start_program(kSector + 0xF8, 16); }, FLASH_STATUS_ERR_ALIGN},
      {"program of 0 bytes", [] { start_program(kSector, 0); }, FLASH_STATUS_ERR_RANGE},
      {"program below the flash", [] { start_program(CHIP_FLASH_BASE - 0x100, 4); }, FLASH_STATUS_ERR_RANGE},
      {"erase past the flash",
       [] {
         FLASH->FLASH_ADDR = CHIP_FLASH_BASE + CHIP_FLASH_SIZE;
         FLASH->FLASH_CMD = FLASH_CMD_ERASE_SECTOR;
       },
       FLASH_STATUS_ERR_RANGE},
      {"unknown command", [] { FLASH->FLASH_CMD = 7; }, FLASH_STATUS_ERR_MISUSE},
  };
  run_in_thread([&] {
    chip_sim::GuestErrorRecorder guest;  // each case is a driver error the chip reports
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      blank_sector();
      // Snapshots taken before each case show that exactly one misuse was counted and that the
      // power rail saw no operation start.
      const uint64_t misuses = chip_sim::flash_misuse_count();
      const uint64_t operations = chip_sim::device_power_rail().operations();
      c.act();
      const uint32_t status = wait_done();
      // Only DONE and the case's own error must be set; other status bits are not checked here.
      EXPECT_EQ(status & (FLASH_STATUS_DONE | c.error), FLASH_STATUS_DONE | c.error);
      EXPECT_EQ(chip_sim::flash_misuse_count(), misuses + 1);
      EXPECT_EQ(chip_sim::device_power_rail().operations(), operations) << "no operation started";
    }
    // A command while busy is ignored: the running program completes alone.
    blank_sector();
    start_program(kSector, 4);
    FLASH->FLASH_ADDR = kSector;
    // The erase is written while the 4-byte program is still busy.
    FLASH->FLASH_CMD = FLASH_CMD_ERASE_SECTOR;
    EXPECT_NE(std::string(chip_sim::flash_last_misuse()).find("while an operation runs"), std::string::npos);
    EXPECT_EQ(wait_done() & (FLASH_STATUS_DONE | FLASH_STATUS_ERR_MISUSE), FLASH_STATUS_DONE | FLASH_STATUS_ERR_MISUSE);
    EXPECT_EQ(CHIP_FLASH_READ(kSector)[0], 1) << "the program went on, the erase never started";
    std::vector<std::string> reports = guest.take();
    // One report per case, and one more each for: command 7's bit that no
    // command has (the register map's check), the two writes while busy.
    ASSERT_EQ(reports.size(), std::size(cases) + 3) << "every driver error is a guest error";
    EXPECT_NE(reports.back().find("FLASH+0x"), std::string::npos) << reports.back();
  });
}

TEST_F(FlashModel, LostPowerFailsOperationsUntilTheChipPowersUpAgain) {
  run_in_thread([] {
    blank_sector();
    chip_sim::PowerRail& rail = chip_sim::device_power_rail();
    // A cut is planned on the rail, so the program ends with ERR_POWER. Every later operation
    // fails the same way until power comes back.
    rail.plan_cut(1, 3);
    start_program(kSector, 64);
    EXPECT_EQ(wait_done() & FLASH_STATUS_ERR_POWER, FLASH_STATUS_ERR_POWER);
    FLASH->FLASH_ADDR = kSector;
    FLASH->FLASH_CMD = FLASH_CMD_ERASE_SECTOR;
    EXPECT_EQ(wait_done() & FLASH_STATUS_ERR_POWER, FLASH_STATUS_ERR_POWER);
    EXPECT_NE(CHIP_FLASH_READ(kSector + 63)[0], 63 * 5 + 1) << "the torn program is not whole";
    // Both steps are needed before the erase succeeds: the rail powers on, then the flash
    // controller gets its power-on reset.
    rail.power_on();
    chip_sim::flash_power_on_reset();
    FLASH->FLASH_ADDR = kSector;
    FLASH->FLASH_CMD = FLASH_CMD_ERASE_SECTOR;
    EXPECT_EQ(wait_done(), FLASH_STATUS_DONE);
  });
}

int g_done_interrupts = 0;
// Acknowledging DONE from the handler leaves FLASH_STATUS at 0, which the test then checks.
void on_flash_done() {
  g_done_interrupts++;
  FLASH->FLASH_STATUS = FLASH_STATUS_DONE;
}

TEST_F(FlashModel, TheDoneInterruptAndAResetThatAbandonsTheOperationInFlight) {
  run_in_thread([] {
    blank_sector();
    g_done_interrupts = 0;
    chip_set_irq_handler(ChipIrqFlash, on_flash_done);
    chip_nvic_enable(ChipIrqFlash);
    FLASH->FLASH_INTR_EN = FLASH_INTR_DONE;
    start_program(kSector, 4);
    // The delay lets the program finish and its interrupt run.
    quor_delay_ms(1);
    EXPECT_EQ(g_done_interrupts, 1);
    EXPECT_EQ(static_cast<uint32_t>(FLASH->FLASH_STATUS), 0u) << "the handler acknowledged it";
    FLASH->FLASH_ADDR = kSector;
    FLASH->FLASH_CMD = FLASH_CMD_ERASE_SECTOR;
    // The reset lands while the erase runs. It clears STATUS and INTR_EN and abandons the erase,
    // so the programmed byte stays 1 and no second interrupt follows.
    chip_sim::flash_power_on_reset();
    EXPECT_EQ(static_cast<uint32_t>(FLASH->FLASH_STATUS), 0u);
    EXPECT_EQ(static_cast<uint32_t>(FLASH->FLASH_INTR_EN), 0u);
    quor_delay_ms(100);
    EXPECT_EQ(CHIP_FLASH_READ(kSector)[0], 1) << "the erase was abandoned, the array kept";
    EXPECT_EQ(g_done_interrupts, 1);
  });
}

}  // namespace
}  // namespace chip_test
