// The heap: first fit over the board's heap region, with the free blocks in
// one list sorted by address so that a freed block merges with the free
// blocks right before and after it.
//
// Every block, free or allocated, starts with a BlockHeader. A free block's
// header links to the next free block; an allocated block's link is null and
// its size carries kAllocatedBit, which is how a free checks that it was
// given a live block. A header-only end marker at the top of the region
// closes the list. Blocks are zero-filled when handed out and again when
// given back, so freed data does not linger and all free space apart from
// the headers is zero.
//
// Every change to the list and the counters happens with the scheduler
// suspended, so threads share the heap freely; interrupt handlers may not use
// it at all.
//
// Under AddressSanitizer (the sim-asan build) everything the heap has not
// handed out stays poisoned: headers, free space, and the slack between the
// requested size and the end of a block. An overrun or a use after free in
// firmware code is then reported at the faulting access ("use-after-poison").
// The heap reaches its headers only through load() and store(), which are
// not instrumented, so they never change the poisoning.
#include "quor/core/memmgr.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <unordered_map>

#include "FreeRTOS.h"
#include "quor/core/check.h"
#include "quor/core/heap_libc.h"
#include "quor_hal/memory.h"
#include "task.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define HEAP_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define HEAP_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define HEAP_POISON(address, size) ((void)(address), (void)(size))
#define HEAP_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace {

struct BlockHeader {
  BlockHeader* next_free;  // next free block by address; null while allocated
  size_t size;             // the whole block, header included; kAllocatedBit while allocated
};

constexpr size_t kAlignmentMask = MemmgrHeapAlignment - 1;
constexpr size_t align_up(size_t value) { return (value + kAlignmentMask) & ~kAlignmentMask; }
constexpr size_t kHeaderSize = align_up(sizeof(BlockHeader));
static_assert(kHeaderSize == MemmgrHeapHeaderSize, "memmgr.h states the header size");
// A block is split only when the rest exceeds 16 bytes; a smaller rest stays
// in the allocated block. The smallest rest split off, 24 bytes, still holds
// a header and data on every build.
constexpr size_t kMinimumSplitRest = 16;
static_assert(kMinimumSplitRest >= kHeaderSize);
constexpr size_t kAllocatedBit = 0x80000000u;

// Per-thread accounting: block address to requested size, for each traced
// thread. Its own nodes live on the heap and are never counted.
template <class T>
struct HeapAllocator {
  using value_type = T;
  HeapAllocator() = default;
  template <class U>
  HeapAllocator(const HeapAllocator<U>&) {}
  T* allocate(size_t count) { return static_cast<T*>(memmgr_heap_alloc(count * sizeof(T))); }
  void deallocate(T* p, size_t) { memmgr_heap_free(p); }
  template <class U>
  bool operator==(const HeapAllocator<U>&) const {
    return true;
  }
};
using BlockSizes = std::unordered_map<void*, size_t, std::hash<void*>, std::equal_to<void*>,
                                      HeapAllocator<std::pair<void* const, size_t>>>;
using ThreadDict = std::unordered_map<QuorThreadId, BlockSizes, std::hash<QuorThreadId>, std::equal_to<QuorThreadId>,
                                      HeapAllocator<std::pair<QuorThreadId const, BlockSizes>>>;

// ---- state ------------------------------------------------------------------------------

BlockHeader g_list_start;           // empty head of the free list, size 0
BlockHeader* g_list_end = nullptr;  // end marker; null until the first allocation sets the heap up
uint8_t* g_region_start = nullptr;  // the heap region, start aligned
size_t g_region_size = 0;
size_t xFreeBytesRemaining = 0;
size_t xMinimumEverFreeBytesRemaining = 0;

alignas(ThreadDict) uint8_t g_thread_dict_storage[sizeof(ThreadDict)];
ThreadDict* memmgr_heap_thread_dict = nullptr;
// Non-zero while the accounting itself runs: its map allocations stay uncounted.
uint32_t memmgr_heap_thread_trace_depth = 0;

// ---- blocks -------------------------------------------------------------------------------

