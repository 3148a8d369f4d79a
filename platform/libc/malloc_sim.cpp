// The C library's allocation entry points for the whole simulator process.
//
// New memory follows the code that asks for it: while the simulated core
// runs firmware code (rtos_sim::firmware_context()) it comes from the
// firmware's heap, with the firmware's rules (zero-filled, never null, a
// crash for size 0, exhaustion or an interrupt handler); everywhere else
// (the test harness, the simulator's own machinery, other host threads,
// static constructors before main) from the host's allocator.
//
// Existing memory follows its address: free, realloc and malloc_usable_size
// hand a pointer inside the firmware's heap region back to the firmware's
// heap, whoever calls, and anything else to the host's. Only a null pointer
// goes by the caller, so that free(NULL) in an interrupt handler crashes as
// on the chip.
//
// The firmware's heap serves alignments up to 8 bytes; firmware code asking
// for more crashes with a message saying so. strdup and strndup are here too:
// the sanitizer's versions would take firmware strings to its own heap.
//
// In the sanitizer build the firmware's heap poisons everything it has not
// handed out (see memmgr.cpp; only the heap knows where its headers are), so
// overruns and use after free of firmware blocks are reported as well.
//
// The host's allocator is glibc's, reached through its __libc_* names, or in
// the sanitizer build the sanitizer's own (its __interceptor_* names), so
// that ASan and LSan keep watching host memory. Neither path calls dlsym,
// which itself allocates; the one exception is glibc's malloc_usable_size,
// looked up once on first use (a recursive malloc from there is served
// normally).
//
// Allocation starts before any of this is ready: the sanitizer's own
// start-up allocates before its shadow memory exists, when instrumented code
// that reads memory crashes. Until this file's constructor has run,
// everything goes to the host; the two tests that decide are built
// uninstrumented, and the entry points read no memory before them.
#include <dlfcn.h>
#include <errno.h>
#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "quor/core/check.h"
#include "quor/core/heap_libc.h"
#include "quor/core/memmgr.h"
#include "quor_hal/memory.h"
#include "rtos_sim.h"

// ---- the host's allocator ---------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)

extern "C" {
void* __interceptor_malloc(size_t size);
void __interceptor_free(void* ptr);
void* __interceptor_calloc(size_t count, size_t size);
void* __interceptor_realloc(void* ptr, size_t size);
void* __interceptor_reallocarray(void* ptr, size_t count, size_t size);
void* __interceptor_memalign(size_t alignment, size_t size);
int __interceptor_posix_memalign(void** out, size_t alignment, size_t size);
void* __interceptor_aligned_alloc(size_t alignment, size_t size);
void* __interceptor_valloc(size_t size);
void* __interceptor_pvalloc(size_t size);
size_t __interceptor_malloc_usable_size(void* ptr);
char* __interceptor_strdup(const char* text);
char* __interceptor_strndup(const char* text, size_t size);
}

namespace {
void* host_malloc(size_t size) { return __interceptor_malloc(size); }
void host_free(void* ptr) { __interceptor_free(ptr); }
void* host_calloc(size_t count, size_t size) { return __interceptor_calloc(count, size); }
void* host_realloc(void* ptr, size_t size) { return __interceptor_realloc(ptr, size); }
void* host_reallocarray(void* ptr, size_t count, size_t size) { return __interceptor_reallocarray(ptr, count, size); }
void* host_memalign(size_t alignment, size_t size) { return __interceptor_memalign(alignment, size); }
int host_posix_memalign(void** out, size_t alignment, size_t size) {
  return __interceptor_posix_memalign(out, alignment, size);
}
void* host_aligned_alloc(size_t alignment, size_t size) { return __interceptor_aligned_alloc(alignment, size); }
void* host_valloc(size_t size) { return __interceptor_valloc(size); }
void* host_pvalloc(size_t size) { return __interceptor_pvalloc(size); }
size_t host_usable_size(void* ptr) { return __interceptor_malloc_usable_size(ptr); }
char* host_strdup(const char* text) { return __interceptor_strdup(text); }
char* host_strndup(const char* text, size_t size) { return __interceptor_strndup(text, size); }
}  // namespace

#else

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* ptr);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
}

