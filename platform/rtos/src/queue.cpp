// Queues, and the semaphores and mutexes built on them.
#include <cstring>
#include <new>

#include "kernel.h"
#include "queue.h"
#include "semphr.h"

namespace rtos {
namespace {

// Marks a live queue control block; queue() asserts on it and vQueueDelete clears it, so a handle
// used after deletion trips the assertion instead of reading freed state.
constexpr uint32_t kQueueMagic = 0x5155'4555u;

// One control block serves plain queues, counting semaphores and mutexes; for the last two
// item_size is 0, no storage exists and count alone is the number of available tokens.
struct Queue {
  uint32_t magic;
  uint8_t type;
  // Set only by xQueueGenericCreate, so vQueueDelete frees the block and the storage only when
  // this module allocated them.
  bool struct_owned;
  bool storage_owned;
  uint8_t* storage;
  UBaseType_t length;
  UBaseType_t item_size;
  // Items held now, from 0 to length; a mutex is free at 1 and held at 0.
  UBaseType_t count;
  UBaseType_t head;  // next item to read
  List senders;      // waiting for space, highest priority first
  List receivers;    // waiting for an item, highest priority first
  // Set by take_mutex and cleared by copy_in when the mutex is given.
  Tcb* holder;       // mutexes
  // Take depth of a recursive mutex; the mutex is given back only when it falls to 0.
  UBaseType_t recursion;
};

static_assert(sizeof(Queue) <= sizeof(StaticQueue_t), "StaticQueue_t must hold the queue control block");

Queue* queue(QueueHandle_t h) {
  auto* q = reinterpret_cast<Queue*>(h);
  configASSERT(q != nullptr && q->magic == kQueueMagic);
  return q;
}

bool is_mutex(const Queue* q) { return q->type == queueQUEUE_TYPE_MUTEX || q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX; }

Queue* init_queue(void* where, UBaseType_t length, UBaseType_t item_size, uint8_t* storage, uint8_t type) {
  auto* q = new (where) Queue{};
  q->magic = kQueueMagic;
  q->type = type;
  q->storage = storage;
  q->length = length;
  q->item_size = item_size;
  q->senders.init();
  q->receivers.init();
  return q;
}

// Storage is a flat array of length slots, each item_size bytes; for example, index 2 with 8-byte
// items starts 16 bytes in.
uint8_t* slot(Queue* q, UBaseType_t index) { return q->storage + static_cast<size_t>(index) * q->item_size; }

// Returns true when giving a mutex dropped an inherited priority.
bool copy_in(Queue* q, const void* item, BaseType_t position) {
  // A mutex has no payload, so giving it only drops the holder and any priority it borrowed from
  // waiters.
  bool disinherited = false;
  if (is_mutex(q)) {
    if (q->holder) disinherited = priority_disinherit(q->holder);
    q->holder = nullptr;
  } else if (q->item_size > 0) {
    UBaseType_t index;
    // Overwrite on a one-slot queue that already holds an item replaces that item in place and
    // leaves count at 1; with count 0 it falls through to the append path.
    if (position == queueOVERWRITE && q->count == 1) {
      index = q->head;
    } else if (position == queueSEND_TO_FRONT) {
      // Adding length before subtracting keeps the unsigned index from wrapping below zero: head 0
      // with length 4 gives (0 + 4 - 1) % 4 = 3.
      q->head = (q->head + q->length - 1) % q->length;
      index = q->head;
    } else {
      // The tail follows the live items: head 3, count 2, length 4 gives index 1.
      index = (q->head + q->count) % q->length;
    }
    std::memcpy(slot(q, index), item, q->item_size);
  }
  if (!(position == queueOVERWRITE && q->count == 1)) q->count++;
  return disinherited;
}

void copy_out(Queue* q, void* buffer, bool remove) {
  // A null buffer skips the copy, which is how a semaphore take consumes a token without data.
  if (q->item_size > 0 && buffer) std::memcpy(buffer, slot(q, q->head), q->item_size);
  // Peek leaves head and count untouched so the item stays at the front.
  if (remove) {
    q->head = (q->head + 1) % q->length;
    q->count--;
  }
}

void take_mutex(Queue* q) {
  // With no current task no holder is recorded.
  if (is_mutex(q) && k.current) {
    q->holder = k.current;
    k.current->mutexes_held++;
  }
}

// After a time-out on a mutex: the holder keeps only the priority that the
// remaining waiters still lend it.
void disinherit_after_timeout(Queue* q) {
  Tcb* h = q->holder;
  // Only a holder of exactly this one mutex is adjusted, since waiters on any other mutex it holds
  // may still lend it priority that this queue cannot see.
  if (!h || h->mutexes_held != 1) return;
  UBaseType_t wanted = h->base_priority;
  // The receivers list is ordered highest priority first, so the first waiter lends the most; for
  // example base 2 with a waiter at 5 leaves the holder at 5.
  if (ListItem* first = q->receivers.first()) {
    UBaseType_t waiter = static_cast<Tcb*>(first->owner)->priority;
    if (waiter > wanted) wanted = waiter;
  }
  if (wanted != h->priority) set_effective_priority(h, wanted);
}

BaseType_t receive(Queue* q, void* buffer, TickType_t ticks, bool remove) {
  // Kept for the whole call, including every pass through the wait loop.
  KernelCall call;
  configASSERT(!in_isr());
  TimeOut_t timeout;
  bool started = false;
  for (;;) {
    if (q->count > 0) {
      copy_out(q, buffer, remove);
      if (remove) {
        take_mutex(q);
        // Removing an item frees a slot, so the highest-priority blocked sender may now proceed.
        yield_if(wake_first(&q->senders));
      } else {
        yield_if(wake_first(&q->receivers));  // the item is still there for others
      }
      return pdPASS;
    }
    if (ticks == 0) return errQUEUE_EMPTY;
    // The time-out state is set once, at the first block, so each wake-up counts against the same
    // deadline; xTaskCheckForTimeOut lowers ticks to the time left.
    if (!started) {
      vTaskInternalSetTimeOutState(&timeout);
      started = true;
    }
    if (xTaskCheckForTimeOut(&timeout, &ticks)) {
      if (is_mutex(q)) disinherit_after_timeout(q);
      return errQUEUE_EMPTY;
    }
    // The waiter lends its priority to the holder before blocking.
    if (is_mutex(q)) priority_inherit(q->holder);
    block_current(&q->receivers, ticks);
  }
}

}  // namespace
}  // namespace rtos

