// The operating-system tick.
#pragma once

void quor_hal_os_init();
// From the SysTick interrupt: the tick goes to the kernel once it runs.
void quor_hal_os_tick();
