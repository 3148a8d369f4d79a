// Mutexes (normal or recursive, with the kernel's priority inheritance).
#pragma once

#include "quor/core/common.h"
#include "quor/core/thread.h"

// Recursive lets the holder acquire again, with one release per acquire.
enum QuorMutexType : uint8_t {
  QuorMutexTypeNormal = 0,
  QuorMutexTypeRecursive = 1,
};

struct QuorMutex;

QuorMutex* quor_mutex_alloc(QuorMutexType type);
void quor_mutex_free(QuorMutex* mutex);
QuorStatus quor_mutex_acquire(QuorMutex* mutex, uint32_t timeout);
QuorStatus quor_mutex_release(QuorMutex* mutex);
// Null when unheld.
QuorThreadId quor_mutex_get_owner(QuorMutex* mutex);
