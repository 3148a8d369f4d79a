// Processor faults on the simulated chip. A fault of the firmware's own code
// arrives as a host signal on the core thread; the model fills the fault
// status registers as the core would and enters the firmware's fault
// exception:
//   - an access below 0x100000 (the unmapped null region): memory-management
//     fault, data access violation, MMFAR = the address;
//   - an access to a page mapped without access (a task stack's guard page):
//     memory-management fault with the address (the MPU's stack guard);
//   - an access to an unmapped address: bus fault, precise data access,
//     BFAR = the address;
//   - an integer division by zero: usage fault, DIVBYZERO;
//   - an undefined instruction: usage fault, UNDEFINSTR.
// A fault whose exception is not enabled in SHCSR escalates to a hard fault.
#pragma once

namespace chip_sim {

// Called once the firmware installs its fault handlers.
void install_fault_signals();

}  // namespace chip_sim
