// The flash controller: a command latches address, length and program
// buffer, the controller stays busy for the operation's time, and at its end
// the array is programmed or erased and the outcome shows in the status
// register (and on the interrupt line if enabled). The array's refusals
// (power lost, say) become status bits; a driver's mistakes are reported in
// one place, report_misuse.
#include "model/flash_model.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "chip/flash.h"
#include "chip/irq.h"
#include "model/bus.h"
#include "model/guest_error.h"
#include "model/register_map.h"
#include "model/interrupt_line.h"
#include "rtos_sim.h"

// The controller's register block, attached to the FlashModel instance in model().
FLASH_Type chip_sim_flash;

namespace chip_sim {
namespace {

constexpr uint32_t kNoEvent = 0;

// Maps the array's answer at the end of an operation to FLASH_STATUS error bits; both alignment
// refusals share ERR_ALIGN, and any value outside the listed cases reads as ERR_MISUSE.
uint32_t status_for(NorFlash::Status status) {
  switch (status) {
    case NorFlash::Status::Ok: return 0;
    case NorFlash::Status::OutOfRange: return FLASH_STATUS_ERR_RANGE;
    case NorFlash::Status::NotAligned:
    case NorFlash::Status::CrossesPage: return FLASH_STATUS_ERR_ALIGN;
    case NorFlash::Status::PowerLost: return FLASH_STATUS_ERR_POWER;
  }
  return FLASH_STATUS_ERR_MISUSE;
}

RegisterMap build_flash_registers() {
  constexpr uint32_t kStatusBits = FLASH_STATUS_BUSY | FLASH_STATUS_DONE | FLASH_STATUS_ERR_ANY;
  RegisterMap map(sizeof(FLASH_Type));
  // FLASH_LEN is given nine bits (up to 511), so lengths above 256 can be latched and are then
  // refused by refusal(); FLASH_CMD is write-only with two bits.
  map.add(offsetof(FLASH_Type, FLASH_ADDR), "FLASH_ADDR", Access::ReadWrite)
      .add(offsetof(FLASH_Type, FLASH_LEN), "FLASH_LEN", Access::ReadWrite, 0x1FFu)
      .add(offsetof(FLASH_Type, FLASH_CMD), "FLASH_CMD", Access::WriteOnly, 0x3u)
      .add(offsetof(FLASH_Type, FLASH_STATUS), "FLASH_STATUS", Access::ReadWrite, kStatusBits)
      .add(offsetof(FLASH_Type, FLASH_INTR_EN), "FLASH_INTR_EN", Access::ReadWrite, FLASH_INTR_DONE)
      .reserve(offsetof(FLASH_Type, RESERVED), sizeof(FLASH_Type::RESERVED))
      .add_array(offsetof(FLASH_Type, FLASH_DATA), 64, 4, "FLASH_DATA[%u]", Access::ReadWrite);
  return map;
}

class FlashModel : public MappedModel {
 public:
  FlashModel()
      : MappedModel("FLASH", build_flash_registers()),
        array_("application core flash",
               NorFlash::Geometry{CHIP_FLASH_SIZE, CHIP_FLASH_SECTOR_BYTES, CHIP_FLASH_PROGRAM_PAGE_BYTES},
               device_power_rail()) {}

  // FLASH_CMD is write-only; reads of it return 0 here without going through Model::read.
  uint32_t read(uint32_t offset) override {
    if (offset == offsetof(FLASH_Type, FLASH_CMD)) return 0;
    return Model::read(offset);
  }

  void write(uint32_t offset, uint32_t value) override {
    // FLASH_STATUS is write-one-to-clear for DONE and the error bits and works even while busy;
    // BUSY cannot be cleared by a write. Example: writing FLASH_STATUS_DONE clears DONE and leaves
    // any error bits set.
    if (offset == offsetof(FLASH_Type, FLASH_STATUS)) {
      latch(offset) &= ~(value & (FLASH_STATUS_DONE | FLASH_STATUS_ERR_ANY));
      return;
    }
    // FLASH_INTR_EN stays writable during an operation; finish() reads it only when the operation
    // ends.
    if (offset == offsetof(FLASH_Type, FLASH_INTR_EN)) {
      latch(offset) = value & FLASH_INTR_DONE;
      return;
    }
    // Any other register write while BUSY is refused, so the latched address, length and
    // FLASH_DATA cannot change mid-operation.
    if (busy()) {
      report_misuse("a register written while an operation runs (wait for FLASH_STATUS_BUSY to clear)", offset, offset);
      return;
    }
    if (offset == offsetof(FLASH_Type, FLASH_CMD)) {
      start(value);
      return;
    }
    Model::write(offset, value);
  }

