/* Base types and macros of the kernel the firmware runs on. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOSConfig.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t BaseType_t;
typedef uint32_t UBaseType_t;
typedef uint32_t TickType_t;
typedef uint32_t StackType_t;
typedef uint32_t configRUN_TIME_COUNTER_TYPE;
typedef uint32_t configSTACK_DEPTH_TYPE;

#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdPASS pdTRUE
#define pdFAIL pdFALSE
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL ((BaseType_t)0)
#define errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY (-1)

#define portMAX_DELAY ((TickType_t)0xFFFFFFFFu)
#define portTICK_PERIOD_MS ((TickType_t)1000u / configTICK_RATE_HZ)
#define pdMS_TO_TICKS(ms) ((TickType_t)(((uint64_t)(ms) * configTICK_RATE_HZ) / 1000u))

/* Assertion: a failed kernel invariant ends in vAssertCalled, which the
 * runtime turns into a crash report. The default prints and aborts. Builds
 * with VUMO_NAMED_CHECKS (the simulator's) first hand the condition's text to
 * the port (port_report_failed_check); others keep no strings. */
void vAssertCalled(const char* file, int line);
#if VUMO_NAMED_CHECKS
#define configASSERT(x)                                     \
  do {                                                      \
    if (!(x)) {                                             \
      port_report_failed_check(#x, __FILE__, __LINE__);     \
      vAssertCalled(__FILE__, __LINE__);                    \
    }                                                       \
  } while (0)
#else
#define configASSERT(x)                          \
  do {                                           \
    if (!(x)) vAssertCalled(__FILE__, __LINE__); \
  } while (0)
#endif

/* Statically allocated kernel objects: opaque storage that the kernel lays
 * its own control blocks into. The sizes are part of the interface; they
 * hold the control blocks of 32-bit targets and of 64-bit hosts alike. */
typedef struct {
  uint64_t storage[32];
} StaticTask_t;
typedef struct {
  uint64_t storage[20];
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;
typedef struct {
  uint64_t storage[10];
} StaticEventGroup_t;
typedef struct {
  uint64_t storage[20];
} StaticStreamBuffer_t;
typedef struct {
  uint64_t storage[12];
} StaticTimer_t;

/* Dynamic allocation used by the ...Create (not ...CreateStatic) calls. */
void* pvPortMalloc(size_t size);
void vPortFree(void* p);

#ifdef __cplusplus
}
#endif

#include "rtos_port.h"
