/*
 * Pairs a kernel event group, stored in place, with an event-loop link, so that bit changes also
 * wake any loop subscribed to the flag. Setting bits notifies the In subscriber, while clearing
 * bits or a satisfied wait notifies the Out subscriber. The interrupt paths change bits without
 * notifying. Allocation, waiting and freeing need thread context.
 */
#include "quor/core/event_flag.h"

#include <stdlib.h>

#include "event_groups.h"
#include "quor/core/check.h"
#include "quor/core/event_loop_link.h"
#include "quor/core/sync_common.h"

struct QuorEventFlag {
  StaticEventGroup_t container;
  QuorEventLoopLink event_loop_link;
};

namespace {

constexpr uint32_t kInvalidBits = 0xFF000000u;  // the kernel keeps the top byte

EventGroupHandle_t handle(QuorEventFlag* f) { return reinterpret_cast<EventGroupHandle_t>(&f->container); }

}  // namespace

QuorEventFlag* quor_event_flag_alloc() {
  quor_check(!quor_sync::in_interrupt());
  auto* f = static_cast<QuorEventFlag*>(malloc(sizeof(QuorEventFlag)));
  // The static create returns a handle to this same container, so handle() derives it from then
  // on.
  quor_check(xEventGroupCreateStatic(&f->container) == handle(f));
  return f;
}

void quor_event_flag_free(QuorEventFlag* f) {
  quor_check(f != nullptr);
  quor_check(!quor_sync::in_interrupt());
  quor_check(quor_event_loop_link_is_free(&f->event_loop_link));
  vEventGroupDelete(handle(f));
  free(f);
}

uint32_t quor_event_flag_set(QuorEventFlag* f, uint32_t flags) {
  quor_check(f != nullptr);
  quor_check((flags & kInvalidBits) == 0);
  if (quor_sync::in_interrupt()) {
    // Deferred to the timer task: the result is what was asked for.
    BaseType_t woken = pdFALSE;
    if (xEventGroupSetBitsFromISR(handle(f), flags, &woken) != pdPASS) return QuorFlagErrorResource;
    quor_sync::yield_from_isr(woken);
    return flags;
  }
  // Bits and notification together: a loop never sees one without the other.
  __QuorCriticalInfo critical = __quor_critical_enter();
  // The result can already lack bits just set if a released waiter cleared them; with flags 0x3
  // both consumed, the result is 0 and no notification is sent.
  uint32_t result = xEventGroupSetBits(handle(f), flags);
  if (result & flags) quor_event_loop_link_notify(&f->event_loop_link, QuorEventLoopEventIn);
  __quor_critical_exit(critical);
  return result;
}

uint32_t quor_event_flag_clear(QuorEventFlag* f, uint32_t flags) {
  quor_check(f != nullptr);
  quor_check((flags & kInvalidBits) == 0);
  if (quor_sync::in_interrupt()) {
    uint32_t before = xEventGroupGetBitsFromISR(handle(f));
    if (xEventGroupClearBitsFromISR(handle(f), flags) != pdPASS) return QuorFlagErrorResource;
    return before;
  }
  __QuorCriticalInfo critical = __quor_critical_enter();
  uint32_t before = xEventGroupClearBits(handle(f), flags);
  // With bits 0x5 before and flags 0x4 the overlap is nonzero, so the Out subscriber is told.
  if (before & flags) quor_event_loop_link_notify(&f->event_loop_link, QuorEventLoopEventOut);
  __quor_critical_exit(critical);
  return before;
}

uint32_t quor_event_flag_wait(QuorEventFlag* f, uint32_t flags, uint32_t options, uint32_t timeout) {
  quor_check(f != nullptr);
  quor_check(!quor_sync::in_interrupt());
  quor_check((flags & kInvalidBits) == 0);
  bool wait_all = (options & QuorFlagWaitAll) != 0;
  bool clear = (options & QuorFlagNoClear) == 0;
  uint32_t result = xEventGroupWaitBits(handle(f), flags, clear ? pdTRUE : pdFALSE, wait_all ? pdTRUE : pdFALSE, timeout);
  bool met = wait_all ? (result & flags) == flags : (result & flags) != 0;
  // A zero timeout only polls, so an unmet condition is a resource error, for example wait-all on
  // 0x3 with only 0x1 set.
  if (!met) return timeout != 0 ? QuorFlagErrorTimeout : QuorFlagErrorResource;
  quor_event_loop_link_notify(&f->event_loop_link, QuorEventLoopEventOut);
  return result;
}