namespace {
void* host_malloc(size_t size) { return __libc_malloc(size); }
void host_free(void* ptr) { __libc_free(ptr); }
void* host_calloc(size_t count, size_t size) { return __libc_calloc(count, size); }
void* host_realloc(void* ptr, size_t size) { return __libc_realloc(ptr, size); }
void* host_reallocarray(void* ptr, size_t count, size_t size) {
  size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(ptr, total);
}
void* host_memalign(size_t alignment, size_t size) { return __libc_memalign(alignment, size); }
int host_posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof(void*) != 0) return EINVAL;
  void* ptr = __libc_memalign(alignment, size);
  if (ptr == nullptr) return ENOMEM;
  *out = ptr;
  return 0;
}
void* host_aligned_alloc(size_t alignment, size_t size) { return __libc_memalign(alignment, size); }
void* host_valloc(size_t size) { return __libc_valloc(size); }
void* host_pvalloc(size_t size) { return __libc_pvalloc(size); }
size_t host_usable_size(void* ptr) {
  using UsableSizeFn = size_t (*)(void*);
  static const auto glibc_usable_size = reinterpret_cast<UsableSizeFn>(dlsym(RTLD_NEXT, "malloc_usable_size"));
  return glibc_usable_size != nullptr ? glibc_usable_size(ptr) : 0;
}
char* host_copy(const char* text, size_t length) {
  auto* copy = static_cast<char*>(__libc_malloc(length + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}
char* host_strndup(const char* text, size_t size) { return host_copy(text, strnlen(text, size)); }
char* host_strdup(const char* text) { return host_copy(text, strlen(text)); }
}  // namespace

#endif

// ---- the firmware's heap --------------------------------------------------------------------

namespace {

bool g_ready = false;
__attribute__((constructor(101))) void mark_ready() { g_ready = true; }

__attribute__((no_sanitize_address)) bool firmware_asks() { return g_ready && rtos_sim::firmware_context(); }

__attribute__((no_sanitize_address)) bool in_firmware_heap(const void* ptr) {
  if (!g_ready) return false;
  const QuorHalMemoryRegion* heap = quor_hal_memory_get_region(QuorHalMemoryRegionIdHeap);
  uintptr_t offset = reinterpret_cast<uintptr_t>(ptr) - reinterpret_cast<uintptr_t>(heap->start);
  return offset < heap->size_bytes;
}

// The pointer decides; a null pointer goes by who asks.
bool belongs_to_firmware(const void* ptr) { return ptr == nullptr ? firmware_asks() : in_firmware_heap(ptr); }

void* firmware_aligned(size_t alignment, size_t size) {
  if (alignment > MemmgrHeapAlignment) quor_crash("firmware heap: alignment above 8 bytes is not supported");
  return firmware_malloc(size);
}

size_t firmware_array_size(size_t count, size_t size) {
  size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total) || total > UINT32_MAX) quor_crash("out of memory");
  return total;
}

char* firmware_strndup(const char* text, size_t size) {
  size_t length = strnlen(text, size);
  auto* copy = static_cast<char*>(firmware_malloc(length + 1));
  memcpy(copy, text, length);
  return copy;  // zero-filled: terminated
}

constexpr size_t kPageSize = 4096;

}  // namespace

// ---- the entry points ---------------------------------------------------------------------------

extern "C" {

void* malloc(size_t size) noexcept { return firmware_asks() ? firmware_malloc(size) : host_malloc(size); }

void free(void* ptr) noexcept {
  if (belongs_to_firmware(ptr)) {
    firmware_free(ptr);
  } else {
    host_free(ptr);
  }
}

void* calloc(size_t count, size_t size) noexcept {
  return firmware_asks() ? firmware_calloc(count, size) : host_calloc(count, size);
}

void* realloc(void* ptr, size_t size) noexcept {
  return belongs_to_firmware(ptr) ? firmware_realloc(ptr, size) : host_realloc(ptr, size);
}

void* reallocarray(void* ptr, size_t count, size_t size) noexcept {
  if (belongs_to_firmware(ptr)) return firmware_realloc(ptr, firmware_array_size(count, size));
  return host_reallocarray(ptr, count, size);
}

void* memalign(size_t alignment, size_t size) noexcept {
  return firmware_asks() ? firmware_aligned(alignment, size) : host_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  if (!firmware_asks()) return host_posix_memalign(out, alignment, size);
  *out = firmware_aligned(alignment, size);
  return 0;
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
  return firmware_asks() ? firmware_aligned(alignment, size) : host_aligned_alloc(alignment, size);
}

void* valloc(size_t size) noexcept { return firmware_asks() ? firmware_aligned(kPageSize, size) : host_valloc(size); }

void* pvalloc(size_t size) noexcept { return firmware_asks() ? firmware_aligned(kPageSize, size) : host_pvalloc(size); }

size_t malloc_usable_size(void* ptr) noexcept {
  if (ptr == nullptr) return 0;
  return in_firmware_heap(ptr) ? memmgr_heap_get_usable_size(ptr) : host_usable_size(ptr);
}

char* strdup(const char* text) noexcept { return firmware_asks() ? firmware_strdup(text) : host_strdup(text); }

char* strndup(const char* text, size_t size) noexcept {
  return firmware_asks() ? firmware_strndup(text, size) : host_strndup(text, size);
}

}  // extern "C"
