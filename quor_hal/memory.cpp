#include "quor_hal/memory.h"

#include "quor/core/check.h"

namespace {

// On the chip the heap is the linker's heap section. On the simulated chip
// this array is that RAM: the board's size on the 32-bit build, scaled on
// 64-bit hosts (memory.h).
constexpr size_t kHeapSizeBytes = QuorHalMemoryBoardHeapBytes * QuorHalMemoryHeapScale;
static_assert(sizeof(void*) != 4 || kHeapSizeBytes == 205172, "the 32-bit build holds the board's heap exactly");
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
