/*
 * Provides the host-side stack swap used by the simulator. vumo_context_switch pushes the
 * callee-saved registers of the i386 or x86-64 calling convention, stores the stack pointer
 * through save_sp, loads new_sp, pops the same registers and returns into the other context.
 * context_init builds a new stack in that same layout, so the first switch to it pops zeros and
 * returns into entry.
 */
#include "context_switch.h"

#include <cstdint>

#if defined(__i386__)
asm(R"(
  .text
  .globl vumo_context_switch
  .type vumo_context_switch, @function
vumo_context_switch:
  movl 4(%esp), %eax
  movl 8(%esp), %edx
  pushl %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl %esp, (%eax)
  movl %edx, %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
  .size vumo_context_switch, .-vumo_context_switch
)");
// Must equal the number of pushes in vumo_context_switch (ebp, ebx, esi, edi), or context_init's
// frame would be popped out of step.
constexpr size_t kSavedRegisters = 4;
#elif defined(__x86_64__)
asm(R"(
  .text
  .globl vumo_context_switch
  .type vumo_context_switch, @function
vumo_context_switch:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size vumo_context_switch, .-vumo_context_switch
)");
constexpr size_t kSavedRegisters = 6;
#else
#error "no context switch for this host processor"
#endif

namespace rtos {

void* context_init(void* stack_lo, size_t size, void (*entry)()) {
  auto top = reinterpret_cast<uintptr_t>(stack_lo) + size;
  top &= ~uintptr_t{15};
  // entry() must find its stack as if called: the slot above its return
  // address 16-byte aligned. That return address is a null guard.
  auto* sp = reinterpret_cast<uintptr_t*>(top) - 1;
  *sp = 0;
  *--sp = reinterpret_cast<uintptr_t>(entry);
  // Example on x86-64 with stack_lo 0x1000 and size 0x1000: top is 0x2000, the null guard sits at
  // 0x1FF8, entry at 0x1FF0, and six zeros fill down to the returned 0x1FC0.
  for (size_t i = 0; i < kSavedRegisters; i++) *--sp = 0;
  return sp;
}

}  // namespace rtos
