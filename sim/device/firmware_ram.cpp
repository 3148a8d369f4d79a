#include "device/firmware_ram.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rtos_sim.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

extern "C" {
// Bounds of the two ranges, from cmake/firmware_ram.ld.
extern unsigned char __firmware_data_start[];
extern unsigned char __firmware_data_end[];
extern unsigned char __firmware_bss_start[];
extern unsigned char __firmware_bss_end[];
}

namespace device {
namespace {

unsigned char* g_data_image = nullptr;
unsigned char* g_bss_image = nullptr;

// The ranges hold instrumented globals with poisoned gaps between them in a
// sanitizer build; a reset rewrites the whole range, gaps included, as the
// chip's start-up code does, so the copy bypasses the sanitizer (a plain
// loop through volatile words, which the compiler cannot turn into a
// memcpy call). Both ends are 64-byte aligned by the linker script.
__attribute__((no_sanitize("address"))) void raw_copy(unsigned char* to, const unsigned char* from, size_t bytes) {
  auto* t = reinterpret_cast<volatile uint64_t*>(to);
  auto* f = reinterpret_cast<const volatile uint64_t*>(from);
  for (size_t i = 0; i < bytes / sizeof(uint64_t); i++) t[i] = f[i];
}

}  // namespace

size_t firmware_data_bytes() { return static_cast<size_t>(__firmware_data_end - __firmware_data_start); }
size_t firmware_bss_bytes() { return static_cast<size_t>(__firmware_bss_end - __firmware_bss_start); }

void take_firmware_ram_image() {
  if (g_data_image) return;
  rtos_sim::HostScope host;
  g_data_image = static_cast<unsigned char*>(rtos_sim::host_alloc(firmware_data_bytes() + 64));
  g_bss_image = static_cast<unsigned char*>(rtos_sim::host_alloc(firmware_bss_bytes() + 64));
  raw_copy(g_data_image, __firmware_data_start, firmware_data_bytes());
  raw_copy(g_bss_image, __firmware_bss_start, firmware_bss_bytes());
}

void restore_firmware_ram() {
  if (!g_data_image) std::abort();  // take_firmware_ram_image comes first, before the first boot
  raw_copy(__firmware_data_start, g_data_image, firmware_data_bytes());
  raw_copy(__firmware_bss_start, g_bss_image, firmware_bss_bytes());
#if defined(__SANITIZE_ADDRESS__)
  // The firmware's heap marked its free blocks unaddressable; the memory is
  // new now, and the heap marks it again as it starts. (The gaps between
  // globals lose their marks with it: a sanitizer build checks those on
  // its first boot only.)
  __asan_unpoison_memory_region(__firmware_data_start, firmware_data_bytes());
  __asan_unpoison_memory_region(__firmware_bss_start, firmware_bss_bytes());
#endif
}

}  // namespace device
