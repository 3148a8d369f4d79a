/*
 * A test flash driver for the store, over a simulated NOR flash on a power rail: sectors of one
 * page, program pages of 256 bytes. The handle carries `this` as its context, so each static
 * callback recovers its own instance. init hands the store the area's base, its size and that
 * handle; writes are split at program-page boundaries, and successful erases are counted per page.
 */
#include "nor_flash_hal.h"

namespace nvm3_test {

NorFlashHal::NorFlashHal(uint32_t pages, chip_sim::PowerRail& rail, uint32_t base)
    : flash_("nvm3 test area", {pages * NVM3_PAGE_BYTES, NVM3_PAGE_BYTES, 256}, rail),
      base_(base),
      handle_{read_pointer, write, page_erase, this},
      erases_(pages, 0) {}

nvm3_Init_t NorFlashHal::init(size_t cache_entries, size_t max_object_size, size_t repack_headroom) const {
  return nvm3_Init_t{base_, flash_.geometry().size, cache_entries, max_object_size, repack_headroom, &handle_};
}

const uint8_t* NorFlashHal::read_pointer(void* context, nvm3_HalPtr_t address, size_t length) {
  auto* self = static_cast<NorFlashHal*>(context);
  uint32_t offset = address - self->base_;
  // Unsigned offsets: address below base is rejected first. Length is compared with size minus
  // offset, so the sum cannot overflow.
  if (address < self->base_ || offset > self->size() || length > self->size() - offset) return nullptr;
  return self->flash_.data() + offset;
}

Ecode_t NorFlashHal::write(void* context, nvm3_HalPtr_t address, const void* data, size_t length) {
  auto* self = static_cast<NorFlashHal*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t offset = address - self->base_;
  while (length > 0) {
    // Bytes up to the next program-page boundary; offset 300 gives 256 - 44 = 212.
    uint32_t chunk = 256 - offset % 256;
    if (chunk > length) chunk = static_cast<uint32_t>(length);
    if (self->flash_.program(offset, bytes, chunk) != chip_sim::NorFlash::Status::Ok) {
      return ECODE_NVM3_ERR_WRITE_FAILED;
    }
    offset += chunk;
    bytes += chunk;
    length -= chunk;
  }
  return ECODE_NVM3_OK;
}

Ecode_t NorFlashHal::page_erase(void* context, nvm3_HalPtr_t address) {
  auto* self = static_cast<NorFlashHal*>(context);
  uint32_t offset = address - self->base_;
  if (self->flash_.erase_sector(offset) != chip_sim::NorFlash::Status::Ok) return ECODE_NVM3_ERR_ERASE_FAILED;
  // Counts only erases the flash reported as done, indexed by page.
  self->erases_[offset / NVM3_PAGE_BYTES]++;
  return ECODE_NVM3_OK;
}

}  // namespace nvm3_test
