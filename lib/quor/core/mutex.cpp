/*
 * Wraps a FreeRTOS mutex in a heap block with an event-loop link and the type, and the type
 * decides which kernel take and give calls are used. Acquire, release, alloc and free are for
 * threads only: in an interrupt the first two return ErrorISR and the last two crash. On success,
 * acquire notifies the link with Out and release notifies it with In. Release checks that the
 * caller holds the mutex, so a non-holder gets ErrorResource before the kernel is reached.
 */
#include "quor/core/mutex.h"

#include <stdlib.h>

#include "quor/core/check.h"
#include "quor/core/event_loop_link.h"
#include "quor/core/sync_common.h"
#include "semphr.h"

struct QuorMutex {
  StaticSemaphore_t container;
  QuorEventLoopLink event_loop_link;
  QuorMutexType type;
};

// The handle is the control block's address, which creation checks against.
static SemaphoreHandle_t handle(QuorMutex* m) { return reinterpret_cast<SemaphoreHandle_t>(&m->container); }

QuorMutex* quor_mutex_alloc(QuorMutexType type) {
  quor_check(!quor_sync::in_interrupt());
  quor_check(type == QuorMutexTypeNormal || type == QuorMutexTypeRecursive);
  auto* m = static_cast<QuorMutex*>(malloc(sizeof(QuorMutex)));
  // Stored first, because acquire and release choose the recursive or plain kernel calls by it.
  m->type = type;
  SemaphoreHandle_t h = type == QuorMutexTypeNormal ? xSemaphoreCreateMutexStatic(&m->container)
                                                    : xSemaphoreCreateRecursiveMutexStatic(&m->container);
  quor_check(h == handle(m));
  return m;
}

void quor_mutex_free(QuorMutex* m) {
  quor_check(m != nullptr);
  quor_check(!quor_sync::in_interrupt());
  quor_check(quor_event_loop_link_is_free(&m->event_loop_link));
  vSemaphoreDelete(handle(m));
  free(m);
}

QuorStatus quor_mutex_acquire(QuorMutex* m, uint32_t timeout) {
  quor_check(m != nullptr);
  if (quor_sync::in_interrupt()) return QuorStatusErrorISR;
  // A recursive mutex can be taken again by its holder, and each take needs a matching release.
  BaseType_t taken = m->type == QuorMutexTypeRecursive ? xSemaphoreTakeRecursive(handle(m), timeout)
                                                       : xSemaphoreTake(handle(m), timeout);
  // The failure status is whatever quor_sync::wait_failure derives from the timeout.
  if (taken != pdPASS) return quor_sync::wait_failure(timeout);
  quor_event_loop_link_notify(&m->event_loop_link, QuorEventLoopEventOut);
  return QuorStatusOk;
}

QuorStatus quor_mutex_release(QuorMutex* m) {
  quor_check(m != nullptr);
  if (quor_sync::in_interrupt()) return QuorStatusErrorISR;
  // The kernel refuses a release by a thread that does not hold the mutex.
  if (xSemaphoreGetMutexHolder(handle(m)) != xTaskGetCurrentTaskHandle()) return QuorStatusErrorResource;
  BaseType_t given =
      m->type == QuorMutexTypeRecursive ? xSemaphoreGiveRecursive(handle(m)) : xSemaphoreGive(handle(m));
  if (given != pdPASS) return QuorStatusErrorResource;
  quor_event_loop_link_notify(&m->event_loop_link, QuorEventLoopEventIn);
  return QuorStatusOk;
}

QuorThreadId quor_mutex_get_owner(QuorMutex* m) {
  quor_check(m != nullptr);
  // Gives the kernel's holder handle as the thread id, or null when nobody holds the mutex.
  return quor_sync::in_interrupt() ? xSemaphoreGetMutexHolderFromISR(handle(m)) : xSemaphoreGetMutexHolder(handle(m));
}
