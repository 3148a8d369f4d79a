/* The radio SDK's common-flash commands: the radio's own flash, from
 * address 0 (SL_SI91X_COMMON_FLASH_SIZE bytes, 4 KiB sectors), as NOR: a
 * write only clears bits, an erase sets whole sectors to 0xFF. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SL_SI91X_COMMON_FLASH_SIZE (64u * 1024u)
#define SL_SI91X_COMMON_FLASH_SECTOR_SIZE 4096u
/* The most bytes one read or one program carries. */
#define SL_SI91X_COMMON_FLASH_MAX_TRANSFER 1400u
/* The time limit of one common-flash command. */
#define SL_SI91X_COMMON_FLASH_TIMEOUT_MS 5000u

/* Copies `length` bytes from `address` into `buffer`. Refused: a null
 * buffer (SL_STATUS_NULL_POINTER), a length of 0 or above
 * SL_SI91X_COMMON_FLASH_MAX_TRANSFER (SL_STATUS_INVALID_PARAMETER), a range
 * beyond the flash (SL_STATUS_SI91X_FLASH_OUT_OF_RANGE). */
sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address, size_t length, uint8_t* buffer);

/* erase = 0: programs `length` bytes of `data` at `address` (bits only go
 * from 1 to 0). erase = 1 and a null `data`: erases every sector that holds
 * a byte of [address, address + length). Refused: erase other than 0 or 1,
 * or data with erase = 1, or no data with erase = 0 (SL_STATUS_INVALID_PARAMETER
 * and SL_STATUS_NULL_POINTER), a length of 0, a program above
 * SL_SI91X_COMMON_FLASH_MAX_TRANSFER (SL_STATUS_INVALID_PARAMETER), a range
 * beyond the flash (SL_STATUS_SI91X_FLASH_OUT_OF_RANGE); a flash that lost
 * power gives SL_STATUS_SI91X_FLASH_WRITE_FAILED. */
sl_status_t sl_si91x_command_to_write_common_flash(uint32_t address, const uint8_t* data, uint32_t length,
                                                   uint8_t erase);

#ifdef __cplusplus
}
#endif
