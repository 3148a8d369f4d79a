// Stream buffers: a ring of bytes between one writer and one reader.
#include <algorithm>
#include <cstring>
#include <new>

#include "kernel.h"
#include "stream_buffer.h"

namespace rtos {
namespace {

// Marks a live stream control block; stream() asserts on it and deletion clears it.
constexpr uint32_t kStreamMagic = 0x5354'524Du;

struct StreamBuffer {
  uint32_t magic;
  bool struct_owned;
  bool storage_owned;
  uint8_t* storage;
  // Total bytes in storage; count stays within 0 and capacity.
  size_t capacity;
  size_t head;  // next byte to read
  size_t count;
  // Bytes that must be buffered before a writer wakes a reader; never below 1.
  size_t trigger;
  List readers;
  List writers;
};

static_assert(sizeof(StreamBuffer) <= sizeof(StaticStreamBuffer_t), "StaticStreamBuffer_t must hold the buffer");

StreamBuffer* stream(StreamBufferHandle_t h) {
  auto* s = reinterpret_cast<StreamBuffer*>(h);
  configASSERT(s != nullptr && s->magic == kStreamMagic);
  return s;
}

StreamBuffer* init_stream(void* where, size_t size, size_t trigger, uint8_t* storage) {
  auto* s = new (where) StreamBuffer{};
  s->magic = kStreamMagic;
  s->storage = storage;
  s->capacity = size;
  // A level of 0 is raised to 1, so any written byte can wake a reader.
  s->trigger = trigger == 0 ? 1 : trigger;
  s->readers.init();
  s->writers.init();
  return s;
}

size_t write_bytes(StreamBuffer* s, const uint8_t* data, size_t n) {
  // Writes are cut to the free space, so a short return means the buffer filled.
  n = std::min(n, s->capacity - s->count);
  size_t tail = (s->head + s->count) % s->capacity;
  // Copies in at most two pieces around the wrap: capacity 8, head 6, count 1 gives tail 7, and 3
  // bytes go 1 at offset 7 and 2 at offset 0.
  size_t first = std::min(n, s->capacity - tail);
  std::memcpy(s->storage + tail, data, first);
  // When nothing wraps this copies zero bytes.
  std::memcpy(s->storage, data + first, n - first);
  s->count += n;
  return n;
}

size_t read_bytes(StreamBuffer* s, uint8_t* data, size_t n) {
  n = std::min(n, s->count);
  // Capacity 8, head 7, count 4, reading 3: 1 byte from offset 7 and 2 from offset 0, leaving head
  // 2 and count 1.
  size_t first = std::min(n, s->capacity - s->head);
  std::memcpy(data, s->storage + s->head, first);
  std::memcpy(data + first, s->storage, n - first);
  s->head = (s->head + n) % s->capacity;
  s->count -= n;
  return n;
}

}  // namespace
}  // namespace rtos

using namespace rtos;

