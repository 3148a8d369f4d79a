/*
 * Wraps a FreeRTOS static queue in a single heap block that holds the kernel control block and an
 * event-loop link, with the message storage directly after the struct. Put and get copy one
 * message and use the interrupt-safe kernel calls when running in an interrupt or with interrupts
 * masked. After success they notify the link: In after a put, Out after a get or reset. The
 * contract at the end gives an event loop the link and the current level of each event. Free
 * requires the link to be free before the block is deleted and released.
 */
#include "quor/core/message_queue.h"

#include <stdlib.h>

#include "queue.h"
#include "quor/core/check.h"
#include "quor/core/sync_common.h"

// One allocation: the kernel queue, the link, then the messages.
struct QuorMessageQueue {
  StaticQueue_t container;
  QuorEventLoopLink event_loop_link;
};

namespace {

// The control block's address is the handle; xQueueCreateStatic returns that same address, which
// alloc checks.
QueueHandle_t handle(QuorMessageQueue* q) { return reinterpret_cast<QueueHandle_t>(&q->container); }

// Message queues take the interrupt path with interrupts masked, too.
bool interrupt_path() { return quor_kernel_is_irq_or_masked(); }

}  // namespace

QuorMessageQueue* quor_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
  // Creation goes through the heap, which must not be used from interrupt context.
  quor_check(!quor_kernel_is_irq_or_masked());
  quor_check(msg_count > 0 && msg_size > 0);
  // For 4 messages of 12 bytes this is sizeof(QuorMessageQueue) + 48; the product is taken in
  // size_t. There is no null check because heap allocation crashes rather than returning null.
  auto* q = static_cast<QuorMessageQueue*>(malloc(sizeof(QuorMessageQueue) + static_cast<size_t>(msg_count) * msg_size));
  // Message storage starts at the first byte past the struct, inside the same allocation.
  auto* storage = reinterpret_cast<uint8_t*>(q + 1);
  quor_check(xQueueCreateStatic(msg_count, msg_size, storage, &q->container) == handle(q));
  return q;
}

void quor_message_queue_free(QuorMessageQueue* q) {
  quor_check(q != nullptr);
  quor_check(!quor_sync::in_interrupt());
  // The link must report free before the queue can be deleted.
  quor_check(quor_event_loop_link_is_free(&q->event_loop_link));
  vQueueDelete(handle(q));
  free(q);
}

QuorStatus quor_message_queue_put(QuorMessageQueue* q, const void* msg, uint32_t timeout) {
  quor_check(q != nullptr);
  if (msg == nullptr) return QuorStatusErrorParameter;
  // On this path the kernel call cannot block, so any nonzero timeout is a parameter error, and a
  // full queue gives ErrorResource.
  if (interrupt_path()) {
    if (timeout != 0) return QuorStatusErrorParameter;
    BaseType_t woken = pdFALSE;
    if (xQueueSendToBackFromISR(handle(q), msg, &woken) != pdPASS) return QuorStatusErrorResource;
    // Passes on whether the send woke a task.
    quor_sync::yield_from_isr(woken);
  } else if (xQueueSendToBack(handle(q), msg, timeout) != pdPASS) {
    // A blocking send that fails returns the status that quor_sync::wait_failure derives from the
    // timeout.
    return quor_sync::wait_failure(timeout);
  }
  // Reached on both paths only after a successful send.
  quor_event_loop_link_notify(&q->event_loop_link, QuorEventLoopEventIn);
  return QuorStatusOk;
}

QuorStatus quor_message_queue_get(QuorMessageQueue* q, void* msg, uint32_t timeout) {
  quor_check(q != nullptr);
  if (msg == nullptr) return QuorStatusErrorParameter;
  if (interrupt_path()) {
    if (timeout != 0) return QuorStatusErrorParameter;
    BaseType_t woken = pdFALSE;
    if (xQueueReceiveFromISR(handle(q), msg, &woken) != pdPASS) return QuorStatusErrorResource;
    quor_sync::yield_from_isr(woken);
  } else if (xQueueReceive(handle(q), msg, timeout) != pdPASS) {
    return quor_sync::wait_failure(timeout);
  }
  // A message was taken, so a slot is free: Out is notified.
  quor_event_loop_link_notify(&q->event_loop_link, QuorEventLoopEventOut);
  return QuorStatusOk;
}

uint32_t quor_message_queue_get_count(QuorMessageQueue* q) {
  quor_check(q != nullptr);
  // Uses the ISR variant under the same condition as put and get.
  return interrupt_path() ? uxQueueMessagesWaitingFromISR(handle(q)) : uxQueueMessagesWaiting(handle(q));
}

uint32_t quor_message_queue_get_space(QuorMessageQueue* q) {
  quor_check(q != nullptr);
  // Only the thread path calls this directly. On the interrupt path, the call is made with BASEPRI
  // raised and the previous mask restored afterwards.
  if (!interrupt_path()) return uxQueueSpacesAvailable(handle(q));
  uint32_t mask = ulPortRaiseBASEPRI();
  uint32_t space = uxQueueSpacesAvailable(handle(q));
  vPortSetBASEPRI(mask);
  return space;
}

QuorStatus quor_message_queue_reset(QuorMessageQueue* q) {
  quor_check(q != nullptr);
  if (quor_sync::in_interrupt()) return QuorStatusErrorISR;
  xQueueReset(handle(q));
  // After a reset the queue is empty with every slot free, so waiters for space are notified.
  quor_event_loop_link_notify(&q->event_loop_link, QuorEventLoopEventOut);
  return QuorStatusOk;
}

static QuorEventLoopLink* queue_link(void* object) { return &static_cast<QuorMessageQueue*>(object)->event_loop_link; }

// In is set while at least one message is waiting, and Out while at least one slot is free; any
// other event crashes.
static bool queue_level(void* object, QuorEventLoopEvent event) {
  auto* q = static_cast<QuorMessageQueue*>(object);
  if (event == QuorEventLoopEventIn) return quor_message_queue_get_count(q) > 0;
  quor_check(event == QuorEventLoopEventOut);
  return quor_message_queue_get_space(q) > 0;
}

const QuorEventLoopContract quor_message_queue_event_loop_contract = {queue_link, queue_level};
