#include "quor_hal/hal.h"

// The peripherals' set-up joins these two steps as the drivers are added;
// the simulated chip comes out of reset with its clocks running.
void quor_hal_init_early() {}
void quor_hal_init() {}
