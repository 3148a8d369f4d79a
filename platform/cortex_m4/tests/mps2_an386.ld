/* The emulator's board for the checks (QEMU's mps2-an386, a Cortex-M4F):
 * code in SSRAM1 at 0 (where the core finds its vector table at reset) and
 * data in SSRAM2/3 at 0x20000000. The product's map is vumo_app.ld; the
 * sections, heap and stack are the same (sections.ld). */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 4M
  RAM (rwx)   : ORIGIN = 0x20000000, LENGTH = 4M
}

INCLUDE sections.ld
