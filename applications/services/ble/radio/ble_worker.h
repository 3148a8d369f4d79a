// The BLE worker: the radio side of the BLE service. A thread of its own
// ("BleWorker", while BLE is enabled) that starts advertising and turns
// every radio event the SDK reports through its callbacks into a queued
// event handled on its own event loop, so that no work runs inside the
// SDK's callbacks. It is also the single way from the host-facing parts
// (ble.h, ble_gatt.h) to the device object (ble_device.h).
//
// One worker exists for the firmware's life (the SDK's callbacks carry no
// context); the device, the bond and the GATT database survive stops.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ble.h"
#include "ble_device.h"
#include "ble_transport.h"

struct QuorEventLoop;
struct QuorMessageQueue;
struct QuorMutex;
struct QuorThread;

enum BleIncomingNwpEventType : uint8_t {
  BleIncomingNwpEventTypeExit = 1,
  BleIncomingNwpEventTypeConnected = 2,
  BleIncomingNwpEventTypeDisconnected = 3,
  BleIncomingNwpEventTypePhyUpdateComplete = 4,
  BleIncomingNwpEventTypeConnUpdate = 5,
  BleIncomingNwpEventTypeDataLengthChange = 6,
  BleIncomingNwpEventTypeReceiveRemoteFeatures = 7,
  BleIncomingNwpEventTypeReadRequest = 8,
  BleIncomingNwpEventTypeWrite = 9,
  BleIncomingNwpEventTypeDataTransmit = 10,  // no producer, no handler
  BleIncomingNwpEventTypeMtu = 11,
  BleIncomingNwpEventTypeSmpResponse = 12,
  BleIncomingNwpEventTypeSmpEncryptStarted = 13,
  BleIncomingNwpEventTypeSmpLtkRequest = 14,
  BleIncomingNwpEventTypeSmpSecurityKeys = 15,
  BleIncomingNwpEventTypeSmpPairingFailed = 16,
  BleIncomingNwpEventTypeCount = 17,
};

struct BleIncomingNwpEvent {
  uint8_t type;  // BleIncomingNwpEventType
  size_t data_size;
  uint8_t* data;  // a heap copy of the radio's record; null when data_size is 0
};

constexpr uint32_t BleEventQueueLength = 20;
constexpr uint32_t BleEventQueueMs = 100;  // a full queue for this long drops the event (logged)
constexpr uint32_t BleWorkerStackSize = 3072;

struct BleIncomingNwpEventProcessor {
  bool run;  // events are accepted
  QuorMutex* lock;  // guards `run` and the hand-over
  QuorEventLoop* event_loop;
  QuorMessageQueue* event_queue;  // BleIncomingNwpEvent*
};

struct BleWorker {
  QuorThread* thread;
  QuorEventLoop* event_loop;  // created by the thread
  BleIncomingNwpEventProcessor event_proc;
  BleTransmitter* transport;
  BleDevice* device;
  BleConnectionStateChanged on_connection_changed_cb;
  void* on_connection_changed_ctx;
  bool running;
};

constexpr const char* BleDefaultName = "VUMO Bar";

// The worker the BLE service drives (ble.h).
extern const BleWorkerApi ble_worker_api;

// Creates the worker once (its thread not started), registers the radio's
// callbacks and creates the device; later calls only take the new callback.
BleWorker* ble_worker_init(BleConnectionStateChanged callback, void* context);
void ble_worker_start();
// Queues Exit and waits for the thread to end; nothing when it does not run.
void ble_worker_stop();
bool ble_worker_register_service(BleServiceObject* service);
bool ble_worker_send(uint16_t handle, size_t size, const uint8_t* data, uint8_t cccd_value);
void ble_worker_receive_confirm(uint16_t handle, uint8_t cccd_value);
bool ble_worker_forget_pairing();
bool ble_worker_pairing_exists();
void ble_worker_set_name(const char* name);
// The worker, or null before Init.
BleWorker* ble_worker_get();
