// The SDK's command path and event thread (sl_nwp_host.h).
//
// Who touches what: a queue's slot belongs to the caller holding its lock,
// except `held`, `answered` and `waiting`, which the interrupt handler also
// changes (callers read and change them inside a critical section). The
// receive buffers' bookkeeping belongs to the event thread; the interrupt
// handler only bumps `nwp_generation` and posts messages to it.
#include "sl_nwp_host.h"

#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "chip/core.h"
#include "chip/irq.h"
#include "chip/nwp_commands.h"
#include "quor/core/check.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"
#include "quor/core/message_queue.h"
#include "quor/core/mutex.h"
#include "quor/core/semaphore.h"
#include "quor/core/thread.h"
#include "sl_si91x_host_interface.h"

namespace {

constexpr const char* kTag = "SlNwp";
constexpr uint32_t kIrqPriority = 10;
// Payload room of each queue's packet buffer: the management queue carries
// common-flash transfers, the WLAN queue whole Ethernet frames and scan
// results, the BT queue a GATT attribute (32 + 240 bytes), the crypto queue TRNG draws.
constexpr uint16_t kQueueCapacity[NwpQueueCount] = {1424, NWP_MAX_PAYLOAD, 320, 1040};
// Receive buffers: the event buffers first, then the data buffers.
constexpr uint32_t kReceiveBuffers = SL_NWP_EVENT_BUFFERS + SL_NWP_DATA_BUFFERS;
constexpr bool is_data_buffer(uint32_t index) { return index >= SL_NWP_EVENT_BUFFERS; }
constexpr uint16_t capacity_of(uint32_t index) {
  return is_data_buffer(index) ? SL_NWP_DATA_BUFFER_BYTES : SL_NWP_EVENT_BUFFER_BYTES;
}
constexpr uint32_t kEventThreadStack = 2048;

// Messages to the event thread: a receive buffer's index, or one of these.
enum : uint32_t {
  kMessageStop = 0x100,
  kMessageReady = 0x101,         // the NWP (re)booted: hand it the buffers it lacks
  kMessageNwpError = 0x102,      // the NWP refused a misuse (ERROR_CODE)
  kMessageStrayAddress = 0x103,  // RX_QUEUE gave an address that is none of ours
  kMessageLateResponse = 0x104,  // a response came after its caller timed out
};
constexpr uint32_t kEventQueueDepth = kReceiveBuffers + 8;
static_assert(kReceiveBuffers <= NWP_MAX_RX_BUFFERS, "the NWP takes every receive buffer");
static_assert(kReceiveBuffers < kMessageStop, "buffer indexes and messages differ");

struct QueueSlot {
  QuorMutex* lock;
  QuorSemaphore* done;
  uint8_t* buffer;
  uint16_t token;
  volatile bool held;      // the NWP has the buffer: a doorbell without answer or reset since
  volatile bool waiting;   // a caller waits for the answer
  volatile bool answered;  // the answer arrived (else the NWP was reset)
};

struct EventBuffer {
  uint8_t* buffer;
  uint32_t generation;  // the NWP generation it was handed to; 0: with the SDK
  volatile bool queued; // filled, its message waits for the event thread: never handed out meanwhile
};

struct EventCallback {
  uint16_t event_id;
  sl_nwp_event_callback_t callback;
  void* context;
};

struct NwpHost {
  bool made;
  volatile bool started;
  QueueSlot slots[NwpQueueCount];
  EventBuffer events[kReceiveBuffers];
  QuorSemaphore* ready;
  QuorMessageQueue* messages;
  QuorThread* event_thread;
  EventCallback callbacks[SL_NWP_MAX_EVENT_CALLBACKS];
  sl_wifi_event_handler_t fallback;
  volatile uint32_t nwp_generation;  // bumped at every NWP reset the interrupt handler sees
  volatile bool nwp_ready;
  uint16_t next_token;
};

NwpHost host;

NwpPacketHeader* header_of(uint8_t* buffer) { return reinterpret_cast<NwpPacketHeader*>(buffer); }

uint8_t* alloc_packet(uint16_t capacity) {
  auto* buffer = static_cast<uint8_t*>(malloc(sizeof(NwpPacketHeader) + capacity));
  quor_check(buffer != nullptr);
  memset(buffer, 0, sizeof(NwpPacketHeader) + capacity);
  return buffer;
}

// False when the queue is full: it has room for every buffer plus a few
// reports, so only a flood of reports fills it, and a report lost then
// changes nothing.
bool post_from_isr(uint32_t message) { return quor_message_queue_put(host.messages, &message, 0) == QuorStatusOk; }

void take_packet(uint32_t address) {
  for (QueueSlot& slot : host.slots) {
    if (address != chip_bus_address(slot.buffer)) continue;
    if (!slot.held) {
      post_from_isr(kMessageStrayAddress);
      return;
    }
    slot.held = false;
    if (slot.waiting) {
      slot.answered = true;
      slot.waiting = false;
      quor_semaphore_release(slot.done);
    } else {
      post_from_isr(kMessageLateResponse);
    }
    return;
  }
  for (uint32_t i = 0; i < kReceiveBuffers; i++) {
    EventBuffer& e = host.events[i];
    if (address != chip_bus_address(e.buffer)) continue;
    if (post_from_isr(i)) {
      e.queued = true;
    } else {
      e.generation = 0;  // its event is lost; the buffer goes back at the next hand-over
    }
    return;
  }
  post_from_isr(kMessageStrayAddress);
}

void nwp_irq() {
  uint32_t status = NWP_HOST->INT_STATUS;
  NWP_HOST->INT_CLEAR = status & (NWP_INT_READY | NWP_INT_RESET | NWP_INT_ERROR);
  if (status & NWP_INT_RESET) {
    uint32_t next = host.nwp_generation + 1;
    host.nwp_generation = next == 0 ? 1 : next;
    host.nwp_ready = false;
    for (QueueSlot& slot : host.slots) {
      if (!slot.held) continue;
      slot.held = false;
      if (slot.waiting) {
        slot.answered = false;
        slot.waiting = false;
        quor_semaphore_release(slot.done);
      }
    }
  }
  if (status & NWP_INT_READY) {
    host.nwp_ready = true;
    quor_semaphore_release(host.ready);
    post_from_isr(kMessageReady);
  }
  if (status & NWP_INT_ERROR) post_from_isr(kMessageNwpError);
  for (uint32_t address = NWP_HOST->RX_QUEUE; address != 0; address = NWP_HOST->RX_QUEUE) take_packet(address);
}

void make_objects() {
  if (host.made) return;
  for (uint32_t q = 0; q < NwpQueueCount; q++) {
    QueueSlot& slot = host.slots[q];
    slot.lock = quor_mutex_alloc(QuorMutexTypeNormal);
    slot.done = quor_semaphore_alloc(1, 0);
    slot.buffer = alloc_packet(kQueueCapacity[q]);
  }
  for (uint32_t i = 0; i < kReceiveBuffers; i++) host.events[i].buffer = alloc_packet(capacity_of(i));
  host.ready = quor_semaphore_alloc(1, 0);
  host.messages = quor_message_queue_alloc(kEventQueueDepth, sizeof(uint32_t));
  host.nwp_generation = 1;  // 0 marks a buffer the SDK holds
  chip_set_irq_handler(ChipIrqNwp, nwp_irq);
  chip_nvic_set_priority(ChipIrqNwp, kIrqPriority);
  chip_nvic_enable(ChipIrqNwp);
  host.made = true;
}

// Hands every receive buffer the current NWP lacks. Event thread only.
void hand_buffers() {
  for (uint32_t i = 0; i < kReceiveBuffers; i++) {
    EventBuffer& e = host.events[i];
    taskENTER_CRITICAL();
    uint32_t generation = host.nwp_generation;
    if (host.nwp_ready && !e.queued && e.generation != generation) {
      NwpPacketHeader* h = header_of(e.buffer);
      memset(h, 0, sizeof *h);
      h->capacity = capacity_of(i);
      if (is_data_buffer(i)) h->kind = NWP_PACKET_DATA;
      e.generation = generation;
      NWP_HOST->RXBUF_DOORBELL = chip_bus_address(e.buffer);
    }
    taskEXIT_CRITICAL();
  }
}

// A data packet to the firmware's hook.
void run_data(const EventBuffer& e) {
  const NwpPacketHeader* h = header_of(e.buffer);
  const uint8_t* payload = e.buffer + sizeof(NwpPacketHeader);
  const char* fault = sl_nwp_data_fault(h, payload, SL_NWP_DATA_BUFFER_BYTES);
  if (fault != nullptr) {
    QUOR_LOG_E(kTag, "Data packet from the NWP dropped: %s", fault);
    return;
  }
  sl_wifi_buffer_t buffer{h->length, payload};
  sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, &buffer);
}

