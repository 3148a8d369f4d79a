// What the synchronisation-object wrappers share: the choice between the
// kernel's task and interrupt calls, and the switch request on the way out.
#pragma once

#include "FreeRTOS.h"
#include "quor/core/kernel.h"

namespace quor_sync {

inline bool in_interrupt() { return xPortIsInsideInterrupt() != 0; }

// Asks for a context switch on return from the interrupt when the kernel
// woke a task of higher priority.
inline void yield_from_isr(BaseType_t woken) { portYIELD_FROM_ISR(woken); }

inline QuorStatus wait_failure(uint32_t timeout) {
  return timeout != 0 ? QuorStatusErrorTimeout : QuorStatusErrorResource;
}

}  // namespace quor_sync
