/* Queues: fixed-size items copied in and out, FIFO, with blocking on both
 * ends. Semaphores and mutexes are queues too (semphr.h). */
#pragma once

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

struct QueueDefinition;
typedef struct QueueDefinition* QueueHandle_t;

/* Where xQueueGenericSend puts the item; the xQueueSend... and xQueueOverwrite... macros below
   choose one of these three. */
#define queueSEND_TO_BACK ((BaseType_t)0)
#define queueSEND_TO_FRONT ((BaseType_t)1)
#define queueOVERWRITE ((BaseType_t)2)

/* The type tag that xQueueGenericCreate and xQueueGenericCreateStatic store with the queue: plain
   queues use queueQUEUE_TYPE_BASE, and the semaphore and mutex creators in semphr.h pass the other
   four. */
#define queueQUEUE_TYPE_BASE ((uint8_t)0)
#define queueQUEUE_TYPE_MUTEX ((uint8_t)1)
#define queueQUEUE_TYPE_COUNTING_SEMAPHORE ((uint8_t)2)
#define queueQUEUE_TYPE_BINARY_SEMAPHORE ((uint8_t)3)
#define queueQUEUE_TYPE_RECURSIVE_MUTEX ((uint8_t)4)

/* Creates a queue of `length` items of `item_size` bytes each, allocated through pvPortMalloc;
   xQueueCreate is this call with the base type. */
QueueHandle_t xQueueGenericCreate(UBaseType_t length, UBaseType_t item_size, uint8_t type);
/* The static form: the caller owns `storage` for the items and `queue_buffer` for the control
   block, and both must outlive the queue. An item size of 0 needs no item storage, so the binary
   semaphore macro passes NULL. */
QueueHandle_t xQueueGenericCreateStatic(UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                                        StaticQueue_t* queue_buffer, uint8_t type);
void vQueueDelete(QueueHandle_t queue);
/* `ticks_to_wait` of portMAX_DELAY blocks with no timeout, and 0 returns at once. The macros below
   fix `position`. */
BaseType_t xQueueGenericSend(QueueHandle_t queue, const void* item, TickType_t ticks_to_wait, BaseType_t position);
BaseType_t xQueueGenericSendFromISR(QueueHandle_t queue, const void* item, BaseType_t* higher_priority_task_woken,
                                    BaseType_t position);
BaseType_t xQueueReceive(QueueHandle_t queue, void* buffer, TickType_t ticks_to_wait);
BaseType_t xQueueReceiveFromISR(QueueHandle_t queue, void* buffer, BaseType_t* higher_priority_task_woken);
BaseType_t xQueuePeek(QueueHandle_t queue, void* buffer, TickType_t ticks_to_wait);
BaseType_t xQueuePeekFromISR(QueueHandle_t queue, void* buffer);
UBaseType_t uxQueueMessagesWaiting(QueueHandle_t queue);
UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t queue);
UBaseType_t uxQueueSpacesAvailable(QueueHandle_t queue);
BaseType_t xQueueIsQueueEmptyFromISR(QueueHandle_t queue);
BaseType_t xQueueIsQueueFullFromISR(QueueHandle_t queue);
/* xQueueReset passes pdFALSE for `new_queue`, emptying an existing queue rather than setting up a
   new one. */
BaseType_t xQueueGenericReset(QueueHandle_t queue, BaseType_t new_queue);

#define xQueueCreate(len, size) xQueueGenericCreate((len), (size), queueQUEUE_TYPE_BASE)
#define xQueueCreateStatic(len, size, st, buf) xQueueGenericCreateStatic((len), (size), (st), (buf), queueQUEUE_TYPE_BASE)
#define xQueueSend(q, i, w) xQueueGenericSend((q), (i), (w), queueSEND_TO_BACK)
#define xQueueSendToBack(q, i, w) xQueueGenericSend((q), (i), (w), queueSEND_TO_BACK)
#define xQueueSendToFront(q, i, w) xQueueGenericSend((q), (i), (w), queueSEND_TO_FRONT)
/* An overwrite never waits: the macro always passes a wait of 0. */
#define xQueueOverwrite(q, i) xQueueGenericSend((q), (i), 0, queueOVERWRITE)
#define xQueueSendFromISR(q, i, w) xQueueGenericSendFromISR((q), (i), (w), queueSEND_TO_BACK)
#define xQueueSendToBackFromISR(q, i, w) xQueueGenericSendFromISR((q), (i), (w), queueSEND_TO_BACK)
#define xQueueSendToFrontFromISR(q, i, w) xQueueGenericSendFromISR((q), (i), (w), queueSEND_TO_FRONT)
#define xQueueOverwriteFromISR(q, i, w) xQueueGenericSendFromISR((q), (i), (w), queueOVERWRITE)
#define xQueueReset(q) xQueueGenericReset((q), pdFALSE)

#ifdef __cplusplus
}
#endif
