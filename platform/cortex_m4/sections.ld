/* The sections of every Cortex-M4 image, for a board's linker script that
 * defines the memory regions FLASH and RAM and then includes this file.
 *
 * FLASH: the vector table, code, read-only data, the constructor lists and
 * the initial values of .data. RAM: a copy of the vector table that VTOR
 * points at (handlers are installed at run time), .data, .bss, the heap
 * section of exactly VUMO_HEAP_BYTES, and the main stack (interrupts and
 * start-up code) at the top. */
ENTRY(Reset_Handler)

VUMO_HEAP_BYTES = 205172;       /* the board's heap section; lib's allocator is sized to it */
VUMO_MAIN_STACK_BYTES = 4096;   /* start-up code, then every interrupt handler */
VUMO_VECTOR_COUNT = 16 + 128;   /* system exceptions and the 128 interrupt lines */

SECTIONS
{
  .isr_vector :
  {
    __executable_start = .;
    KEEP(*(.isr_vector))
  } > FLASH

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > FLASH

  .init_array :
  {
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array*))
    __preinit_array_end = .;
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    __init_array_end = .;
  } > FLASH
  etext = .;

  .ram_vectors (NOLOAD) : ALIGN(1024)
  {
    __ram_vectors_start = .;
    . += VUMO_VECTOR_COUNT * 4;
  } > RAM

  .data : ALIGN(4)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT > FLASH
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM

  .heap (NOLOAD) : ALIGN(8)
  {
    __heap_start = .;
    . += VUMO_HEAP_BYTES;
    __heap_end = .;
  } > RAM

  __stack_top = ORIGIN(RAM) + LENGTH(RAM);
  __stack_limit = __stack_top - VUMO_MAIN_STACK_BYTES;

  /DISCARD/ : { *(.ARM.attributes) *(.comment) *(.note*) }
}

ASSERT(__heap_end - __heap_start == 205172, "the heap section must be exactly the board's 205,172 bytes")
ASSERT(__heap_end <= __stack_limit, "RAM is full: no room is left for the main stack below its top; shrink .data/.bss")