extern "C" {

StreamBufferHandle_t xStreamBufferGenericCreateStatic(size_t size, size_t trigger_level, BaseType_t is_message_buffer,
                                                      uint8_t* storage, StaticStreamBuffer_t* buffer) {
  configASSERT(!is_message_buffer);  // message buffers are not used by this firmware
  // Storage is required here because a stream always carries bytes.
  configASSERT(size > 0 && trigger_level <= size && storage != nullptr && buffer != nullptr);
  return reinterpret_cast<StreamBufferHandle_t>(init_stream(buffer, size, trigger_level, storage));
}

StreamBufferHandle_t xStreamBufferGenericCreate(size_t size, size_t trigger_level, BaseType_t is_message_buffer) {
  configASSERT(!is_message_buffer);
  configASSERT(size > 0 && trigger_level <= size);
  void* buffer = pvPortMalloc(sizeof(StaticStreamBuffer_t));
  auto* storage = static_cast<uint8_t*>(pvPortMalloc(size));
  // Both blocks are requested before checking, so a failure of either frees both and returns null.
  if (!buffer || !storage) {
    vPortFree(buffer);
    vPortFree(storage);
    return nullptr;
  }
  StreamBuffer* s = init_stream(buffer, size, trigger_level, storage);
  // Only buffers built here are freed by vStreamBufferDelete.
  s->struct_owned = s->storage_owned = true;
  return reinterpret_cast<StreamBufferHandle_t>(s);
}

void vStreamBufferDelete(StreamBufferHandle_t h) {
  StreamBuffer* s = stream(h);
  s->magic = 0;
  // Storage is freed first because its pointer lives in the block freed next.
  if (s->storage_owned) vPortFree(s->storage);
  if (s->struct_owned) vPortFree(s);
}

size_t xStreamBufferSend(StreamBufferHandle_t h, const void* data, size_t length, TickType_t ticks) {
  KernelCall call;
  StreamBuffer* s = stream(h);
  configASSERT(!in_isr() && (data != nullptr || length == 0));
  // Wait until the whole write fits (or the buffer is as empty as it gets).
  size_t required = std::min(length, s->capacity);
  TimeOut_t timeout;
  // The time-out is started once, so each wake-up counts against the original deadline and ticks
  // shrinks to the time left.
  vTaskInternalSetTimeOutState(&timeout);
  while (s->capacity - s->count < required && ticks > 0) {
    if (xTaskCheckForTimeOut(&timeout, &ticks)) break;
    block_current(&s->writers, ticks);
  }
  // After a time-out, or with ticks 0, whatever fits is written, which may be a partial write or
  // nothing.
  size_t written = write_bytes(s, static_cast<const uint8_t*>(data), length);
  // Readers wake only once count reaches the trigger: with trigger 4, count moving from 2 to 5
  // wakes one, moving from 1 to 3 does not.
  if (written > 0 && s->count >= s->trigger) yield_if(wake_first(&s->readers));
  return written;
}

size_t xStreamBufferSendFromISR(StreamBufferHandle_t h, const void* data, size_t length, BaseType_t* woken) {
  KernelCall call;
  StreamBuffer* s = stream(h);
  // Never waits; the write is cut to the free space.
  size_t written = write_bytes(s, static_cast<const uint8_t*>(data), length);
  if (written > 0 && s->count >= s->trigger && wake_first(&s->readers)) {
    if (woken) *woken = pdTRUE;
    k.yield_pending = true;
  }
  return written;
}

size_t xStreamBufferReceive(StreamBufferHandle_t h, void* data, size_t length, TickType_t ticks) {
  KernelCall call;
  StreamBuffer* s = stream(h);
  configASSERT(!in_isr() && (data != nullptr || length == 0));
  // An empty buffer is waited on until the writer reaches the trigger level.
  TimeOut_t timeout;
  vTaskInternalSetTimeOutState(&timeout);
  while (s->count == 0 && ticks > 0) {
    if (xTaskCheckForTimeOut(&timeout, &ticks)) break;
    block_current(&s->readers, ticks);
  }
  // Returns whatever is buffered up to length, even below the trigger level; a time-out on an
  // empty buffer returns 0.
  size_t read = read_bytes(s, static_cast<uint8_t*>(data), length);
  // Reading frees space, so a blocked writer may now fit its write.
  if (read > 0) yield_if(wake_first(&s->writers));
  return read;
}

size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t h, void* data, size_t length, BaseType_t* woken) {
  KernelCall call;
  StreamBuffer* s = stream(h);
  size_t read = read_bytes(s, static_cast<uint8_t*>(data), length);
  // The yield is left pending for the kernel and reported through woken when given.
  if (read > 0 && wake_first(&s->writers)) {
    if (woken) *woken = pdTRUE;
    k.yield_pending = true;
  }
  return read;
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t h) { return stream(h)->count; }
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t h) {
  StreamBuffer* s = stream(h);
  return s->capacity - s->count;
}
BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t h) { return stream(h)->count == 0 ? pdTRUE : pdFALSE; }
BaseType_t xStreamBufferIsFull(StreamBufferHandle_t h) {
  StreamBuffer* s = stream(h);
  return s->count == s->capacity ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferReset(StreamBufferHandle_t h) {
  KernelLock lock;
  StreamBuffer* s = stream(h);
  // A reset is refused while any task waits on either list, so no blocked reader or writer is left
  // waiting on state that has vanished.
  if (!s->readers.empty() || !s->writers.empty()) return pdFAIL;
  s->head = 0;
  s->count = 0;
  return pdPASS;
}

BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t h, size_t trigger_level) {
  StreamBuffer* s = stream(h);
  // Levels above capacity could never be reached and are rejected; 0 is raised to 1 as at
  // creation.
  if (trigger_level > s->capacity) return pdFALSE;
  s->trigger = trigger_level == 0 ? 1 : trigger_level;
  return pdTRUE;
}

}  // extern "C"
