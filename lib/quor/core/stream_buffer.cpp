/*
 * Wraps the kernel's stream buffer so that an event loop can watch it. Each object is one heap
 * block holding the kernel's static container, an event-loop link and the trigger level, with the
 * data area placed right after the struct. Send and receive pick the interrupt or task form of
 * each kernel call and then notify the link: "in" once the waiting bytes reach the trigger level,
 * and "out" after bytes are taken or the buffer is reset. The contract at the end lets a loop
 * reach the link and poll the current level. Before the buffer is freed, its link must be free.
 */
#include "quor/core/stream_buffer.h"

#include <stdlib.h>

#include "quor/core/check.h"
#include "quor/core/sync_common.h"
#include <stream_buffer.h>  // the kernel's

// One allocation: the kernel stream buffer, the link, then the data area
// (size + 1 bytes, as the chip's kernel keeps one byte free).
struct QuorStreamBuffer {
  StaticStreamBuffer_t container;
  QuorEventLoopLink event_loop_link;
  size_t trigger_level;
};

namespace {
// For a statically created stream buffer, the kernel's handle is the container's address; alloc
// checks that the kernel returned exactly this.
StreamBufferHandle_t handle(QuorStreamBuffer* sb) { return reinterpret_cast<StreamBufferHandle_t>(&sb->container); }
}  // namespace

QuorStreamBuffer* quor_stream_buffer_alloc(size_t size, size_t trigger_level) {
  quor_check(!quor_sync::in_interrupt());
  quor_check(size > 0 && trigger_level <= size);
  auto* sb = static_cast<QuorStreamBuffer*>(malloc(sizeof(QuorStreamBuffer) + size + 1));
  // A level of 0 is stored as 1, both for the kernel and for the notify test in send, so alloc(64,
  // 0) notifies as soon as any byte waits.
  sb->trigger_level = trigger_level == 0 ? 1 : trigger_level;
  // The data area is the size + 1 extra bytes that follow the struct in the same allocation.
  auto* storage = reinterpret_cast<uint8_t*>(sb + 1);
  quor_check(xStreamBufferCreateStatic(size, sb->trigger_level, storage, &sb->container) == handle(sb));
  return sb;
}

void quor_stream_buffer_free(QuorStreamBuffer* sb) {
  quor_check(sb != nullptr);
  // Freeing memory that a loop's link still refers to is a check failure here rather than a
  // dangling pointer later.
  quor_check(quor_event_loop_link_is_free(&sb->event_loop_link));
  vStreamBufferDelete(handle(sb));
  free(sb);
}

size_t quor_stream_buffer_send(QuorStreamBuffer* sb, const void* data, size_t length, uint32_t timeout) {
  quor_check(sb != nullptr);
  size_t written;
  if (quor_sync::in_interrupt()) {
    BaseType_t woken = pdFALSE;
    written = xStreamBufferSendFromISR(handle(sb), data, length, &woken);
    // A task woken by this send may outrank the interrupted one, so a switch is requested on the
    // way out.
    quor_sync::yield_from_isr(woken);
  } else {
    written = xStreamBufferSend(handle(sb), data, length, timeout);
  }
  // Notification comes only once the waiting bytes reach the level: with level 4, sending 2 bytes
  // and then 2 more notifies only after the second send, and every later send while 4 or more
  // bytes wait notifies again.
  if (written > 0 && xStreamBufferBytesAvailable(handle(sb)) >= sb->trigger_level) {
    quor_event_loop_link_notify(&sb->event_loop_link, QuorEventLoopEventIn);
  }
  return written;
}

size_t quor_stream_buffer_receive(QuorStreamBuffer* sb, void* data, size_t length, uint32_t timeout) {
  quor_check(sb != nullptr);
  size_t read;
  if (quor_sync::in_interrupt()) {
    BaseType_t woken = pdFALSE;
    read = xStreamBufferReceiveFromISR(handle(sb), data, length, &woken);
    quor_sync::yield_from_isr(woken);
  } else {
    read = xStreamBufferReceive(handle(sb), data, length, timeout);
  }
  // Taking any bytes frees space, so a loop watching for "out" learns that there is room.
  if (read > 0) quor_event_loop_link_notify(&sb->event_loop_link, QuorEventLoopEventOut);
  return read;
}

size_t quor_stream_buffer_bytes_available(QuorStreamBuffer* sb) {
  quor_check(sb != nullptr);
  return xStreamBufferBytesAvailable(handle(sb));
}

size_t quor_stream_buffer_spaces_available(QuorStreamBuffer* sb) {
  quor_check(sb != nullptr);
  return xStreamBufferSpacesAvailable(handle(sb));
}

QuorStatus quor_stream_buffer_reset(QuorStreamBuffer* sb) {
  quor_check(sb != nullptr);
  if (xStreamBufferReset(handle(sb)) != pdPASS) return QuorStatusError;
  // Only a successful reset notifies; if the kernel refuses the reset, the error is returned and
  // the link is left untouched.
  quor_event_loop_link_notify(&sb->event_loop_link, QuorEventLoopEventOut);
  return QuorStatusOk;
}

static QuorEventLoopLink* stream_link(void* object) { return &static_cast<QuorStreamBuffer*>(object)->event_loop_link; }

// The loop polls these levels, which ignore the trigger level: "in" holds while at least one byte
// waits and "out" while at least one byte of space is left. Any other event is a check failure.
static bool stream_level(void* object, QuorEventLoopEvent event) {
  auto* sb = static_cast<QuorStreamBuffer*>(object);
  if (event == QuorEventLoopEventIn) return quor_stream_buffer_bytes_available(sb) > 0;
  quor_check(event == QuorEventLoopEventOut);
  return quor_stream_buffer_spaces_available(sb) > 0;
}

const QuorEventLoopContract quor_stream_buffer_event_loop_contract = {stream_link, stream_level};
