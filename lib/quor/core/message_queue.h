// Message queues: fixed-size messages copied in and out, first in first out.
#pragma once

#include "quor/core/common.h"
#include "quor/core/event_loop_link.h"

struct QuorMessageQueue;

// Both counts must be nonzero, and the call must not come from an interrupt or with interrupts
// masked.
QuorMessageQueue* quor_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
void quor_message_queue_free(QuorMessageQueue* queue);
// In an interrupt or with interrupts masked, timeout must be 0 and a full queue is an error at
// once.
QuorStatus quor_message_queue_put(QuorMessageQueue* queue, const void* msg, uint32_t timeout);
QuorStatus quor_message_queue_get(QuorMessageQueue* queue, void* msg, uint32_t timeout);
uint32_t quor_message_queue_get_count(QuorMessageQueue* queue);
uint32_t quor_message_queue_get_space(QuorMessageQueue* queue);
QuorStatus quor_message_queue_reset(QuorMessageQueue* queue);
// Lets an event loop watch a queue.
extern const QuorEventLoopContract quor_message_queue_event_loop_contract;
