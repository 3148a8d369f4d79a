// The board's memory as the runtime's allocator sees it: the region the heap
// lives in, and the pool of memory that is never given back.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum QuorHalMemoryRegionId : uint8_t {
  QuorHalMemoryRegionIdHeap = 0,
};

struct QuorHalMemoryRegion {
  void* start;
  size_t size_bytes;
};

// Which threads have their live allocations counted.
enum QuorHalMemoryHeapTrackMode : uint8_t {
  QuorHalMemoryHeapTrackModeNone = 0,  // none
  QuorHalMemoryHeapTrackModeMain = 1,  // the main application thread
  QuorHalMemoryHeapTrackModeTree = 2,  // threads started by traced threads
  QuorHalMemoryHeapTrackModeAll = 3,   // every thread
};

// The board's heap section (the linker's heap symbols), in bytes.
constexpr size_t QuorHalMemoryBoardHeapBytes = 205172;
// What a build's heap holds against the board's: 1 on the 32-bit core. A
// 64-bit host build of the simulated chip doubles it, since its pointers
// and block headers are twice as wide: the same firmware may need up to
// twice the bytes there, and must not run out where the board would not.
// Outcomes that depend on the exact size are tested in the 32-bit build.
constexpr size_t QuorHalMemoryHeapScale = sizeof(void*) / 4;

// The region `id`, or null when the board has none.
// There is no separate pool to set up.
void quor_hal_memory_init();
const QuorHalMemoryRegion* quor_hal_memory_get_region(QuorHalMemoryRegionId id);

// The pool: memory that is never freed. Null when the pool cannot serve
// `size` bytes (this board has no pool).
void* quor_hal_memory_alloc(size_t size);
size_t quor_hal_memory_pool_get_free();
size_t quor_hal_memory_pool_get_max_block();

QuorHalMemoryHeapTrackMode quor_hal_memory_get_heap_track_mode();
