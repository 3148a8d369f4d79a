// LWIP_ASSERT_CORE_LOCKED(): with core locking, lwIP's raw API may only run
// in the task holding the core lock. The tcpip thread holds it while it
// handles messages and timers, so one test covers both.
#include "lwip/opt.h"
#include "lwip/tcpip.h"

#include "FreeRTOS.h"
#include "semphr.h"
#include "task.h"

extern "C" void vumo_lwip_assert_core_locked(void) {
  // Before tcpip_init has created the lock, lwIP is being set up by a single
  // task (lwip_init) and there is nothing to check against.
  if (!sys_mutex_valid(&lock_tcpip_core)) return;
  LWIP_ASSERT("lwIP raw API called without LOCK_TCPIP_CORE()",
              xSemaphoreGetMutexHolder(lock_tcpip_core.handle) == xTaskGetCurrentTaskHandle());
}