void run_event(uint32_t index) {
  EventBuffer& e = host.events[index];
  const NwpPacketHeader* h = header_of(e.buffer);
  const char* fault = is_data_buffer(index) ? nullptr : sl_nwp_event_fault(h, SL_NWP_EVENT_BUFFER_BYTES);
  if (is_data_buffer(index)) {
    run_data(e);
  } else if (fault != nullptr) {
    QUOR_LOG_E(kTag, "Event packet from the NWP dropped: %s", fault);
  } else {
    const uint8_t* payload = e.buffer + sizeof(NwpPacketHeader);
    EventCallback found{};
    taskENTER_CRITICAL();
    for (const EventCallback& c : host.callbacks) {
      if (c.callback != nullptr && c.event_id == h->id) found = c;
    }
    taskEXIT_CRITICAL();
    if (found.callback != nullptr) {
      found.callback(h->id, payload, h->length, found.context);
    } else if (host.fallback != nullptr) {
      sl_wifi_buffer_t buffer{h->length, payload};
      host.fallback(h->id, &buffer);
    } else {
      QUOR_LOG_W(kTag, "NWP event 0x%04X (%u bytes) has no handler: dropped", unsigned{h->id}, unsigned{h->length});
    }
  }
  taskENTER_CRITICAL();
  e.generation = 0;  // with the SDK, free to go back
  e.queued = false;
  taskEXIT_CRITICAL();
  hand_buffers();
}

