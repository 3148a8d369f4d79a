#include "quor_hal/memory.h"

#include "quor/core/check.h"

namespace {

// On the chip the heap is the linker's heap section, 205,172 bytes. On the
// simulated chip this array is that RAM, the same size on every build. The
// 64-bit sanitizer build's headers and pointers are larger than the chip's;
// should its tests run short of heap, grow the array there only, and say so
// here.
constexpr size_t kHeapSizeBytes = 205172;
alignas(8) uint8_t g_heap_section[kHeapSizeBytes];

const QuorHalMemoryRegion g_heap_region = {g_heap_section, sizeof(g_heap_section)};

}  // namespace

void quor_hal_memory_init() {}

const QuorHalMemoryRegion* quor_hal_memory_get_region(QuorHalMemoryRegionId id) {
  quor_check(id == QuorHalMemoryRegionIdHeap);
  return &g_heap_region;
}

void* quor_hal_memory_alloc(size_t size) {
  (void)size;
  return nullptr;
}

size_t quor_hal_memory_pool_get_free() { return 0; }

size_t quor_hal_memory_pool_get_max_block() { return 0; }

QuorHalMemoryHeapTrackMode quor_hal_memory_get_heap_track_mode() { return QuorHalMemoryHeapTrackModeNone; }
