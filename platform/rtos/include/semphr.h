/* Binary and counting semaphores, mutexes with priority inheritance, and
 * recursive mutexes. */
#pragma once

#include "queue.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A semaphore is a queue handle, so the queue calls such as vQueueDelete and
   uxQueueMessagesWaiting take it unchanged, as the macros below do. */
typedef QueueHandle_t SemaphoreHandle_t;

/* Counting semaphores have their own creator taking the largest count and the starting count,
   instead of going through xQueueGenericCreate. */
QueueHandle_t xQueueCreateCountingSemaphore(UBaseType_t max_count, UBaseType_t initial_count);
QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t max_count, UBaseType_t initial_count,
                                                  StaticQueue_t* queue_buffer);
/* `type` is queueQUEUE_TYPE_MUTEX or queueQUEUE_TYPE_RECURSIVE_MUTEX, as the mutex macros below
   pass it. */
QueueHandle_t xQueueCreateMutex(uint8_t type);
QueueHandle_t xQueueCreateMutexStatic(uint8_t type, StaticQueue_t* queue_buffer);
BaseType_t xQueueSemaphoreTake(QueueHandle_t queue, TickType_t ticks_to_wait);
BaseType_t xQueueGiveFromISR(QueueHandle_t queue, BaseType_t* higher_priority_task_woken);
BaseType_t xQueueTakeMutexRecursive(QueueHandle_t mutex, TickType_t ticks_to_wait);
BaseType_t xQueueGiveMutexRecursive(QueueHandle_t mutex);
/* The task that holds `mutex` now, for mutexes and recursive mutexes. */
TaskHandle_t xQueueGetMutexHolder(QueueHandle_t mutex);
TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t mutex);

/* The wait xSemaphoreGive passes, so a give never blocks. */
#define semGIVE_BLOCK_TIME ((TickType_t)0)

/* A binary semaphore is a queue of one item of 0 bytes: nothing is copied, and only whether the
   item is there counts. */
#define xSemaphoreCreateBinary() xQueueGenericCreate(1, 0, queueQUEUE_TYPE_BINARY_SEMAPHORE)
#define xSemaphoreCreateBinaryStatic(buf) xQueueGenericCreateStatic(1, 0, NULL, (buf), queueQUEUE_TYPE_BINARY_SEMAPHORE)
#define xSemaphoreCreateCounting(max, init) xQueueCreateCountingSemaphore((max), (init))
#define xSemaphoreCreateCountingStatic(max, init, buf) xQueueCreateCountingSemaphoreStatic((max), (init), (buf))
#define xSemaphoreCreateMutex() xQueueCreateMutex(queueQUEUE_TYPE_MUTEX)
#define xSemaphoreCreateMutexStatic(buf) xQueueCreateMutexStatic(queueQUEUE_TYPE_MUTEX, (buf))
#define xSemaphoreCreateRecursiveMutex() xQueueCreateMutex(queueQUEUE_TYPE_RECURSIVE_MUTEX)
#define xSemaphoreCreateRecursiveMutexStatic(buf) xQueueCreateMutexStatic(queueQUEUE_TYPE_RECURSIVE_MUTEX, (buf))
#define vSemaphoreDelete(s) vQueueDelete((QueueHandle_t)(s))
#define xSemaphoreTake(s, w) xQueueSemaphoreTake((s), (w))
/* A give is a send of no data to the back of the queue, with the wait of semGIVE_BLOCK_TIME. */
#define xSemaphoreGive(s) xQueueGenericSend((QueueHandle_t)(s), NULL, semGIVE_BLOCK_TIME, queueSEND_TO_BACK)
/* A take from an interrupt is a receive with a NULL buffer, since there is no item data to copy. */
#define xSemaphoreTakeFromISR(s, w) xQueueReceiveFromISR((QueueHandle_t)(s), NULL, (w))
#define xSemaphoreGiveFromISR(s, w) xQueueGiveFromISR((QueueHandle_t)(s), (w))
#define xSemaphoreTakeRecursive(m, w) xQueueTakeMutexRecursive((m), (w))
#define xSemaphoreGiveRecursive(m) xQueueGiveMutexRecursive((m))
#define xSemaphoreGetMutexHolder(m) xQueueGetMutexHolder((m))
#define xSemaphoreGetMutexHolderFromISR(m) xQueueGetMutexHolderFromISR((m))
/* The count is the number of items waiting in the underlying queue. */
#define uxSemaphoreGetCount(s) uxQueueMessagesWaiting((QueueHandle_t)(s))
#define uxSemaphoreGetCountFromISR(s) uxQueueMessagesWaitingFromISR((QueueHandle_t)(s))

#ifdef __cplusplus
}
#endif