  // Cancelling the pending event means the abandoned operation never reaches the array; zeroing
  // the block clears BUSY along with every other register.
  void power_on_reset() {
    if (event_ != kNoEvent) rtos_sim::cancel_event(event_);
    event_ = kNoEvent;
    std::memset(base(), 0, size());
  }

  NorFlash& array() { return array_; }
  uint64_t misuse_count() const { return misuse_count_; }
  const char* last_misuse() const { return last_misuse_.c_str(); }

 private:
  uint32_t& latch(uint32_t offset) { return reg(offset).latch; }
  bool busy() { return latch(offsetof(FLASH_Type, FLASH_STATUS)) & FLASH_STATUS_BUSY; }

  // Every driver error the controller detects goes through here, so that
  // the chip's guest-error reporting can take them over in one place.
  void report_misuse(const char* what, uint32_t value, uint32_t offset = offsetof(FLASH_Type, FLASH_CMD)) {
    misuse_count_++;
    {
      rtos_sim::HostScope host;
      char line[200];
      std::snprintf(line, sizeof line, "flash controller: %s (0x%08X)", what, static_cast<unsigned>(value));
      last_misuse_ = line;
    }
    // With the default handler this halts the run; only when an installed handler returns is the
    // misuse bit below set.
    report_guest_error(*this, offset, nullptr, last_misuse_.c_str());
    latch(offsetof(FLASH_Type, FLASH_STATUS)) |= FLASH_STATUS_ERR_MISUSE;
  }

  // Checks a command before it starts; a refused one ends at once. The
  // report names the address the driver gave.
  uint32_t refusal(uint32_t command, uint32_t offset, uint32_t length) {
    const uint32_t address = offset + CHIP_FLASH_BASE;
    if (command == FLASH_CMD_ERASE_SECTOR) {
      if (offset >= CHIP_FLASH_SIZE) {
        report_misuse("erase outside the flash: FLASH_ADDR must lie in 0x08000000..0x083FFFFF", address);
        return FLASH_STATUS_ERR_RANGE;
      }
      if (offset % CHIP_FLASH_SECTOR_BYTES != 0) {
        report_misuse("erase not on a sector: FLASH_ADDR must be a multiple of 4096", address);
        return FLASH_STATUS_ERR_ALIGN;
      }
      return 0;
    }
    // Written as length > SIZE - offset, after the offset check, so that offset + length cannot
    // overflow.
    if (length == 0 || length > CHIP_FLASH_PROGRAM_PAGE_BYTES || offset >= CHIP_FLASH_SIZE ||
        length > CHIP_FLASH_SIZE - offset) {
      report_misuse("program outside the flash, or FLASH_LEN not 1..256", address);
      return FLASH_STATUS_ERR_RANGE;
    }
    // Compares the program page of the first and the last byte. Example: offset 0x1F0, length 32
    // gives 0x1F0/256 = 1 but 0x20F/256 = 2, so it is refused; length 16 ends at 0x1FF and passes.
    if (offset / CHIP_FLASH_PROGRAM_PAGE_BYTES != (offset + length - 1) / CHIP_FLASH_PROGRAM_PAGE_BYTES) {
      report_misuse("program across a 256-byte program page: split it at the page boundary", address);
      return FLASH_STATUS_ERR_ALIGN;
    }
    return 0;
  }

