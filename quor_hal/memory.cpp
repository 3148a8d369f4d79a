#include "quor_hal/memory.h"

#include "quor/core/check.h"

#if defined(VUMO_TARGET_CHIP)
// On the chip the heap is the linker's heap section (its size is checked by
// the link, platform/cortex_m4/sections.ld).
extern "C" char __heap_start[];
extern "C" char __heap_end[];
#else
namespace {

// On the simulated chip this array is the heap section's RAM: the board's
// size on the 32-bit build, scaled on 64-bit hosts (memory.h).
constexpr size_t kHeapSizeBytes = QuorHalMemoryBoardHeapBytes * QuorHalMemoryHeapScale;
static_assert(sizeof(void*) != 4 || kHeapSizeBytes == 205172, "the 32-bit build holds the board's heap exactly");
alignas(8) uint8_t g_heap_section[kHeapSizeBytes];

const QuorHalMemoryRegion g_heap_region = {g_heap_section, sizeof(g_heap_section)};

}  // namespace
#endif

void quor_hal_memory_init() {}

const QuorHalMemoryRegion* quor_hal_memory_get_region(QuorHalMemoryRegionId id) {
  quor_check(id == QuorHalMemoryRegionIdHeap);
#if defined(VUMO_TARGET_CHIP)
  // Filled here, not by a constructor: the answer never depends on start-up order.
  static QuorHalMemoryRegion heap_region;
  heap_region = {__heap_start, static_cast<size_t>(__heap_end - __heap_start)};
  return &heap_region;
#else
  return &g_heap_region;
#endif
}

void* quor_hal_memory_alloc(size_t size) {
  (void)size;
  return nullptr;
}

size_t quor_hal_memory_pool_get_free() { return 0; }

size_t quor_hal_memory_pool_get_max_block() { return 0; }

QuorHalMemoryHeapTrackMode quor_hal_memory_get_heap_track_mode() { return QuorHalMemoryHeapTrackModeNone; }
