/*
 * Wraps a FreeRTOS binary or counting semaphore in a heap block with an event-loop link. A
 * max_count of 1 selects a binary semaphore, and any larger value a counting one with the given
 * maximum and initial count. Acquire and release also work from interrupts through the ISR calls,
 * but there acquire accepts only a zero timeout. After success, acquire notifies Out and release
 * notifies In. The contract reports In while the count is above zero and Out while space is left.
 */
#include "quor/core/semaphore.h"

#include <stdlib.h>

#include "quor/core/check.h"
#include "quor/core/sync_common.h"
#include "semphr.h"

struct QuorSemaphore {
  StaticSemaphore_t container;
  QuorEventLoopLink event_loop_link;
};

static SemaphoreHandle_t handle(QuorSemaphore* s) { return reinterpret_cast<SemaphoreHandle_t>(&s->container); }

QuorSemaphore* quor_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
  quor_check(!quor_sync::in_interrupt());
  // (1, 1) is a full binary semaphore and (5, 0) an empty counting one; (0, 0) or (2, 3) crash.
  quor_check(max_count >= 1 && max_count >= initial_count);
  auto* s = static_cast<QuorSemaphore*>(malloc(sizeof(QuorSemaphore)));
  SemaphoreHandle_t h;
  if (max_count == 1) {
    h = xSemaphoreCreateBinaryStatic(&s->container);
    // A binary semaphore starts empty, so one give makes the initial count 1.
    if (initial_count == 1) xSemaphoreGive(h);
  } else {
    h = xSemaphoreCreateCountingStatic(max_count, initial_count, &s->container);
  }
  quor_check(h == handle(s));
  return s;
}

void quor_semaphore_free(QuorSemaphore* s) {
  quor_check(s != nullptr);
  quor_check(!quor_sync::in_interrupt());
  quor_check(quor_event_loop_link_is_free(&s->event_loop_link));
  vSemaphoreDelete(handle(s));
  free(s);
}

QuorStatus quor_semaphore_acquire(QuorSemaphore* s, uint32_t timeout) {
  quor_check(s != nullptr);
  if (quor_sync::in_interrupt()) {
    // An interrupt cannot block, so a nonzero timeout is a parameter error and a zero count gives
    // ErrorResource.
    if (timeout != 0) return QuorStatusErrorParameter;
    BaseType_t woken = pdFALSE;
    if (xSemaphoreTakeFromISR(handle(s), &woken) != pdPASS) return QuorStatusErrorResource;
    quor_sync::yield_from_isr(woken);
  } else if (xSemaphoreTake(handle(s), timeout) != pdPASS) {
    return quor_sync::wait_failure(timeout);
  }
  quor_event_loop_link_notify(&s->event_loop_link, QuorEventLoopEventOut);
  return QuorStatusOk;
}

QuorStatus quor_semaphore_release(QuorSemaphore* s) {
  quor_check(s != nullptr);
  if (quor_sync::in_interrupt()) {
    BaseType_t woken = pdFALSE;
    // A give fails when the count is already at its maximum.
    if (xSemaphoreGiveFromISR(handle(s), &woken) != pdPASS) return QuorStatusErrorResource;
    quor_sync::yield_from_isr(woken);
  } else if (xSemaphoreGive(handle(s)) != pdPASS) {
    // A give never waits, so its failure is ErrorResource rather than a timeout-derived status.
    return QuorStatusErrorResource;
  }
  quor_event_loop_link_notify(&s->event_loop_link, QuorEventLoopEventIn);
  return QuorStatusOk;
}

uint32_t quor_semaphore_get_count(QuorSemaphore* s) {
  quor_check(s != nullptr);
  return quor_sync::in_interrupt() ? uxSemaphoreGetCountFromISR(handle(s)) : uxSemaphoreGetCount(handle(s));
}

uint32_t quor_semaphore_get_space(QuorSemaphore* s) {
  quor_check(s != nullptr);
  // The kernel keeps a semaphore as a queue of max_count empty items, so this is max_count minus
  // the count: with max 5 and count 2 it returns 3.
  return uxQueueSpacesAvailable(handle(s));
}

static QuorEventLoopLink* semaphore_link(void* object) { return &static_cast<QuorSemaphore*>(object)->event_loop_link; }

// In is set while the count is above zero, and Out while it is below max; any other event crashes.
static bool semaphore_level(void* object, QuorEventLoopEvent event) {
  auto* s = static_cast<QuorSemaphore*>(object);
  if (event == QuorEventLoopEventIn) return quor_semaphore_get_count(s) > 0;
  quor_check(event == QuorEventLoopEventOut);
  return quor_semaphore_get_space(s) > 0;
}

const QuorEventLoopContract quor_semaphore_event_loop_contract = {semaphore_link, semaphore_level};
