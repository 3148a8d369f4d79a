// The C library's allocation entry points, all on the firmware's heap. They
// may only be called from threads: every one crashes in an interrupt
// handler, even for a null pointer, so the mistake shows on the first call.
#include "quor/core/heap_libc.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "quor/core/check.h"
#include "quor/core/memmgr.h"

namespace {

void require_thread_context() {
  if (xPortIsInsideInterrupt()) quor_crash("memmgt in ISR");
}

}  // namespace

extern "C" {

void* VUMO_LIBC(malloc)(size_t size) {
  require_thread_context();
  return memmgr_heap_alloc(size);
}

void VUMO_LIBC(free)(void* ptr) {
  require_thread_context();
  memmgr_heap_free(ptr);
}

void* VUMO_LIBC(calloc)(size_t count, size_t size) {
  require_thread_context();
  size_t total = 0;
  // The chip's address space is 32 bits: a larger product can never fit.
  if (__builtin_mul_overflow(count, size, &total) || total > UINT32_MAX) quor_crash("out of memory");
  return memmgr_heap_alloc(total);  // already zero-filled
}

void* VUMO_LIBC(realloc)(void* ptr, size_t size) {
  require_thread_context();
  if (size == 0) {
    memmgr_heap_free(ptr);
    return nullptr;
  }
  void* resized = memmgr_heap_alloc(size);
  if (ptr != nullptr) {
    size_t old_size = memmgr_heap_get_usable_size(ptr);
    memcpy(resized, ptr, old_size < size ? old_size : size);
    memmgr_heap_free(ptr);
  }
  return resized;
}

char* VUMO_LIBC(strdup)(const char* text) {
  require_thread_context();
  quor_check(text != nullptr);
  size_t size = strlen(text) + 1;
  auto* copy = static_cast<char*>(memmgr_heap_alloc(size));
  memcpy(copy, text, size);
  return copy;
}

void* VUMO_LIBC(_malloc_r)(struct _reent*, size_t size) { return VUMO_LIBC(malloc)(size); }

void VUMO_LIBC(_free_r)(struct _reent*, void* ptr) { VUMO_LIBC(free)(ptr); }

void* VUMO_LIBC(_calloc_r)(struct _reent*, size_t count, size_t size) { return VUMO_LIBC(calloc)(count, size); }

void* VUMO_LIBC(_realloc_r)(struct _reent*, void* ptr, size_t size) { return VUMO_LIBC(realloc)(ptr, size); }

}  // extern "C"
