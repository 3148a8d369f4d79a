// The smallest possible hand-over between two stacks on the host: save the
// callee-saved registers and the stack pointer, load the other's. Unlike
// swapcontext it makes no system call (the signal mask is the same for every
// task), which matters under an emulator.
#pragma once

#include <cstddef>

extern "C" {
// Saves the running context's stack pointer into *save_sp and resumes the
// context whose stack pointer is new_sp.
void vumo_context_switch(void** save_sp, void* new_sp);
}

namespace rtos {
// Prepares a fresh stack so that switching to it calls entry() on it.
void* context_init(void* stack_lo, size_t size, void (*entry)());
}  // namespace rtos
