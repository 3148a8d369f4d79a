/*
 * Carries characteristic chunks out to the phone and the phone's writes in to the GATT service,
 * with a semaphore handshake in each direction. For a notification, ble_transmitter_send_chunk
 * copies the chunk into a heap BleDataItem and puts its pointer on tx_queue. The worker's event
 * loop then runs drain_queue, which sends each item in order through notify_item and waits on
 * more_data_sem, which the radio's more-data event releases, whenever the radio is full. An
 * indication is sent on the caller's own thread by indicate, which blocks on indication_sem until
 * ble_transmitter_indication_done releases it. An incoming write takes receive_sem in
 * ble_receiver_process_write_request and gives it back at once or, for a pending write, in
 * ble_receiver_transfer_confirm, so only one write is unanswered at a time.
 */
#include "ble_transport.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "quor/core/check.h"
#include "quor/core/event_loop.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"
#include "quor/core/message_queue.h"
#include "quor/core/mutex.h"
#include "quor/core/semaphore.h"
#include "quor/core/string.h"

namespace {

constexpr const char* kTransmitterTag = "BleTransmitter";
constexpr const char* kSetTag = "BleTransmitterSet";
constexpr const char* kIndicateTag = "BleTransmitterIndicate";
constexpr const char* kReceiveTag = "BleRecv";

// A binary semaphore back to empty (a stale release must not count).
void drain(QuorSemaphore* semaphore) {
  // Acquires with a zero timeout until none is left; these semaphores have a maximum count of 1,
  // so at most one stale token is removed.
  while (quor_semaphore_acquire(semaphore, 0) == QuorStatusOk) {
  }
}

// Frees every item still queued, with non-blocking gets, so no chunk leaks when the queue is reset
// or freed.
void free_queued(BleTransmitterSetContext& set) {
  BleDataItem* item = nullptr;
  while (quor_message_queue_get(set.tx_queue, &item, 0) == QuorStatusOk) free(item);
}

// One notification, waiting for the radio's room while it is full.
bool notify_item(BleTransmitterSetContext& set, const BleDataItem* item) {
  // Loops only while the radio answers buffer-full and more_data_sem arrives within
  // BleNotifyMoreDataMs (500 ms) each time; any other status or a timeout ends it.
  for (;;) {
    const int32_t status =
        rsi_ble_notify_value(item->header.remote_dev_address, item->header.handle, item->header.data_size, item->data);
    if (status == 0) return true;
    if (status != RSI_ERROR_BLE_BUFFER_FULL) {
      QUOR_LOG_W(kSetTag, "Notify error: %08lX", static_cast<unsigned long>(status));
      return false;
    }
    // Only counted, as a statistic of how often the radio ran out of room.
    set.buffer_full_waits++;
    if (quor_semaphore_acquire(set.more_data_sem, BleNotifyMoreDataMs) != QuorStatusOk) {
      QUOR_LOG_W(kSetTag, "Notify timeout");
      // From now on drain_queue frees items without sending them, until
      // ble_transmitter_need_more_data clears the flag.
      set.send_buffer_error = true;
      return false;
    }
  }
}

// Worker thread: everything queued, in order.
void drain_queue(void* queue, void* context) {
  auto* transmitter = static_cast<BleTransmitter*>(context);
  BleTransmitterSetContext& set = transmitter->set;
  BleDataItem* item = nullptr;
  // Empties the whole queue in one callback with non-blocking gets.
  while (quor_message_queue_get(static_cast<QuorMessageQueue*>(queue), &item, 0) == QuorStatusOk) {
    // Each item is freed whether it was sent, dropped or failed; notify_item's result is not used.
    if (!set.send_buffer_error) notify_item(set, item);
    free(item);
  }
}

bool queue_notification(BleTransmitterSetContext& set, const uint8_t* address, uint16_t handle, uint16_t size,
                        const uint8_t* data) {
  // enabled is set by ble_transmitter_enable_notifications and cleared by ble_transmitter_reset;
  // chunks sent outside that window are dropped here.
  if (!set.enabled) {
    QUOR_LOG_W(kSetTag, "Notification drop");
    return false;
  }
  // One block holds the header and then size value bytes, and the queue carries only its pointer.
  auto* item = static_cast<BleDataItem*>(malloc(sizeof(BleDataHeader) + size));
  item->header.handle = handle;
  item->header.data_size = size;
  memcpy(item->header.remote_dev_address, address, RSI_DEV_ADDR_LEN);
  memcpy(item->data, data, size);
  // Waits up to BleNotifyQueueMs (300 ms) for room; on success the block belongs to the queue, and
  // on timeout it is freed here.
  if (quor_message_queue_put(set.tx_queue, &item, BleNotifyQueueMs) != QuorStatusOk) {
    QUOR_LOG_W(kSetTag, "[%04X] - failed to put in queue", static_cast<unsigned>(handle));
    free(item);
    return false;
  }
  return true;
}

bool indicate(BleTransmitterIndicateContext& context, const uint8_t* address, uint16_t handle, uint16_t size,
              const uint8_t* data) {
  // A confirmation that came after an earlier indication gave up must not
  // confirm this one.
  context.tx_pending_handle = 0;
  drain(context.indication_sem);
  // The handle is set before the send, so a confirmation that comes before the wait below still
  // releases the semaphore.
  context.tx_pending_handle = handle;
  int32_t status = 0;
  // Up to BleIndicateAttempts (4) tries, BleIndicateRetryMs (100 ms) apart, and only while the
  // radio answers in-progress; e.g. two in-progress answers and then 0 send the indication after
  // about 200 ms. The HitOnce canary logs only the first retry in the transmitter's life.
  for (uint32_t attempt = 0; attempt < BleIndicateAttempts; attempt++) {
    status = rsi_ble_indicate_value(address, handle, size, data);
    if (status != RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS) break;
    quor_delay_ms(BleIndicateRetryMs);
    ble_debug_canary_test_log(&context.indicate_error_canary, kIndicateTag, "Indicate retry: %04X",
                              static_cast<unsigned>(handle));
  }
  // status holds the last attempt's answer, so four in-progress answers in a row end as a failure
  // here.
  if (status != 0) {
    QUOR_LOG_W(kIndicateTag, "Indication failed: %08lX", static_cast<unsigned long>(status));
    context.tx_pending_handle = 0;
    return false;
  }
  if (quor_semaphore_acquire(context.indication_sem, BleIndicateConfirmMs) != QuorStatusOk) {
    QUOR_LOG_W(kIndicateTag, "Indicate timeout expired");
    // Clearing the handle makes a late confirmation a no-op in ble_transmitter_indication_done, so
    // it adds no token.
    context.tx_pending_handle = 0;
    return false;
  }
  return true;
}

// The phone's write is answered: a write response, or the confirmation the
// indication-enabled characteristics use. The radio answers a client
// configuration write by itself, so for those (`radio_answers`) finding no
// request waiting is expected.
void answer_phone(BleReceiverContext* receiver, uint8_t cccd_value, bool radio_answers = false) {
  // An indication-enabled characteristic gets an indication confirmation instead of a write
  // response, and the function returns without sending both.
  if (cccd_value & BleCccdIndications) {
    const int32_t status = rsi_ble_indicate_confirm(receiver->peer_addr);
    if (status != 0) QUOR_LOG_W(kReceiveTag, "Indicate request confirm fail %08lX", static_cast<unsigned long>(status));
    return;
  }
  const int32_t status = rsi_ble_gatt_write_response(receiver->peer_addr, 0);
  // The no-pending-request answer is tolerated only when radio_answers is set; any other non-zero
  // status is logged.
  if (radio_answers && status == RSI_ERROR_BLE_NO_PENDING_REQUEST) return;
  if (status != 0) QUOR_LOG_W(kReceiveTag, "Write request confirm fail %08lX", static_cast<unsigned long>(status));
}

}  // namespace