  void start(uint32_t command) {
    uint32_t& status = latch(offsetof(FLASH_Type, FLASH_STATUS));
    // A new command drops the previous outcome before any check, so the ERR_MISUSE that a refusal
    // sets survives into finish().
    status &= ~(FLASH_STATUS_DONE | FLASH_STATUS_ERR_ANY);
    if (command != FLASH_CMD_PROGRAM && command != FLASH_CMD_ERASE_SECTOR) {
      report_misuse("unknown command: write FLASH_CMD_PROGRAM or FLASH_CMD_ERASE_SECTOR", command);
      // An unknown command still completes at once: DONE plus ERR_MISUSE, and the interrupt if
      // enabled.
      finish(0);
      return;
    }
    // Addresses below the flash wrap to huge offsets and are refused.
    uint32_t offset = latch(offsetof(FLASH_Type, FLASH_ADDR)) - CHIP_FLASH_BASE;
    uint32_t length = latch(offsetof(FLASH_Type, FLASH_LEN));
    if (uint32_t refused = refusal(command, offset, length)) {
      finish(refused);
      return;
    }
    uint64_t cycles = kFlashEraseCycles;
    if (command == FLASH_CMD_PROGRAM) {
      cycles = kFlashProgramCycles;
      // Snapshots FLASH_DATA at command time; the array is programmed from this copy when the
      // event fires.
      std::memcpy(buffer_, &latch(offsetof(FLASH_Type, FLASH_DATA)), sizeof buffer_);
    }
    status |= FLASH_STATUS_BUSY;
    event_ = rtos_sim::schedule_event(rtos_sim::now_cycles() + cycles, [this, command, offset, length] {
      // Cleared before the array is touched, so a later power_on_reset does not cancel an event
      // that has already run.
      event_ = kNoEvent;
      NorFlash::Status result = command == FLASH_CMD_PROGRAM ? array_.program(offset, program_bytes(), length)
                                                             : array_.erase_sector(offset);
      finish(status_for(result));
    });
  }

  // The program buffer's bytes in flash order (byte i in bits 8*(i%4) of
  // word i/4).
  const uint8_t* program_bytes() {
    // Example: buffer_[0] = 0x44332211 gives bytes 0x11, 0x22, 0x33, 0x44 at indices 0 to 3.
    for (uint32_t i = 0; i < sizeof bytes_; i++) bytes_[i] = static_cast<uint8_t>(buffer_[i / 4] >> (8 * (i % 4)));
    return bytes_;
  }

  void finish(uint32_t error_bits) {
    uint32_t& status = latch(offsetof(FLASH_Type, FLASH_STATUS));
    // Clears BUSY, sets DONE and ORs in error_bits, keeping any ERR_MISUSE already set; the
    // interrupt goes out only when FLASH_INTR_DONE is enabled.
    status = (status & ~FLASH_STATUS_BUSY) | FLASH_STATUS_DONE | error_bits;
    if (latch(offsetof(FLASH_Type, FLASH_INTR_EN)) & FLASH_INTR_DONE) raise_interrupt(ChipIrqFlash);
  }

  NorFlash array_;
  uint64_t event_ = kNoEvent;
  uint32_t buffer_[64] = {};
  uint8_t bytes_[CHIP_FLASH_PROGRAM_PAGE_BYTES] = {};
  uint64_t misuse_count_ = 0;
  std::string last_misuse_;
};

// A function-local static built inside a HostScope, so construction and attach happen once,
// whichever caller comes first.
FlashModel& model() {
  // Built on first use (before main, by g_attach), from the host's memory.
  static FlashModel* m = [] {
    rtos_sim::HostScope host;
    static FlashModel instance;
    attach(&chip_sim_flash, sizeof chip_sim_flash, &instance);
    return &instance;
  }();
  return *m;
}

struct Attach {
  // Its constructor calls model(), so the block is attached during static initialization.
  Attach() { model(); }
} g_attach;

}  // namespace

NorFlash& app_flash() { return model().array(); }
void flash_power_on_reset() { model().power_on_reset(); }
uint64_t flash_misuse_count() { return model().misuse_count(); }
const char* flash_last_misuse() { return model().last_misuse(); }

}  // namespace chip_sim

// Addresses below CHIP_FLASH_BASE wrap to large offsets and, like those past the end, give
// nullptr; the others point into the array's bytes.
const uint8_t* chip_sim_flash_read(uint32_t address) {
  uint32_t offset = address - CHIP_FLASH_BASE;
  if (offset >= CHIP_FLASH_SIZE) return nullptr;
  return chip_sim::app_flash().data() + offset;
}
