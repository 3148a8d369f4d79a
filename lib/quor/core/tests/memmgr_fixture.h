// Helpers for heap tests. The heap lives as long as the process and earlier
// tests may leave holes in it, so tests that count bytes first take every
// free block below the top one (Unfragmented): from then on new blocks are
// carved one after the other from a single free area.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "quor/core/heap_libc.h"
#include "quor/core/memmgr.h"
#include "quor_hal/memory.h"
#include "rtos_sim.h"

namespace runtime_test {

// Block sizes in the tests are the chip's (8-byte header); the 64-bit host's
// header is this much longer.
constexpr size_t kHostHeaderExtra = MemmgrHeapHeaderSize - 8;

inline bool in_firmware_heap(const void* ptr) {
  const QuorHalMemoryRegion* heap = quor_hal_memory_get_region(QuorHalMemoryRegionIdHeap);
  uintptr_t offset = reinterpret_cast<uintptr_t>(ptr) - reinterpret_cast<uintptr_t>(heap->start);
  return offset < heap->size_bytes;
}

inline void* header_address(void* block) { return static_cast<uint8_t*>(block) - MemmgrHeapHeaderSize; }

// Hides a pointer from the compiler, so that it neither drops an allocation
// whose result looks unused nor warns about the misuse a test means to make.
template <class T>
T* opaque(T* ptr) {
  T* volatile hidden = ptr;
  return hidden;
}

// Writes that the compiler cannot drop as dead stores before a free.
inline void fill(void* ptr, uint8_t value, size_t size) {
  auto* bytes = static_cast<volatile uint8_t*>(ptr);
  for (size_t i = 0; i < size; i++) bytes[i] = value;
}

inline size_t count_nonzero(const void* ptr, size_t size) {
  auto* bytes = static_cast<const volatile uint8_t*>(ptr);
  size_t count = 0;
  for (size_t i = 0; i < size; i++) count += bytes[i] != 0 ? 1 : 0;
  return count;
}

// The free list, copied into host memory so that looking does not change it.
inline std::vector<MemmgrHeapBlock> heap_free_blocks() {
  rtos_sim::HostScope host;
  std::vector<MemmgrHeapBlock> blocks(32);
  for (;;) {
    size_t count = memmgr_heap_get_free_blocks(blocks.data(), blocks.size());
    if (count <= blocks.size()) {
      blocks.resize(count);
      return blocks;
    }
    blocks.resize(count + 32);
  }
}

// While alive, every free block below the top one is taken. Use from a
// firmware thread.
class Unfragmented {
 public:
  Unfragmented() {
    std::vector<MemmgrHeapBlock> blocks = heap_free_blocks();
    {
      rtos_sim::HostScope host;
      fillers_.reserve(blocks.size());
    }
    // Each takes exactly its block: the blocks before it are already taken.
    for (size_t i = 0; i + 1 < blocks.size(); i++)
      fillers_.push_back(firmware_malloc(blocks[i].size - MemmgrHeapHeaderSize));
  }
  ~Unfragmented() {
    for (void* filler : fillers_) firmware_free(filler);
  }
  Unfragmented(const Unfragmented&) = delete;
  Unfragmented& operator=(const Unfragmented&) = delete;

 private:
  std::vector<void*> fillers_;
};

}  // namespace runtime_test