int32_t event_thread(void*) {
  for (;;) {
    uint32_t message = 0;
    quor_check(quor_message_queue_get(host.messages, &message, QuorWaitForever) == QuorStatusOk);
    switch (message) {
      case kMessageStop: return 0;
      case kMessageReady: hand_buffers(); break;
      case kMessageNwpError:
        QUOR_LOG_E(kTag, "The NWP refused a request of the SDK: error code %lu (a driver bug; see chip/nwp.h)",
                   static_cast<unsigned long>(NWP_HOST->ERROR_CODE));
        break;
      case kMessageStrayAddress:
        QUOR_LOG_E(kTag, "The NWP handed back a packet the SDK did not give it: ignored");
        break;
      case kMessageLateResponse:
        QUOR_LOG_W(kTag, "A response came after its command had timed out: dropped (its queue is free again)");
        break;
      default:
        if (message < kReceiveBuffers) {
          run_event(message);
        } else {
          QUOR_LOG_E(kTag, "Unknown event-thread message %lu", static_cast<unsigned long>(message));
        }
    }
  }
}

uint32_t ticks_left(uint32_t start, uint32_t timeout) {
  uint32_t spent = quor_get_tick() - start;
  return spent >= timeout ? 0 : timeout - spent;
}

// Waits for the slot's answer. SL_STATUS_OK when it came, else why not.
sl_status_t wait_answer(QueueSlot& slot, uint32_t start, uint32_t timeout_ms) {
  QuorStatus waited = quor_semaphore_acquire(slot.done, ticks_left(start, quor_ms_to_ticks(timeout_ms)));
  taskENTER_CRITICAL();
  bool still_waiting = slot.waiting;
  slot.waiting = false;
  bool answered = slot.answered;
  taskEXIT_CRITICAL();
  if (still_waiting) {
    quor_check(waited != QuorStatusOk);
    return SL_STATUS_TIMEOUT;
  }
  // The answer or reset came; a semaphore given after the time-out is taken here.
  if (waited != QuorStatusOk) quor_semaphore_acquire(slot.done, 0);
  return answered ? SL_STATUS_OK : SL_STATUS_ABORT;
}

