/*
 * Fixed answers for a board with one boot mode, no fault data kept and no debug switch.
 */
#include "quor_hal/nvm.h"

uint32_t quor_hal_nvm_get_boot_mode() { return 0; }

void quor_hal_nvm_set_fault_data() {}

void quor_hal_debug_enable() {}
