/* Stream buffers: a byte stream from one writer to one reader. The reader is
 * woken once the trigger level of bytes is waiting. */
#pragma once

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque: callers hold only the handle. */
struct StreamBufferDef_t;
typedef struct StreamBufferDef_t* StreamBufferHandle_t;

/* Creates a buffer of `size` bytes whose reader wakes once `trigger_level` bytes are waiting.
   xStreamBufferCreate passes pdFALSE for `is_message_buffer`, so both creation macros make plain
   byte streams. */
StreamBufferHandle_t xStreamBufferGenericCreate(size_t size, size_t trigger_level, BaseType_t is_message_buffer);
/* The static form: the caller owns `storage` for the bytes and `buffer` for the control block, and
   both must outlive the stream buffer. */
StreamBufferHandle_t xStreamBufferGenericCreateStatic(size_t size, size_t trigger_level, BaseType_t is_message_buffer,
                                                      uint8_t* storage, StaticStreamBuffer_t* buffer);
void vStreamBufferDelete(StreamBufferHandle_t buffer);
/* Returns a byte count rather than pass or fail, with `ticks_to_wait` bounding the wait for room. */
size_t xStreamBufferSend(StreamBufferHandle_t buffer, const void* data, size_t length, TickType_t ticks_to_wait);
size_t xStreamBufferSendFromISR(StreamBufferHandle_t buffer, const void* data, size_t length,
                                BaseType_t* higher_priority_task_woken);
/* Returns how many bytes were copied into `data`, at most `length`. */
size_t xStreamBufferReceive(StreamBufferHandle_t buffer, void* data, size_t length, TickType_t ticks_to_wait);
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t buffer, void* data, size_t length,
                                   BaseType_t* higher_priority_task_woken);
size_t xStreamBufferBytesAvailable(StreamBufferHandle_t buffer);
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t buffer);
BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t buffer);
BaseType_t xStreamBufferIsFull(StreamBufferHandle_t buffer);
BaseType_t xStreamBufferReset(StreamBufferHandle_t buffer);
/* Changes the level of waiting bytes at which a blocked reader is woken. */
BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t buffer, size_t trigger_level);

#define xStreamBufferCreate(size, trigger) xStreamBufferGenericCreate((size), (trigger), pdFALSE)
#define xStreamBufferCreateStatic(size, trigger, st, buf) \
  xStreamBufferGenericCreateStatic((size), (trigger), pdFALSE, (st), (buf))

#ifdef __cplusplus
}
#endif
