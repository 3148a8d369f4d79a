// The timer task's life cycle, driven by the scheduler start and reset.
#pragma once

namespace rtos {
void timers_create_task();
void timers_reset();
}  // namespace rtos
