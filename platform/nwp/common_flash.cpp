// The common flash commands: read, program (bits 1 -> 0 only) and erase of
// the radio's flash region from address 0. The NWP splits a program into
// the flash's pages and an erase into its sectors.
#include <algorithm>

#include "features.h"
#include "sl_status.h"

namespace nwp_sim {
namespace {

bool in_range(uint32_t address, uint32_t length) {
  // The sum is done in 64 bits so a range near the top of the address space cannot wrap back into
  // bounds, as 0xFFFFFFF0 + 0x20 would in 32 bits.
  return uint64_t{address} + length <= kCommonFlashGeometry.size;
}

uint64_t pages_touched(uint32_t address, uint32_t length) {
  uint32_t page = kCommonFlashGeometry.page_bytes;
  // Counts the index one past the last page minus the first page's index. For example, with
  // 256-byte pages, address 250 and length 10 touch 2 pages.
  return (uint64_t{address} + length + page - 1) / page - address / page;
}

uint64_t sectors_touched(uint32_t address, uint32_t length) {
  uint32_t sector = kCommonFlashGeometry.sector_bytes;
  return (uint64_t{address} + length + sector - 1) / sector - address / sector;
}

// What a request asks for, or the status that refuses it.
uint32_t check(const Request& request, NwpFlashRequest& fields, bool write) {
  // The checks run in order, and the first failure decides the status.
  if (!request_fields(request, fields)) return SL_STATUS_SI91X_MALFORMED_PACKET;
  bool erase = write && fields.flags == NWP_FLASH_ERASE;
  if (write && fields.flags > NWP_FLASH_ERASE) return SL_STATUS_INVALID_PARAMETER;
  if (fields.length == 0) return SL_STATUS_INVALID_PARAMETER;
  // Erase is exempt from the transfer cap since it carries no data.
  if (!erase && fields.length > kCommonFlashMaxTransfer) return SL_STATUS_INVALID_PARAMETER;
  if (!in_range(fields.address, fields.length)) return SL_STATUS_SI91X_FLASH_OUT_OF_RANGE;
  size_t data = request.payload.size() - sizeof(NwpFlashRequest);
  // An erase must carry no data and a program exactly length bytes. A read is not checked for
  // trailing data.
  if (write && data != (erase ? 0 : fields.length)) return SL_STATUS_SI91X_MALFORMED_PACKET;
  return SL_STATUS_OK;
}

Reply read(Nwp& nwp, const Request& request) {
  NwpFlashRequest fields;
  uint32_t status = check(request, fields, false);
  if (status != SL_STATUS_OK) return {status, {}};
  // check has already confirmed that the range lies inside the flash.
  const uint8_t* from = nwp.common_flash().data() + fields.address;
  return {SL_STATUS_OK, std::vector<uint8_t>(from, from + fields.length)};
}

Reply write(Nwp& nwp, const Request& request) {
  NwpFlashRequest fields;
  uint32_t status = check(request, fields, true);
  if (status != SL_STATUS_OK) return {status, {}};
  chip_sim::NorFlash& flash = nwp.common_flash();
  if (fields.flags == NWP_FLASH_ERASE) {
    uint32_t sector = kCommonFlashGeometry.sector_bytes;
    // Starts at the sector holding address and erases every sector the range overlaps. A failure
    // stops the loop and leaves the earlier sectors erased.
    for (uint64_t a = fields.address / sector * sector; a < uint64_t{fields.address} + fields.length; a += sector) {
      if (flash.erase_sector(static_cast<uint32_t>(a)) != chip_sim::NorFlash::Status::Ok) {
        return {SL_STATUS_SI91X_FLASH_WRITE_FAILED, {}};
      }
    }
    return {SL_STATUS_OK, {}};
  }
  const uint8_t* data = request.payload.data() + sizeof(NwpFlashRequest);
  uint32_t done = 0;
  while (done < fields.length) {
    uint32_t address = fields.address + done;
    // Counts the bytes left in the current page, so no program call crosses a page boundary. For
    // example, address 250 with length 10 and 256-byte pages programs 6 bytes, then 4.
    uint32_t room = kCommonFlashGeometry.page_bytes - address % kCommonFlashGeometry.page_bytes;
    uint32_t piece = std::min(room, fields.length - done);
    // A failure returns at once, and pieces already programmed stay programmed.
    if (flash.program(address, data + done, piece) != chip_sim::NorFlash::Status::Ok) {
      return {SL_STATUS_SI91X_FLASH_WRITE_FAILED, {}};
    }
    done += piece;
  }
  return {SL_STATUS_OK, {}};
}

// Refused requests cost the overhead only.
uint64_t read_latency(const Request& request) {
  NwpFlashRequest fields;
  if (check(request, fields, false) != SL_STATUS_OK) return kCommandOverheadCycles;
  // Charges per 16-byte unit, rounded up; for example, 20 bytes cost two units.
  return kCommandOverheadCycles + (fields.length + 15) / 16 * kFlashReadCyclesPer16Bytes;
}

uint64_t write_latency(const Request& request) {
  NwpFlashRequest fields;
  if (check(request, fields, true) != SL_STATUS_OK) return kCommandOverheadCycles;
  if (fields.flags == NWP_FLASH_ERASE) {
    return kCommandOverheadCycles + sectors_touched(fields.address, fields.length) * kFlashSectorEraseCycles;
  }
  return kCommandOverheadCycles + pages_touched(fields.address, fields.length) * kFlashPageProgramCycles;
}

}  // namespace

void register_common_flash_commands(Nwp& nwp) {
  // Both commands run on the management queue. The handlers hold nwp by reference, so it must
  // outlive them.
  nwp.register_command(NwpCommandFlashRead, {NwpQueueManagement, read_latency,
                                             [&nwp](const Request& request) { return read(nwp, request); }});
  nwp.register_command(NwpCommandFlashWrite, {NwpQueueManagement, write_latency,
                                              [&nwp](const Request& request) { return write(nwp, request); }});
}

}  // namespace nwp_sim
