// The firmware's memory: one heap for everything (the C library's
// allocation entry points lead here too, see heap_libc.h), the pool for
// memory that is never freed, and the figures behind the `free`,
// `free_blocks` and `top` commands and the crash report.
//
// Allocation never fails for the caller: exhaustion, a zero size, use from
// an interrupt handler and a freed pointer that is not a live heap block all
// crash.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "quor/core/thread.h"

// Every block starts with a header of two words (8 bytes on the chip) and
// block sizes are multiples of MemmgrHeapAlignment, header included.
constexpr size_t MemmgrHeapAlignment = 8;
constexpr size_t MemmgrHeapHeaderSize = 2 * sizeof(void*);
// memmgr_heap_get_thread_memory of a thread whose allocations are not counted.
constexpr size_t MemmgrThreadMemoryUnknown = SIZE_MAX;

// The heap itself: `size` zero-filled bytes, 8-byte aligned, and their
// release (null is ignored). Thread context only.
void* memmgr_heap_alloc(size_t size);
void memmgr_heap_free(void* ptr);
// Bytes the live block at `ptr` can hold: its size less the header.
size_t memmgr_heap_get_usable_size(void* ptr);

// The pool, falling back to the heap when the board has none. Never freed.
void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free();
size_t memmgr_pool_get_max_block();

// Heap figures in bytes. Free and minimum-ever free are 0 until the first
// allocation sets the heap up.
size_t memmgr_get_free_heap();
size_t memmgr_get_total_heap();
size_t memmgr_get_minimum_free_heap();
// The largest free block, header included.
size_t memmgr_heap_get_max_free_block();
// Every free block as "A <header address> S <size with header>" lines on
// the calling thread's standard output.
void memmgr_heap_printf_free_blocks();

// A free block: the address of its header and its size, header included.
struct MemmgrHeapBlock {
  void* address;
  size_t size;
};
// Copies at most `capacity` free blocks, in address order, into `blocks`;
// returns how many free blocks there are. Allocates nothing.
size_t memmgr_heap_get_free_blocks(MemmgrHeapBlock* blocks, size_t capacity);

// Counting a thread's live allocations, for leak reports when it ends.
void memmgr_heap_enable_thread_trace(QuorThreadId thread_id);
void memmgr_heap_disable_thread_trace(QuorThreadId thread_id);
// Bytes the thread allocated and nobody has freed yet, or
// MemmgrThreadMemoryUnknown when it is not traced.
size_t memmgr_heap_get_thread_memory(QuorThreadId thread_id);
