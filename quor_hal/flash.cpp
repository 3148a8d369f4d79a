#include "quor_hal/flash.h"

namespace {
constexpr uint32_t kFlashBase = 0x08000000;
}

// The linker marks the start of the program and the end of its code.
extern "C" const char __executable_start[];
extern "C" const char etext[];

uint32_t quor_hal_flash_get_base() { return kFlashBase; }

uint32_t quor_hal_flash_get_free_end_address() {
  return kFlashBase + static_cast<uint32_t>(etext - __executable_start);
}
