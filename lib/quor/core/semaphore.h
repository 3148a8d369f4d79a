// Binary and counting semaphores.
#pragma once

#include "quor/core/common.h"
#include "quor/core/event_loop_link.h"

struct QuorSemaphore;

// max_count must be at least 1 and not below initial_count; 1 makes a binary semaphore.
QuorSemaphore* quor_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
void quor_semaphore_free(QuorSemaphore* sem);
// In an interrupt the timeout must be 0.
QuorStatus quor_semaphore_acquire(QuorSemaphore* sem, uint32_t timeout);
QuorStatus quor_semaphore_release(QuorSemaphore* sem);
uint32_t quor_semaphore_get_count(QuorSemaphore* sem);
uint32_t quor_semaphore_get_space(QuorSemaphore* sem);
extern const QuorEventLoopContract quor_semaphore_event_loop_contract;