void ble_debug_canary_init(BleDebugCanary* canary, BleCanaryType type) {
  canary->type = type;
  canary->state = false;
  canary->hit_count = 0;
  // The mutex is allocated only when lock is null, so the canary must start zeroed and a second
  // init keeps the existing lock.
  if (canary->lock == nullptr) canary->lock = quor_mutex_alloc(QuorMutexTypeNormal);
}

void ble_debug_canary_test_log(BleDebugCanary* canary, const char* tag, const char* format, ...) {
  quor_check(quor_mutex_acquire(canary->lock, QuorWaitForever) == QuorStatusOk);
  canary->hit_count++;
  // The report decision and the hit count are taken under the lock; formatting and logging happen
  // after it is released. HitOnce reports only the first hit, HitAlways reports every hit.
  const bool report = canary->type == BleCanaryTypeHitAlways || !canary->state;
  canary->state = true;
  quor_check(quor_mutex_release(canary->lock) == QuorStatusOk);
  if (!report) return;
  va_list args;
  va_start(args, format);
  QuorString* text = quor_string_alloc_vprintf(format, args);
  va_end(args);
  QUOR_LOG_W(tag, "%s", quor_string_get_cstr(text));
  quor_string_free(text);
}

BleTransmitter* ble_transmitter_alloc() {
  // calloc zeroes the pending handle, enabled, send_buffer_error and the canary's lock, so
  // notifications start disabled and the canary init allocates its mutex.
  auto* transmitter = static_cast<BleTransmitter*>(calloc(1, sizeof(BleTransmitter)));
  transmitter->indicate.indication_sem = quor_semaphore_alloc(1, 0);
  ble_debug_canary_init(&transmitter->indicate.indicate_error_canary, BleCanaryTypeHitOnce);
  transmitter->set.tx_queue = quor_message_queue_alloc(BleNotifyQueueLength, sizeof(BleDataItem*));
  transmitter->set.more_data_sem = quor_semaphore_alloc(1, 0);
  return transmitter;
}

void ble_transmitter_free(BleTransmitter* transmitter) {
  if (transmitter == nullptr) return;
  // Queued items are freed before the queue, which holds the only pointers to them.
  free_queued(transmitter->set);
  quor_message_queue_free(transmitter->set.tx_queue);
  quor_semaphore_free(transmitter->set.more_data_sem);
  quor_semaphore_free(transmitter->indicate.indication_sem);
  quor_mutex_free(transmitter->indicate.indicate_error_canary.lock);
  free(transmitter);
}

