// The application core's flash (chip/flash.h): the array behind the
// memory-mapped reads, and the controller that programs and erases it on
// simulated time.
#pragma once

#include <cstdint>

#include "model/nor_flash.h"

namespace chip_sim {

// How long the controller stays busy (180 MHz core cycles).
constexpr uint64_t kFlashProgramCycles = 1800;      // 10 µs per program, up to 256 bytes
constexpr uint64_t kFlashEraseCycles = 7200000;     // 40 ms per sector

// The core's flash array: CHIP_FLASH_SIZE bytes, 4 KiB sectors, 256-byte
// program pages, on device_power_rail(). Offset 0 is CHIP_FLASH_BASE. It
// keeps its content across chip resets (and, attached to a file, across
// runs).
NorFlash& app_flash();

// A chip reset: the controller's registers back to their reset values, an
// operation in flight abandoned where it stands (the array keeps what it
// holds; an operation that had not ended changed nothing).
void flash_power_on_reset();

// Driver errors the controller has reported since the process started (a
// write while busy, an unknown command, an operation outside the flash or
// misaligned), and the last one's description.
uint64_t flash_misuse_count();
const char* flash_last_misuse();

}  // namespace chip_sim
