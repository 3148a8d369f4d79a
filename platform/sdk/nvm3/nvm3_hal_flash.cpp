// nvm3_halFlashHandle: the application core's flash through its controller
// (chip/flash.h). One operation at a time, polled: a program is over in
// 10 µs, so the driver spins on the status register; a sector erase takes
// 40 ms, during which the driver sleeps a tick at a time when the kernel
// runs (start-up code, before the scheduler, spins).
#include "FreeRTOS.h"
#include "chip/flash.h"
#include "nvm3.h"
#include "task.h"

namespace {

bool in_flash(nvm3_HalPtr_t address, size_t length) {
  return address >= CHIP_FLASH_BASE && address - CHIP_FLASH_BASE <= CHIP_FLASH_SIZE &&
         length <= CHIP_FLASH_SIZE - (address - CHIP_FLASH_BASE);
}

// Waits for the operation to end; true if it succeeded. Clears the status.
bool finished_ok(bool long_operation) {
  while (FLASH->FLASH_STATUS & FLASH_STATUS_BUSY) {
    if (long_operation && xTaskGetSchedulerState() == taskSCHEDULER_RUNNING) vTaskDelay(1);
  }
  const uint32_t status = FLASH->FLASH_STATUS;
  FLASH->FLASH_STATUS = FLASH_STATUS_DONE | FLASH_STATUS_ERR_ANY;
  return (status & FLASH_STATUS_ERR_ANY) == 0;
}

const uint8_t* read_pointer(void*, nvm3_HalPtr_t address, size_t length) {
  return in_flash(address, length) ? CHIP_FLASH_READ(address) : nullptr;
}

Ecode_t write(void*, nvm3_HalPtr_t address, const void* data, size_t length) {
  if (!in_flash(address, length)) return ECODE_NVM3_ERR_WRITE_FAILED;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    // One program per program page.
    uint32_t chunk = CHIP_FLASH_PROGRAM_PAGE_BYTES - address % CHIP_FLASH_PROGRAM_PAGE_BYTES;
    if (chunk > length) chunk = static_cast<uint32_t>(length);
    for (uint32_t word = 0; word * 4 < chunk; word++) {
      uint32_t value = 0xFFFFFFFFu;  // bytes past the chunk are not programmed
      for (uint32_t i = 0; i < 4 && word * 4 + i < chunk; i++) {
        value &= ~(0xFFu << (8 * i));
        value |= static_cast<uint32_t>(bytes[word * 4 + i]) << (8 * i);
      }
      FLASH->FLASH_DATA[word] = value;
    }
    FLASH->FLASH_ADDR = address;
    FLASH->FLASH_LEN = chunk;
    FLASH->FLASH_CMD = FLASH_CMD_PROGRAM;
    if (!finished_ok(false)) return ECODE_NVM3_ERR_WRITE_FAILED;
    address += chunk;
    bytes += chunk;
    length -= chunk;
  }
  return ECODE_NVM3_OK;
}

Ecode_t page_erase(void*, nvm3_HalPtr_t address) {
  if (!in_flash(address, CHIP_FLASH_SECTOR_BYTES)) return ECODE_NVM3_ERR_ERASE_FAILED;
  FLASH->FLASH_ADDR = address;
  FLASH->FLASH_CMD = FLASH_CMD_ERASE_SECTOR;
  return finished_ok(true) ? ECODE_NVM3_OK : ECODE_NVM3_ERR_ERASE_FAILED;
}

}  // namespace

extern "C" const nvm3_HalHandle_t nvm3_halFlashHandle = {read_pointer, write, page_erase, nullptr};
