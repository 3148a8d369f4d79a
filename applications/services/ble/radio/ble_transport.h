// Moving characteristic values between the GATT database and the phone,
// with flow control both ways.
//
// Out: a value's chunks go as notifications through a queue that the
// worker's thread drains as the radio's buffers allow (a full radio answers
// RSI_ERROR_BLE_BUFFER_FULL until its more-data event), or as indications,
// sent on the caller's thread, which waits for the phone's confirmation.
// In: the phone's writes are taken one at a time (receive_sem) and answered
// only once the value reached its destination: a client configuration at
// once, a value after the host acknowledged it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ble_gatt.h"
#include "rsi_ble_apis.h"

struct QuorEventLoop;
struct QuorMessageQueue;
struct QuorMutex;
struct QuorSemaphore;

enum BleTransmitterType : uint8_t {
  BleTransmitterTypeIndication = 0,
  BleTransmitterTypeSet = 1,  // notifications
  BleTransmitterTypeCount = 2,
};

constexpr uint32_t BleNotifyQueueLength = 20;
constexpr uint32_t BleNotifyQueueMs = 300;       // a caller waits this long for room in the queue
constexpr uint32_t BleNotifyMoreDataMs = 500;    // the worker waits this long for the radio's room
constexpr uint32_t BleIndicateAttempts = 4;
constexpr uint32_t BleIndicateRetryMs = 100;     // after the radio's "in progress"
constexpr uint32_t BleIndicateConfirmMs = 1000;  // the phone's confirmation
constexpr uint32_t BleReceiveWaitMs = 10000;     // a write waits this long for the previous one's answer

// Reports something once in its life (HitOnce) or every time (HitAlways).
enum BleCanaryType : uint8_t {
  BleCanaryTypeHitOnce = 0,
  BleCanaryTypeHitAlways = 1,
};
struct BleDebugCanary {
  bool state;  // hit already
  uint8_t type;  // BleCanaryType
  uint32_t hit_count;
  QuorMutex* lock;
};
void ble_debug_canary_init(BleDebugCanary* canary, BleCanaryType type);
void ble_debug_canary_test_log(BleDebugCanary* canary, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

struct BleTransmitterIndicateContext {
  volatile uint16_t tx_pending_handle;  // 0 when nothing waits for a confirmation
  QuorSemaphore* indication_sem;        // released by the confirmation
  BleDebugCanary indicate_error_canary;
};

struct BleTransmitterSetContext {
  QuorMessageQueue* tx_queue;  // BleDataItem*
  QuorSemaphore* more_data_sem;  // released by the radio's more-data event
  volatile bool send_buffer_error;  // the radio stayed full: drop until it asks for more
  volatile bool enabled;  // false until the connection's parameter update finished
  uint32_t buffer_full_waits;  // times the radio was full and the worker waited for room
};

struct __attribute__((packed)) BleDataHeader {
  uint16_t handle;
  uint16_t data_size;
  uint8_t remote_dev_address[RSI_DEV_ADDR_LEN];
};
// One heap block per chunk: the header, then the value.
struct __attribute__((packed)) BleDataItem {
  BleDataHeader header;
  uint8_t data[];
};

struct BleTransmitter {
  BleTransmitterIndicateContext indicate;
  BleTransmitterSetContext set;
};

BleTransmitter* ble_transmitter_alloc();
void ble_transmitter_free(BleTransmitter* transmitter);
// The notification queue is drained on `loop` (the worker's).
void ble_transmitter_subscribe(BleTransmitter* transmitter, QuorEventLoop* loop);
void ble_transmitter_unsubscribe(BleTransmitter* transmitter, QuorEventLoop* loop);
// At a disconnection: queued notifications freed, notifications off, a
// waiting indication released.
void ble_transmitter_reset(BleTransmitter* transmitter);
void ble_transmitter_enable_notifications(BleTransmitter* transmitter);
// One chunk (at most the link's payload) to `address`: an indication when
// bit 1 of `cccd_value` is set, else a notification.
bool ble_transmitter_send_chunk(BleTransmitter* transmitter, const uint8_t* address, uint16_t handle, uint16_t size,
                                const uint8_t* data, uint8_t cccd_value);
// Vendor callbacks (the SDK's event thread).
void ble_transmitter_indication_done(BleTransmitter* transmitter);
void ble_transmitter_need_more_data(BleTransmitter* transmitter);

struct BleReceiverContext {
  QuorSemaphore* receive_sem;  // taken while a phone's write is unanswered
  volatile uint16_t rx_pending_handle;  // whose write awaits the host; 0 when none
  uint8_t peer_addr[RSI_DEV_ADDR_LEN];
};

BleReceiverContext* ble_receiver_alloc(const uint8_t* peer_address);
void ble_receiver_free(BleReceiverContext* receiver);
// The phone's write request (worker thread). False when it was not taken.
bool ble_receiver_process_write_request(BleReceiverContext* receiver, BleServiceObject* service, uint16_t char_index,
                                        uint16_t handle, uint16_t size, const uint8_t* data);
// The host acknowledged `handle`'s value: answer the phone (BLE service thread).
void ble_receiver_transfer_confirm(BleReceiverContext* receiver, uint16_t handle, uint8_t cccd_value);