__attribute__((no_sanitize_address)) BlockHeader load(const BlockHeader* at) {
  BlockHeader header;
  header.next_free = at->next_free;
  header.size = at->size;
  return header;
}

__attribute__((no_sanitize_address)) void store(BlockHeader* at, BlockHeader* next_free, size_t size) {
  at->next_free = next_free;
  at->size = size;
}

size_t size_of(const BlockHeader* block) { return load(block).size & ~kAllocatedBit; }
BlockHeader* next_of(const BlockHeader* block) { return load(block).next_free; }
void set_next(BlockHeader* block, BlockHeader* next_free) { store(block, next_free, load(block).size); }

uint8_t* bytes(BlockHeader* block) { return reinterpret_cast<uint8_t*>(block); }
BlockHeader* header_of(void* ptr) { return reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(ptr) - kHeaderSize); }
void* data_of(BlockHeader* block) { return bytes(block) + kHeaderSize; }

bool in_region(const void* address) {
  uintptr_t offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(g_region_start);
  return g_region_start != nullptr && offset < g_region_size;
}

void require_thread_context() {
  if (xPortIsInsideInterrupt()) quor_crash("memmgt in ISR");
}

void set_up_heap() {
  const QuorHalMemoryRegion* region = quor_hal_memory_get_region(QuorHalMemoryRegionIdHeap);
  quor_check(region != nullptr && region->start != nullptr);
  uintptr_t start = reinterpret_cast<uintptr_t>(region->start);
  uintptr_t aligned = align_up(start);
  quor_check(region->size_bytes > (aligned - start) + 2 * kHeaderSize);
  g_region_start = reinterpret_cast<uint8_t*>(aligned);
  g_region_size = region->size_bytes - (aligned - start);
  memset(g_region_start, 0, g_region_size);
  HEAP_POISON(g_region_start, g_region_size);

  g_list_end = reinterpret_cast<BlockHeader*>((aligned + g_region_size - kHeaderSize) & ~kAlignmentMask);
  store(g_list_end, nullptr, 0);
  auto* first = reinterpret_cast<BlockHeader*>(g_region_start);
  size_t first_size = static_cast<size_t>(bytes(g_list_end) - g_region_start);
  store(first, g_list_end, first_size);
  store(&g_list_start, first, 0);

  xFreeBytesRemaining = first_size;
  xMinimumEverFreeBytesRemaining = first_size;
  memmgr_heap_thread_dict = new (g_thread_dict_storage) ThreadDict();
}

// Takes the first free block of at least `wanted` bytes out of the list,
// leaving what it does not need as a free block in its place.
void* take_first_fit(size_t wanted) {
  BlockHeader* previous = &g_list_start;
  BlockHeader* block = next_of(previous);
  while (block != g_list_end && size_of(block) < wanted) {
    previous = block;
    block = next_of(block);
  }
  if (block == g_list_end) return nullptr;

  BlockHeader header = load(block);
  size_t size = header.size;
  BlockHeader* after = header.next_free;
  if (size - wanted > kMinimumSplitRest) {
    auto* rest = reinterpret_cast<BlockHeader*>(bytes(block) + wanted);
    store(rest, after, size - wanted);
    after = rest;
    size = wanted;
  }
  set_next(previous, after);

  xFreeBytesRemaining -= size;
  if (xFreeBytesRemaining < xMinimumEverFreeBytesRemaining) xMinimumEverFreeBytesRemaining = xFreeBytesRemaining;
  store(block, nullptr, size | kAllocatedBit);
  return data_of(block);
}

// Links a free block into the list at its address, merged with a free block
// that ends where it starts and with one that starts where it ends. Headers
// swallowed by a merge are zeroed, like the rest of the free space.
void insert_free_block(BlockHeader* block) {
  BlockHeader* previous = &g_list_start;
  BlockHeader* next = next_of(previous);
  while (next < block) {
    previous = next;
    next = next_of(next);
  }

  size_t size = size_of(block);
  if (previous != &g_list_start && bytes(previous) + size_of(previous) == bytes(block)) {
    size += size_of(previous);
    store(block, nullptr, 0);
    block = previous;
  }
  if (next != g_list_end && bytes(block) + size == bytes(next)) {
    BlockHeader* after = next_of(next);
    size += size_of(next);
    store(next, nullptr, 0);
    next = after;
  }
  store(block, next, size);
  if (previous != block) set_next(previous, block);
}

