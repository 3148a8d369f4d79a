// The firmware's RAM as the chip's reset sees it. The linker gathers the
// firmware's initialised and zero-initialised data into two ranges of the
// program (cmake/firmware_ram.ld); the heap, the kernel objects and every
// service's state live there. A chip reset puts both ranges back to what
// they held when the firmware first started: its start-up code then finds
// the memory a reset leaves, while the simulator, the world and the host
// side of the link keep theirs.
#pragma once

#include <cstddef>

namespace device {

// Takes the image the resets restore. Once, on the simulated core, before
// the firmware first runs (later calls do nothing).
void take_firmware_ram_image();
// Puts the image back. Runs on the simulated core while no firmware runs.
void restore_firmware_ram();

// The sizes of the two ranges, in bytes (reports).
size_t firmware_data_bytes();
size_t firmware_bss_bytes();

}  // namespace device
