// Stream buffers: bytes from one writer to one reader.
#pragma once

#include <stddef.h>

#include "quor/core/common.h"
#include "quor/core/event_loop_link.h"

struct QuorStreamBuffer;

// `size` must be non-zero and `trigger_level` at most `size`, or the call is a check failure; a
// trigger level of 0 behaves as 1.
QuorStreamBuffer* quor_stream_buffer_alloc(size_t size, size_t trigger_level);
void quor_stream_buffer_free(QuorStreamBuffer* sb);
// Returns the bytes actually written, which may be fewer than `length`.
size_t quor_stream_buffer_send(QuorStreamBuffer* sb, const void* data, size_t length, uint32_t timeout);
size_t quor_stream_buffer_receive(QuorStreamBuffer* sb, void* data, size_t length, uint32_t timeout);
size_t quor_stream_buffer_bytes_available(QuorStreamBuffer* sb);
size_t quor_stream_buffer_spaces_available(QuorStreamBuffer* sb);
QuorStatus quor_stream_buffer_reset(QuorStreamBuffer* sb);
// Passed to an event loop so that it can watch a stream buffer.
extern const QuorEventLoopContract quor_stream_buffer_event_loop_contract;
