/* The application core's flash: 4 MiB at 0x08000000, erased by 4 KiB
 * sector, programmed in chunks that stay within one 256-byte program page.
 *
 * Reads are memory-mapped: CHIP_FLASH_READ(address) is a pointer to the
 * byte at a flash address (on the chip the address itself; on the
 * simulated chip a window onto the simulated array). Reads never wait and
 * never fail; they see a program or erase only once it is done.
 *
 * Program and erase go through the flash controller's registers (encodings
 * are ours):
 *
 *   FLASH_ADDR    flash address of the operation (0x08000000-based)
 *   FLASH_LEN     program: bytes to program, 1..256, the range within one
 *                 program page (ignored by an erase)
 *   FLASH_DATA[]  program: the bytes, byte i in bits 8*(i%4) of word i/4
 *   FLASH_CMD     writing FLASH_CMD_PROGRAM or FLASH_CMD_ERASE_SECTOR starts
 *                 the operation (FLASH_ADDR a sector's first byte); reads 0
 *   FLASH_STATUS  FLASH_STATUS_BUSY while an operation runs; when it ends
 *                 FLASH_STATUS_DONE and, if it failed, one FLASH_STATUS_ERR_*
 *                 bit. Starting an operation clears DONE and the error bits;
 *                 writing 1s clears them too.
 *   FLASH_INTR_EN FLASH_INTR_DONE raises ChipIrqFlash when an operation ends.
 *
 * Writing FLASH_ADDR, FLASH_LEN, FLASH_DATA or FLASH_CMD while busy is a
 * driver error: the write is ignored and FLASH_STATUS_ERR_MISUSE set. So is
 * a command that is not a command, a range outside the flash, an erase not
 * on a sector or a program that crosses a program page: no operation
 * starts, DONE is set at once with the error bit.
 *
 * Timing: a program takes 10 µs, a sector erase 40 ms. Programming clears
 * bits only (the cell becomes old AND new); an erase sets its sector to
 * 0xFF. */
#pragma once

#include <stdint.h>

#include "chip/reg.h"

#define CHIP_FLASH_BASE 0x08000000u
#define CHIP_FLASH_SIZE 0x00400000u
#define CHIP_FLASH_SECTOR_BYTES 4096u
#define CHIP_FLASH_PROGRAM_PAGE_BYTES 256u

typedef struct {
  ChipReg32 FLASH_ADDR;     /* 0x00 */
  ChipReg32 FLASH_LEN;      /* 0x04 */
  ChipReg32 FLASH_CMD;      /* 0x08 */
  ChipReg32 FLASH_STATUS;   /* 0x0C */
  ChipReg32 FLASH_INTR_EN;  /* 0x10 */
  ChipReg32 RESERVED[3];    /* 0x14 */
  ChipReg32 FLASH_DATA[64]; /* 0x20 the 256-byte program buffer */
} FLASH_Type;
static_assert(sizeof(FLASH_Type) == 0x120, "FLASH layout");

#define FLASH_CMD_PROGRAM 0x1u
#define FLASH_CMD_ERASE_SECTOR 0x2u

#define FLASH_STATUS_BUSY (1u << 0)
#define FLASH_STATUS_DONE (1u << 1)
#define FLASH_STATUS_ERR_RANGE (1u << 8)    /* outside the flash, or a length of 0 or above 256 */
#define FLASH_STATUS_ERR_ALIGN (1u << 9)    /* an erase not on a sector, a program across a program page */
#define FLASH_STATUS_ERR_POWER (1u << 10)   /* the supply failed: the operation may be incomplete */
#define FLASH_STATUS_ERR_MISUSE (1u << 11)  /* a write while busy, an unknown command */
#define FLASH_STATUS_ERR_ANY \
  (FLASH_STATUS_ERR_RANGE | FLASH_STATUS_ERR_ALIGN | FLASH_STATUS_ERR_POWER | FLASH_STATUS_ERR_MISUSE)

#define FLASH_INTR_DONE (1u << 0)

#if !defined(VUMO_CHIP_TARGET)
extern FLASH_Type chip_sim_flash;
/* The simulated array's byte at `address`, or null outside the flash. */
const uint8_t* chip_sim_flash_read(uint32_t address);
#define CHIP_FLASH_READ(address) chip_sim_flash_read(address)
#else
#define CHIP_FLASH_READ(address) ((const uint8_t*)(uintptr_t)(address))
#endif
#define FLASH CHIP_BLOCK(FLASH_Type, 0x46060000u, chip_sim_flash)