void ble_transmitter_subscribe(BleTransmitter* transmitter, QuorEventLoop* loop) {
  quor_event_loop_subscribe_message_queue(loop, transmitter->set.tx_queue, QuorEventLoopEventIn, drain_queue,
                                          transmitter);
}

void ble_transmitter_unsubscribe(BleTransmitter* transmitter, QuorEventLoop* loop) {
  quor_event_loop_unsubscribe(loop, transmitter->set.tx_queue);
}

// Notifications stay off until enabled again; a caller blocked in indicate is released and gets
// true.
void ble_transmitter_reset(BleTransmitter* transmitter) {
  free_queued(transmitter->set);
  transmitter->set.enabled = false;
  transmitter->set.send_buffer_error = false;
  ble_transmitter_indication_done(transmitter);
}

void ble_transmitter_enable_notifications(BleTransmitter* transmitter) {
  QUOR_LOG_I(kTransmitterTag, "Notifications enabled");
  transmitter->set.enabled = true;
}

bool ble_transmitter_send_chunk(BleTransmitter* transmitter, const uint8_t* address, uint16_t handle, uint16_t size,
                                const uint8_t* data, uint8_t cccd_value) {
  // The indication bit decides, even when a notification bit is set as well.
  if (cccd_value & BleCccdIndications) return indicate(transmitter->indicate, address, handle, size, data);
  return queue_notification(transmitter->set, address, handle, size, data);
}

void ble_transmitter_indication_done(BleTransmitter* transmitter) {
  BleTransmitterIndicateContext& context = transmitter->indicate;
  // Releases only when an indication waits, so a stray confirmation leaves the count unchanged.
  if (context.tx_pending_handle == 0) return;
  context.tx_pending_handle = 0;
  quor_semaphore_release(context.indication_sem);
}

void ble_transmitter_need_more_data(BleTransmitter* transmitter) {
  BleTransmitterSetContext& set = transmitter->set;
  // Released even with no waiter; the token left over lets the next buffer-full wait return at
  // once.
  quor_semaphore_release(set.more_data_sem);
  if (set.send_buffer_error) {
    // Clears the drop state, so drain_queue sends the items that come next.
    set.send_buffer_error = false;
    QUOR_LOG_I(kSetTag, "Restore more data");
  }
}

BleReceiverContext* ble_receiver_alloc(const uint8_t* peer_address) {
  auto* receiver = static_cast<BleReceiverContext*>(calloc(1, sizeof(BleReceiverContext)));
  // Starts with one token, so the first write proceeds without waiting.
  receiver->receive_sem = quor_semaphore_alloc(1, 1);
  memcpy(receiver->peer_addr, peer_address, RSI_DEV_ADDR_LEN);
  return receiver;
}

void ble_receiver_free(BleReceiverContext* receiver) {
  if (receiver == nullptr) return;
  quor_semaphore_free(receiver->receive_sem);
  free(receiver);
}

bool ble_receiver_process_write_request(BleReceiverContext* receiver, BleServiceObject* service, uint16_t char_index,
                                        uint16_t handle, uint16_t size, const uint8_t* data) {
  // Waits up to BleReceiveWaitMs (10 s) for the previous write to be answered.
  if (quor_semaphore_acquire(receiver->receive_sem, BleReceiveWaitMs) != QuorStatusOk) {
    QUOR_LOG_W(kReceiveTag, "receive_sem timeout!");
    return false;
  }
  switch (ble_service_write_char_data_or_cccd_by_handle(service, char_index, handle, data, size)) {
    // receive_sem stays taken until ble_receiver_transfer_confirm answers this handle.
    case BleWriteOutcomePending:
      receiver->rx_pending_handle = handle;  // answered when the host acknowledged it
      return true;
    case BleWriteOutcomeCompleted:
      answer_phone(receiver, 0, true);
      break;
    case BleWriteOutcomeRejected:
      // Answered all the same, so that the phone's next request is not
      // held up for its ATT timeout; the value was not taken (logged).
      answer_phone(receiver, 0);
      break;
  }
  quor_semaphore_release(receiver->receive_sem);
  return true;
}

void ble_receiver_transfer_confirm(BleReceiverContext* receiver, uint16_t handle, uint8_t cccd_value) {
  // Handle 0 or any handle other than the waiting one is ignored, and receive_sem stays taken.
  if (handle == 0 || handle != receiver->rx_pending_handle) {
    QUOR_LOG_W(kReceiveTag, "Confirmation of %04X ignored: %04X waits", static_cast<unsigned>(handle),
               static_cast<unsigned>(receiver->rx_pending_handle));
    return;
  }
  answer_phone(receiver, cccd_value);
  receiver->rx_pending_handle = 0;
  // The pending handle is cleared before the token is returned, so the next write starts with no
  // pending handle.
  quor_semaphore_release(receiver->receive_sem);
}