using namespace rtos;

extern "C" {

QueueHandle_t xQueueGenericCreateStatic(UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                                        StaticQueue_t* queue_buffer, uint8_t type) {
  configASSERT(length > 0 && queue_buffer != nullptr);
  // Storage may be null only when items carry no data, as for semaphores and mutexes.
  configASSERT(item_size == 0 || storage != nullptr);
  // Static blocks and storage stay owned by the caller and are never freed here.
  return reinterpret_cast<QueueHandle_t>(init_queue(queue_buffer, length, item_size, storage, type));
}

QueueHandle_t xQueueGenericCreate(UBaseType_t length, UBaseType_t item_size, uint8_t type) {
  configASSERT(length > 0);
  auto* buffer = static_cast<StaticQueue_t*>(pvPortMalloc(sizeof(StaticQueue_t)));
  if (!buffer) return nullptr;
  uint8_t* storage = nullptr;
  if (item_size > 0) {
    storage = static_cast<uint8_t*>(pvPortMalloc(static_cast<size_t>(length) * item_size));
    if (!storage) {
      // A failed storage allocation releases the block so nothing leaks.
      vPortFree(buffer);
      return nullptr;
    }
  }
  Queue* q = init_queue(buffer, length, item_size, storage, type);
  q->struct_owned = true;
  q->storage_owned = storage != nullptr;
  return reinterpret_cast<QueueHandle_t>(q);
}

void vQueueDelete(QueueHandle_t h) {
  Queue* q = queue(h);
  // Clearing the magic first makes later calls with this handle fail the handle check.
  q->magic = 0;
  // Storage is freed first because its pointer lives in the block freed next.
  if (q->storage_owned) vPortFree(q->storage);
  if (q->struct_owned) vPortFree(q);
}

BaseType_t xQueueGenericSend(QueueHandle_t h, const void* item, TickType_t ticks, BaseType_t position) {
  KernelCall call;
  Queue* q = queue(h);
  configASSERT(!in_isr());
  configASSERT(item != nullptr || q->item_size == 0);
  configASSERT(position != queueOVERWRITE || q->length == 1);
  // A mutex at count 0 is held, and the assertion lets only its holder give it.
  if (is_mutex(q) && q->count == 0) configASSERT(q->holder == k.current);  // only the holder gives
  TimeOut_t timeout;
  bool started = false;
  for (;;) {
    // Overwrite is only allowed on one-slot queues, so it always finds a place.
    if (q->count < q->length || position == queueOVERWRITE) {
      bool disinherited = copy_in(q, item, position);
      bool woken = wake_first(&q->receivers);
      // A dropped inherited priority can also let a higher task run, so either event yields.
      yield_if(woken || disinherited);
      return pdPASS;
    }
    if (ticks == 0) return errQUEUE_FULL;
    if (!started) {
      vTaskInternalSetTimeOutState(&timeout);
      started = true;
    }
    if (xTaskCheckForTimeOut(&timeout, &ticks)) return errQUEUE_FULL;
    block_current(&q->senders, ticks);
  }
}

BaseType_t xQueueGenericSendFromISR(QueueHandle_t h, const void* item, BaseType_t* woken, BaseType_t position) {
  KernelCall call;
  Queue* q = queue(h);
  // Mutexes are excluded because giving one from an interrupt has no task to track as holder or to
  // drop priority from.
  configASSERT(!is_mutex(q));
  configASSERT(position != queueOVERWRITE || q->length == 1);
  // Interrupts never block: a full queue fails at once.
  if (q->count >= q->length && position != queueOVERWRITE) return errQUEUE_FULL;
  copy_in(q, item, position);
  if (wake_first(&q->receivers)) {
    if (woken) *woken = pdTRUE;
    // The yield is left pending for the kernel, and the caller learns of it through woken when
    // that pointer is given.
    k.yield_pending = true;
  }
  return pdPASS;
}

BaseType_t xQueueGiveFromISR(QueueHandle_t h, BaseType_t* woken) {
  configASSERT(queue(h)->item_size == 0);
  // Giving appends a data-less item, which only raises count by one.
  return xQueueGenericSendFromISR(h, nullptr, woken, queueSEND_TO_BACK);
}

BaseType_t xQueueReceive(QueueHandle_t h, void* buffer, TickType_t ticks) {
  Queue* q = queue(h);
  configASSERT(buffer != nullptr || q->item_size == 0);
  return receive(q, buffer, ticks, true);
}

BaseType_t xQueueSemaphoreTake(QueueHandle_t h, TickType_t ticks) {
  Queue* q = queue(h);
  configASSERT(q->item_size == 0);
  // Mutexes taken here get their holder recorded by take_mutex inside receive.
  return receive(q, nullptr, ticks, true);
}

BaseType_t xQueuePeek(QueueHandle_t h, void* buffer, TickType_t ticks) {
  Queue* q = queue(h);
  configASSERT(!is_mutex(q));
  return receive(q, buffer, ticks, false);
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t h, void* buffer, BaseType_t* woken) {
  KernelCall call;
  Queue* q = queue(h);
  configASSERT(!is_mutex(q));
  // Never blocks; an empty queue fails at once.
  if (q->count == 0) return errQUEUE_EMPTY;
  copy_out(q, buffer, true);
  if (wake_first(&q->senders)) {
    if (woken) *woken = pdTRUE;
    k.yield_pending = true;
  }
  return pdPASS;
}

BaseType_t xQueuePeekFromISR(QueueHandle_t h, void* buffer) {
  Queue* q = queue(h);
  if (q->count == 0) return errQUEUE_EMPTY;
  copy_out(q, buffer, false);
  return pdPASS;
}

UBaseType_t uxQueueMessagesWaiting(QueueHandle_t h) {
  KernelCall call;
  return queue(h)->count;
}
UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t h) { return queue(h)->count; }
UBaseType_t uxQueueSpacesAvailable(QueueHandle_t h) {
  Queue* q = queue(h);
  // For a semaphore length is its maximum count, so this is how many more gives can succeed.
  return q->length - q->count;
}
BaseType_t xQueueIsQueueEmptyFromISR(QueueHandle_t h) { return queue(h)->count == 0 ? pdTRUE : pdFALSE; }
BaseType_t xQueueIsQueueFullFromISR(QueueHandle_t h) {
  Queue* q = queue(h);
  return q->count == q->length ? pdTRUE : pdFALSE;
}