// ---- per-thread accounting ------------------------------------------------------------------

bool accounting_applies() {
  if (memmgr_heap_thread_trace_depth != 0 || memmgr_heap_thread_dict->empty()) return false;
  return !xPortIsInsideInterrupt() && xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED &&
         xTaskGetCurrentTaskHandle() != nullptr;
}

BlockSizes* current_thread_sizes() {
  auto thread = memmgr_heap_thread_dict->find(xTaskGetCurrentTaskHandle());
  return thread == memmgr_heap_thread_dict->end() ? nullptr : &thread->second;
}

void count_allocation(void* ptr, size_t size) {
  if (!accounting_applies()) return;
  memmgr_heap_thread_trace_depth++;
  if (BlockSizes* sizes = current_thread_sizes()) (*sizes)[ptr] = size;
  memmgr_heap_thread_trace_depth--;
}

// Only the freeing thread's map loses the block: a block handed to another
// thread and freed there stays in its allocator's map, and is skipped when
// that map is summed because it is no longer allocated.
void count_release(void* ptr) {
  if (!accounting_applies()) return;
  memmgr_heap_thread_trace_depth++;
  if (BlockSizes* sizes = current_thread_sizes()) sizes->erase(ptr);
  memmgr_heap_thread_trace_depth--;
}

bool is_live_block(void* ptr) {
  BlockHeader header = load(header_of(ptr));
  return (header.size & kAllocatedBit) != 0 && header.next_free == nullptr;
}

}  // namespace

// ---- the heap ---------------------------------------------------------------------------------

void* memmgr_heap_alloc(size_t size) {
  require_thread_context();
  void* result = nullptr;
  vTaskSuspendAll();
  if (g_list_end == nullptr) set_up_heap();
  if (size != 0 && (size & kAllocatedBit) == 0) {
    size_t wanted = align_up(size + kHeaderSize);
    if (wanted <= xFreeBytesRemaining) result = take_first_fit(wanted);
  }
  if (result != nullptr) count_allocation(result, size);
  xTaskResumeAll();

  configASSERT((reinterpret_cast<uintptr_t>(result) & kAlignmentMask) == 0);
  if (result == nullptr) quor_crash(size == 0 ? "malloc(0)" : "out of memory");
  HEAP_UNPOISON(result, size);
  memset(result, 0, size);
  return result;
}

void memmgr_heap_free(void* ptr) {
  require_thread_context();
  if (ptr == nullptr) return;

  BlockHeader* block = header_of(ptr);
  BlockHeader header = load(block);
  configASSERT((header.size & kAllocatedBit) != 0);
  configASSERT(header.next_free == nullptr);
  size_t size = header.size & ~kAllocatedBit;
  store(block, nullptr, size);

  vTaskSuspendAll();
  configASSERT(in_region(block) && in_region(ptr));
  configASSERT(size >= kHeaderSize && size - kHeaderSize < g_region_size);
  xFreeBytesRemaining += size;
  count_release(ptr);
  size_t usable = size - kHeaderSize;
  HEAP_UNPOISON(ptr, usable);
  memset(ptr, 0, usable);
  HEAP_POISON(ptr, usable);
  insert_free_block(block);
  xTaskResumeAll();
}

size_t memmgr_heap_get_usable_size(void* ptr) {
  configASSERT(in_region(ptr) && is_live_block(ptr));
  size_t usable = size_of(header_of(ptr)) - kHeaderSize;
  // The caller may now use all of it.
  HEAP_UNPOISON(ptr, usable);
  return usable;
}

// ---- the pool ---------------------------------------------------------------------------------

