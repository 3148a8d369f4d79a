// The C library's allocation entry points as the firmware defines them (see
// libc_names.h): every one leads to the firmware's heap and crashes instead
// of returning null. On the chip they are the standard names, declared by
// <stdlib.h> and <string.h>; on the simulated chip they are firmware_<name>.
#pragma once

#include <stddef.h>

#include "quor/core/libc_names.h"

#if !defined(VUMO_TARGET_CHIP)
extern "C" {
void* VUMO_LIBC(malloc)(size_t size);
void VUMO_LIBC(free)(void* ptr);
void* VUMO_LIBC(calloc)(size_t count, size_t size);
void* VUMO_LIBC(realloc)(void* ptr, size_t size);
char* VUMO_LIBC(strdup)(const char* text);

// The reentrant forms the C library uses internally.
struct _reent;
void* VUMO_LIBC(_malloc_r)(struct _reent* reent, size_t size);
void VUMO_LIBC(_free_r)(struct _reent* reent, void* ptr);
void* VUMO_LIBC(_calloc_r)(struct _reent* reent, size_t count, size_t size);
void* VUMO_LIBC(_realloc_r)(struct _reent* reent, void* ptr, size_t size);
}
#endif