sl_status_t run_command(const sl_nwp_command_t* c, bool exact) {
  quor_check(c != nullptr);
  quor_check(c->queue < NwpQueueCount);
  if (!host.started) return SL_STATUS_NOT_INITIALIZED;
  uint32_t request_bytes = uint32_t{c->request_length} + c->data_length;
  if (request_bytes > kQueueCapacity[c->queue] || c->response_capacity > kQueueCapacity[c->queue]) {
    return SL_STATUS_INVALID_PARAMETER;
  }
  QueueSlot& slot = host.slots[c->queue];
  uint32_t start = quor_get_tick();
  if (quor_mutex_acquire(slot.lock, quor_ms_to_ticks(c->timeout_ms)) != QuorStatusOk) return SL_STATUS_TIMEOUT;
  sl_status_t status;
  if (slot.held) {
    status = SL_STATUS_BUSY;
  } else if (!(NWP_HOST->STATUS & NWP_STATUS_READY)) {
    status = SL_STATUS_NOT_READY;
  } else {
    NwpPacketHeader* h = header_of(slot.buffer);
    uint8_t* payload = slot.buffer + sizeof(NwpPacketHeader);
    if (c->request_length != 0) memcpy(payload, c->request, c->request_length);
    if (c->data_length != 0) memcpy(payload + c->request_length, c->data, c->data_length);
    uint16_t capacity = static_cast<uint16_t>(request_bytes > c->response_capacity ? request_bytes
                                                                                    : c->response_capacity);
    slot.token = ++host.next_token;
    *h = NwpPacketHeader{NWP_PACKET_MAGIC, NWP_PACKET_COMMAND, c->queue, c->command, slot.token, 0,
                         static_cast<uint16_t>(request_bytes), capacity};
    taskENTER_CRITICAL();
    slot.held = true;
    slot.waiting = true;
    slot.answered = false;
    NWP_HOST->CMD_DOORBELL = chip_bus_address(slot.buffer);
    taskEXIT_CRITICAL();
    status = wait_answer(slot, start, c->timeout_ms);
    if (status == SL_STATUS_OK) {
      const char* fault = sl_nwp_response_fault(h, c->queue, c->command, slot.token, c->response_capacity);
      if (fault == nullptr && h->status == SL_STATUS_OK && exact && h->length != c->response_capacity) {
        fault = "its length is not the command's";
      }
      if (fault != nullptr) {
        QUOR_LOG_E(kTag, "Response to NWP command 0x%04X refused: %s", unsigned{c->command}, fault);
        status = SL_STATUS_FAIL;
      } else {
        status = h->status;
        if (status == SL_STATUS_OK && h->length != 0) memcpy(c->response, payload, h->length);
        if (c->response_length != nullptr) *c->response_length = status == SL_STATUS_OK ? h->length : 0;
      }
    }
  }
  quor_mutex_release(slot.lock);
  return status;
}

}  // namespace

sl_status_t sl_nwp_command(const sl_nwp_command_t* command) { return run_command(command, false); }

sl_status_t sl_nwp_command_exact(const sl_nwp_command_t* command) { return run_command(command, true); }

sl_status_t sl_nwp_queue_command(uint8_t queue, uint16_t command, const void* request, uint16_t request_length,
                                 const void* data, uint16_t data_length, void* response, uint16_t response_capacity,
                                 uint16_t* response_length, uint32_t timeout_ms) {
  const sl_nwp_command_t c{.queue = queue,
                           .command = command,
                           .request = request,
                           .request_length = request_length,
                           .data = data,
                           .data_length = data_length,
                           .response = response,
                           .response_capacity = response_capacity,
                           .response_length = response_length,
                           .timeout_ms = timeout_ms};
  return run_command(&c, response_length == nullptr);
}