void* memmgr_alloc_from_pool(size_t size) {
  void* ptr = quor_hal_memory_alloc(size);
  if (ptr == nullptr) ptr = VUMO_LIBC(malloc)(size);
  return ptr;
}

size_t memmgr_pool_get_free() { return quor_hal_memory_pool_get_free(); }

size_t memmgr_pool_get_max_block() { return quor_hal_memory_pool_get_max_block(); }

// ---- figures ----------------------------------------------------------------------------------

size_t memmgr_get_free_heap() { return xFreeBytesRemaining; }

size_t memmgr_get_total_heap() {
  const QuorHalMemoryRegion* region = quor_hal_memory_get_region(QuorHalMemoryRegionIdHeap);
  return region != nullptr ? region->size_bytes : 0;
}

size_t memmgr_get_minimum_free_heap() { return xMinimumEverFreeBytesRemaining; }

size_t memmgr_heap_get_max_free_block() {
  size_t largest = 0;
  vTaskSuspendAll();
  for (BlockHeader* block = next_of(&g_list_start); block != g_list_end; block = next_of(block)) {
    size_t size = size_of(block);
    if (size > largest) largest = size;
  }
  xTaskResumeAll();
  return largest;
}

size_t memmgr_heap_get_free_blocks(MemmgrHeapBlock* blocks, size_t capacity) {
  size_t count = 0;
  vTaskSuspendAll();
  for (BlockHeader* block = next_of(&g_list_start); block != g_list_end; block = next_of(block)) {
    if (count < capacity) blocks[count] = {block, size_of(block)};
    count++;
  }
  xTaskResumeAll();
  return count;
}

void memmgr_heap_printf_free_blocks() {
  // Copied with the scheduler suspended, printed after: printing may block.
  vTaskSuspendAll();
  size_t capacity = memmgr_heap_get_free_blocks(nullptr, 0) + 1;  // the copy's own block may split one in two
  auto* blocks = static_cast<MemmgrHeapBlock*>(VUMO_LIBC(malloc)(capacity * sizeof(MemmgrHeapBlock)));
  size_t count = memmgr_heap_get_free_blocks(blocks, capacity);
  xTaskResumeAll();

  if (count > capacity) count = capacity;
  for (size_t i = 0; i < count; i++) {
    printf("A %p S %lu\r\n", blocks[i].address, static_cast<unsigned long>(blocks[i].size));
  }
  VUMO_LIBC(free)(blocks);
}

// ---- per-thread accounting ------------------------------------------------------------------

void memmgr_heap_enable_thread_trace(QuorThreadId thread_id) {
  vTaskSuspendAll();
  memmgr_heap_thread_trace_depth++;
  if (g_list_end == nullptr) set_up_heap();
  quor_check(memmgr_heap_thread_dict->find(thread_id) == memmgr_heap_thread_dict->end());
  memmgr_heap_thread_dict->emplace(thread_id, BlockSizes());
  memmgr_heap_thread_trace_depth--;
  xTaskResumeAll();
}

void memmgr_heap_disable_thread_trace(QuorThreadId thread_id) {
  vTaskSuspendAll();
  memmgr_heap_thread_trace_depth++;
  quor_check(memmgr_heap_thread_dict != nullptr);
  auto thread = memmgr_heap_thread_dict->find(thread_id);
  quor_check(thread != memmgr_heap_thread_dict->end());
  memmgr_heap_thread_dict->erase(thread);
  memmgr_heap_thread_trace_depth--;
  xTaskResumeAll();
}

size_t memmgr_heap_get_thread_memory(QuorThreadId thread_id) {
  size_t total = MemmgrThreadMemoryUnknown;
  vTaskSuspendAll();
  if (memmgr_heap_thread_dict != nullptr) {
    auto thread = memmgr_heap_thread_dict->find(thread_id);
    if (thread != memmgr_heap_thread_dict->end()) {
      total = 0;
      for (const auto& [ptr, size] : thread->second) {
        if (is_live_block(ptr)) total += size;
      }
    }
  }
  xTaskResumeAll();
  return total;
}
