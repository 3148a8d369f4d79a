// The common-flash commands. The SDK refuses what it can tell is wrong
// without the NWP (null pointers, sizes beyond its buffers); the NWP judges
// lengths and ranges against its flash.
#include "chip/nwp_commands.h"
#include "sl_nwp_host.h"
#include "sl_si91x_driver.h"

// Refuses a null buffer and any length over SL_SI91X_COMMON_FLASH_MAX_TRANSFER before building the
// command; the response capacity is that same length, so the caller's buffer is the one the answer
// lands in.
sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address, size_t length, uint8_t* buffer) {
  if (buffer == nullptr) return SL_STATUS_NULL_POINTER;
  if (length > SL_SI91X_COMMON_FLASH_MAX_TRANSFER) return SL_STATUS_INVALID_PARAMETER;
  // The third field is the flag byte, 0 for a plain read.
  NwpFlashRequest request{address, static_cast<uint32_t>(length), 0, {}};
  uint16_t got = 0;
  sl_nwp_command_t c{.queue = NwpQueueManagement,
                     .command = NwpCommandFlashRead,
                     .request = &request,
                     .request_length = sizeof request,
                     .response = buffer,
                     .response_capacity = static_cast<uint16_t>(length),
                     .response_length = &got,
                     .timeout_ms = SL_SI91X_COMMON_FLASH_TIMEOUT_MS};
  return sl_nwp_command_exact(&c);
}

sl_status_t sl_si91x_command_to_write_common_flash(uint32_t address, const uint8_t* data, uint32_t length,
                                                   uint8_t erase) {
  // Erase takes no data: data must be null, and its length is not held to the transfer limit
  // because it goes to the NWP inside the request only.
  if (erase > 1) return SL_STATUS_INVALID_PARAMETER;
  if (erase == 1 && data != nullptr) return SL_STATUS_INVALID_PARAMETER;
  if (erase == 0 && data == nullptr) return SL_STATUS_NULL_POINTER;
  if (erase == 0 && length > SL_SI91X_COMMON_FLASH_MAX_TRANSFER) return SL_STATUS_INVALID_PARAMETER;
  // NWP_FLASH_ERASE is set only when erase is 1.
  NwpFlashRequest request{address, length, static_cast<uint8_t>(erase ? NWP_FLASH_ERASE : 0), {}};
  sl_nwp_command_t c{.queue = NwpQueueManagement,
                     .command = NwpCommandFlashWrite,
                     .request = &request,
                     .request_length = sizeof request,
                     .data = data,
                     .data_length = static_cast<uint16_t>(erase ? 0 : length),
                     .timeout_ms = SL_SI91X_COMMON_FLASH_TIMEOUT_MS};
  return sl_nwp_command(&c);
}
