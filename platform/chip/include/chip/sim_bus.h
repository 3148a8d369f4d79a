/* The simulated chip's side of a register access (see chip/reg.h). Firmware
 * code only uses ChipReg32 through the block types; the models live in
 * platform/chip/sim. */
#pragma once

#include <stddef.h>
#include <stdint.h>

struct ChipReg32;
uint32_t chip_bus_read(const ChipReg32* reg);
void chip_bus_write(ChipReg32* reg, uint32_t value);
/* The 32-bit bus address of a location the firmware hands to the DMA. The
 * firmware's memory (statics, the heap section, task stacks) lies below
 * 4 GiB on every build of the simulator; a location above is a failed
 * check. */
uint32_t chip_bus_address(const volatile void* p);

struct ChipReg32 {
  operator uint32_t() const { return chip_bus_read(this); }
  ChipReg32& operator=(uint32_t value) {
    chip_bus_write(this, value);
    return *this;
  }
  ChipReg32& operator=(const ChipReg32& other) { return *this = static_cast<uint32_t>(other); }
  ChipReg32& operator|=(uint32_t bits) { return *this = static_cast<uint32_t>(*this) | bits; }
  ChipReg32& operator&=(uint32_t bits) { return *this = static_cast<uint32_t>(*this) & bits; }
  ChipReg32& operator^=(uint32_t bits) { return *this = static_cast<uint32_t>(*this) ^ bits; }

  /* The register's latch. Only models touch it: firmware code that read or
   * wrote it directly would bypass the peripheral. */
  uint32_t latch;
};
static_assert(sizeof(ChipReg32) == 4, "a register is one 32-bit word");

/* On the simulated chip a block is a static object of the simulator. */
#define CHIP_BLOCK(type, address, sim_instance) (&(sim_instance))
