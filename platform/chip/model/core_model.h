// The processor core's blocks on the simulated chip: NVIC, SCB, SysTick,
// DWT and CoreDebug map onto the simulated core's interrupt lines, tick and
// cycle clock; the exception vectors the firmware installs are kept here so
// that the fault models can enter them.
#pragma once

#include <cstdint>
#include <functional>

#include "chip/core.h"

namespace chip_sim {

// The handler installed for system exception `exception_number`, or null.
ChipHandler exception_handler(uint32_t exception_number);

// What a system reset request (SCB->AIRCR) does. The default ends the
// simulation with kResetExitStatus; the simulator may reboot instead.
constexpr int kResetExitStatus = 5;
void set_reset_hook(std::function<void()> hook);

// The core's system blocks (SCB, SysTick, DWT, debug) and installed
// exception vectors as a reset leaves them; the interrupt controller's
// state lives in the simulated core (rtos_sim::reboot).
void reset_core_blocks();

// Whether the firmware has SysTick running with its interrupt, and its
// reload value.
bool systick_running();

}  // namespace chip_sim