BaseType_t xQueueGenericReset(QueueHandle_t h, BaseType_t new_queue) {
  KernelCall call;
  Queue* q = queue(h);
  q->count = 0;
  q->head = 0;
  // Items are dropped without being read; only a reset of an existing queue wakes a blocked
  // sender, which now has room.
  if (!new_queue) yield_if(wake_first(&q->senders));
  return pdPASS;
}

QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t max_count, UBaseType_t initial_count,
                                                  StaticQueue_t* buffer) {
  configASSERT(max_count > 0 && initial_count <= max_count);
  QueueHandle_t h = xQueueGenericCreateStatic(max_count, 0, nullptr, buffer, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
  // The token count is written directly after creation, since gives would need a running task; the
  // static handle is never null because creation asserts its buffer.
  queue(h)->count = initial_count;
  return h;
}

QueueHandle_t xQueueCreateCountingSemaphore(UBaseType_t max_count, UBaseType_t initial_count) {
  configASSERT(max_count > 0 && initial_count <= max_count);
  QueueHandle_t h = xQueueGenericCreate(max_count, 0, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
  if (h) queue(h)->count = initial_count;
  return h;
}

QueueHandle_t xQueueCreateMutexStatic(uint8_t type, StaticQueue_t* buffer) {
  QueueHandle_t h = xQueueGenericCreateStatic(1, 0, nullptr, buffer, type);
  // Holder stays null until the first take.
  queue(h)->count = 1;  // available
  return h;
}

QueueHandle_t xQueueCreateMutex(uint8_t type) {
  QueueHandle_t h = xQueueGenericCreate(1, 0, type);
  if (h) queue(h)->count = 1;
  return h;
}

BaseType_t xQueueTakeMutexRecursive(QueueHandle_t h, TickType_t ticks) {
  Queue* q = queue(h);
  configASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
  // Held already by the caller (before the scheduler starts, by the start-up code).
  if (q->count == 0 && q->holder == k.current) {
    // A nested take never blocks and only deepens the count; for example, three takes leave
    // recursion at 3.
    sched_point();
    q->recursion++;
    return pdPASS;
  }
  BaseType_t r = receive(q, nullptr, ticks, true);
  // The first real take starts the depth at 1.
  if (r == pdPASS) q->recursion = 1;
  return r;
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t h) {
  Queue* q = queue(h);
  configASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
  // Fails unless the caller holds the mutex.
  if (q->count != 0 || q->holder != k.current) return pdFAIL;
  // Nested gives only unwind the depth: from 3, the first two gives leave 2 and 1, and the third
  // reaches 0 and releases the mutex.
  if (--q->recursion > 0) {
    sched_point();
    return pdPASS;
  }
  // A held mutex has count 0 in a one-slot queue, so this send always finds room and needs no
  // wait.
  return xQueueGenericSend(h, nullptr, 0, queueSEND_TO_BACK);
}

TaskHandle_t xQueueGetMutexHolder(QueueHandle_t h) {
  Queue* q = queue(h);
  // Returns null for non-mutex queues and for a free mutex, whose holder is cleared on give.
  return is_mutex(q) ? reinterpret_cast<TaskHandle_t>(q->holder) : nullptr;
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t h) { return xQueueGetMutexHolder(h); }

}  // extern "C"
