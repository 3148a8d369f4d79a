/* The application core of the VUMO Bar's SiWx917: its image in the
 * memory-mapped QSPI flash from 0x08000000 up to the settings store (NVM3,
 * 40 KiB at 0x083F5000, reserved here and never linked into), and the core's
 * SRAM. The first KiB of SRAM is left out so that a null pointer's neighbours
 * stay unmapped for the firmware. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 0x003F5000
  NVM3 (r)    : ORIGIN = 0x083F5000, LENGTH = 0x0000A000
  RAM (rwx)   : ORIGIN = 0x00000400, LENGTH = 0x0004FC00
}

__nvm3Base = ORIGIN(NVM3);
__nvm3Size = LENGTH(NVM3);

INCLUDE sections.ld

ASSERT(__nvm3Base == 0x083F5000, "the settings store must stay at 0x083F5000, where devices in the field keep it")
