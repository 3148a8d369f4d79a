// A flash HAL for the store straight over a NorFlash array, without the
// controller's registers or simulated time: the fast way to run many power
// cuts. Host code for tests, benchmarks and the fuzz target.
#pragma once

#include <cstdint>
#include <vector>

#include "model/nor_flash.h"
#include "nvm3.h"

namespace nvm3_test {

class NorFlashHal {
 public:
  // An area of `pages` 4 KiB pages at `base` (a flash address), erased.
  NorFlashHal(uint32_t pages, chip_sim::PowerRail& rail, uint32_t base = 0x08000000u);

  chip_sim::NorFlash& flash() { return flash_; }
  const nvm3_HalHandle_t* handle() const { return &handle_; }
  nvm3_Init_t init(size_t cache_entries = 200, size_t max_object_size = NVM3_MAX_OBJECT_SIZE,
                   size_t repack_headroom = 0) const;
  uint32_t size() const { return flash_.geometry().size; }
  // Erases of each page so far.
  const std::vector<uint32_t>& erases_per_page() const { return erases_; }

 private:
  static const uint8_t* read_pointer(void* context, nvm3_HalPtr_t address, size_t length);
  static Ecode_t write(void* context, nvm3_HalPtr_t address, const void* data, size_t length);
  static Ecode_t page_erase(void* context, nvm3_HalPtr_t address);

  chip_sim::NorFlash flash_;
  uint32_t base_;
  nvm3_HalHandle_t handle_;
  std::vector<uint32_t> erases_;
};

}  // namespace nvm3_test