sl_status_t sl_nwp_set_event_callback(uint16_t event_id, sl_nwp_event_callback_t callback, void* context) {
  // A short table, changed rarely: a critical section guards it.
  taskENTER_CRITICAL();
  EventCallback* free_entry = nullptr;
  EventCallback* same = nullptr;
  for (EventCallback& c : host.callbacks) {
    if (c.callback != nullptr && c.event_id == event_id) same = &c;
    if (c.callback == nullptr && free_entry == nullptr) free_entry = &c;
  }
  EventCallback* target = same != nullptr ? same : free_entry;
  sl_status_t status = SL_STATUS_OK;
  if (target == nullptr) {
    status = callback == nullptr ? SL_STATUS_OK : SL_STATUS_FAIL;
  } else {
    *target = EventCallback{event_id, callback, context};
  }
  taskEXIT_CRITICAL();
  return status;
}

sl_status_t sl_nwp_host_start(uint32_t ready_timeout_ms, sl_wifi_event_handler_t fallback) {
  if (host.started) return SL_STATUS_ALREADY_INITIALIZED;
  make_objects();
  host.fallback = fallback;
  quor_check(quor_message_queue_reset(host.messages) == QuorStatusOk);
  NWP_HOST->INT_MASK = NWP_INT_RX | NWP_INT_READY | NWP_INT_RESET | NWP_INT_ERROR;
  uint32_t start = quor_get_tick();
  while (!(NWP_HOST->STATUS & NWP_STATUS_READY)) {
    uint32_t left = ticks_left(start, quor_ms_to_ticks(ready_timeout_ms));
    if (left == 0 || quor_semaphore_acquire(host.ready, left) != QuorStatusOk) {
      if (NWP_HOST->STATUS & NWP_STATUS_READY) break;
      QUOR_LOG_E(kTag, "The NWP did not come up within %lu ms: is the radio processor powered and booting?",
                 static_cast<unsigned long>(ready_timeout_ms));
      return SL_STATUS_TIMEOUT;
    }
  }
  host.nwp_ready = true;
  host.event_thread = quor_thread_alloc_ex("NwpEventSrv", kEventThreadStack, event_thread, nullptr);
  quor_thread_set_priority(host.event_thread, QuorThreadPriorityHigh);
  quor_thread_start(host.event_thread);
  uint32_t ready = kMessageReady;
  quor_check(quor_message_queue_put(host.messages, &ready, QuorWaitForever) == QuorStatusOk);
  host.started = true;
  return SL_STATUS_OK;
}

sl_status_t sl_nwp_host_stop() {
  if (!host.started) return SL_STATUS_NOT_INITIALIZED;
  host.started = false;
  uint32_t stop = kMessageStop;
  quor_check(quor_message_queue_put(host.messages, &stop, QuorWaitForever) == QuorStatusOk);
  quor_thread_join(host.event_thread);
  quor_thread_free(host.event_thread);
  host.event_thread = nullptr;
  for (EventBuffer& e : host.events) {
    e.generation = 0;
    e.queued = false;
  }
  // The NWP drops what it holds; callers still waiting get SL_STATUS_ABORT
  // from the reset's interrupt.
  NWP_HOST->CONTROL = NWP_CONTROL_RESET;
  return SL_STATUS_OK;
}

int sl_nwp_host_started() { return host.started ? 1 : 0; }

void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length) {
  quor_check(buffer != nullptr);
  uint16_t from = offset < buffer->length ? offset : buffer->length;
  if (data_length != nullptr) *data_length = static_cast<uint16_t>(buffer->length - from);
  return const_cast<uint8_t*>(buffer->data + from);
}

namespace {
uint32_t unclaimed_frames;
}  // namespace

// A program without a data path: the frame is counted and dropped (the
// firmware's own definition replaces this one).
__attribute__((weak)) sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t*) {
  if (unclaimed_frames++ == 0) {
    QUOR_LOG_W(kTag, "A frame from the NWP and no data path to take it: dropped (and every later one)");
  }
  return SL_STATUS_OK;
}
