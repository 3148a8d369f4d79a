/* One 32-bit peripheral register. On the chip a register is a volatile word
 * at its address. On the simulated chip the block types keep the same layout
 * (every register four bytes at its offset), but each read and assignment is
 * a bus access that goes to the model owning the block: the model decides
 * what a read returns and how the peripheral reacts to a write, and each
 * access costs the core a few cycles, so a polling loop lets simulated time
 * (and the peripheral) move on. */
#pragma once

#include <stdint.h>

#if defined(VUMO_CHIP_TARGET)

typedef volatile uint32_t ChipReg32;
/* The bus address of a memory location or register, as the DMA sees it. */
static inline uint32_t chip_bus_address(const volatile void* p) { return (uint32_t)(uintptr_t)p; }
#define CHIP_BLOCK(type, address, sim_instance) ((type*)(address))

#else

#include "chip/sim_bus.h"

#endif
