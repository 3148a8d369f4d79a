// The BLE service ("BleSrv", record "ble"): this chip as a Bluetooth LE
// peripheral on behalf of the host. The host owns every characteristic's
// value; this chip owns the radio, the GATT database, advertising, pairing
// and bonding. The service is the host-facing half: it owns channel Ble,
// answers the host's system commands (initialise, enable, disable, query
// status, forget the pairing), routes service frames to the six GATT
// service objects (ble_gatt.h), reports connection changes and starts and
// stops the BLE worker, which drives the radio (radio/ble_worker.h).
//
// Threads: the host link's receive thread only checks and copies a frame
// (a system frame into the single mailbox, a service frame into its
// service); the service thread runs the event loop (commands, service
// passes); the worker's thread reports connection changes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ble_gatt.h"
#include "ble_protocol.h"

struct Intercom;
struct IntercomChannel;
struct QuorEventLoop;
struct QuorMessageQueue;
struct QuorMutex;
struct QuorSemaphore;
struct QuorString;
struct Ble;

// Called by the worker (any thread) when the phone's connection changes:
// `address` its address text when connected, empty when not.
typedef void (*BleConnectionStateChanged)(void* context, bool connected, const char* address);

// The worker as the service drives it. The firmware's is ble_worker_api
// (radio/ble_worker.h); tests give their own.
struct BleWorkerApi {
  void (*init)(BleConnectionStateChanged callback, void* context);  // creates the worker, not started
  void (*start)();  // its thread begins advertising
  void (*stop)();   // ends its thread; nothing when it does not run
  bool (*pairing_exists)();
  bool (*forget_pairing)();  // true when the stored bond was deleted
  BleGattRadio gatt;
};

// The service's event-loop events.
enum BleEventType : uint32_t {
  BleEventTypeFrameReceived = 8,   // a system frame is in the mailbox
  BleEventTypeIntercomInit = 16,   // the host link became usable
  BleEventTypeIntercomDeinit = 32,  // the host link failed
};

typedef void (*BleServicePostProcessCallback)(BleServiceObject* service, bool result, Ble* ble);

constexpr uint32_t BleMessageQueueLength = 6;
constexpr uint32_t BleLockMs = 100;      // an event batch waits this long for ble_lock
constexpr uint32_t BleMailboxMs = 100;   // a system frame waits this long for the mailbox
constexpr uint32_t BleSendMs = 1000;     // a frame to the host

struct Ble {
  uint8_t status;            // BleServiceStatus
  // Guards `status`, `remote_device_address` and `report` between the
  // service thread and the worker's connection reports. Never held while
  // waiting for the worker (a report waiting for the service thread while
  // that thread waits for the worker to stop would never end).
  QuorMutex* status_lock;
  QuorMutex* ble_lock;       // held while one batch of events is handled
  QuorSemaphore* mailbox_lock;  // owns `mailbox`: taken from arrival until the frame is handled
  BleIntercomFrameGeneric mailbox;
  BleIntercomFrameGeneric report;  // connection reports, built on the worker's thread under status_lock
  QuorMessageQueue* message_queue;  // BleServiceObject*: services with work
  QuorEventLoop* event_loop;
  Intercom* intercom;         // null when detached (tests)
  IntercomChannel* intercom_ch;
  BleHostLink host;
  QuorString* error;          // the last fatal condition
  BleServiceObject* services[BleServiceIndexCount];  // null until the host link is up
  char remote_device_address[BleAddressTextSize];
  const BleWorkerApi* worker;
  bool worker_created;
  bool worker_running;
  BleServicePostProcessCallback service_post_process_callback;  // set while waiting for readiness
};

// Service table entry "BleSrv": the service on the firmware's worker; runs
// its event loop for ever.
int32_t ble_srv(void* arg);

// Allocates the service on `worker`, opens record "intercom" (blocking until
// it exists), follows the link's state and publishes "ble".
Ble* ble_alloc(const BleWorkerApi* worker);
// The same without the host link, for tests: frames go to `host`, the link's
// state comes from ble_intercom_status_changed.
Ble* ble_alloc_detached(const BleWorkerApi* worker, BleHostLink host);
// Frees a detached service (its services too); its loop must not run.
void ble_free(Ble* ble);
void ble_set_service_post_process_callback(Ble* ble, BleServicePostProcessCallback callback);

// The service thread's work, as its event loop runs it; tests and fuzz
// targets that drive a detached service without its loop call these on the
// thread that allocated it.
// The BleEventType bits `events`: link up or down, the mailbox's frame.
void ble_handle_events(Ble* ble, uint32_t events);
// One service pass from the queue (false when the queue was empty).
bool ble_handle_service_message(Ble* ble);

// The channel's receive callback (host link receive thread, `context` the
// Ble object): checks the frame and hands it over; bad frames are logged
// and dropped.
void ble_intercom_rx_callback(const uint8_t* data, size_t size, void* context);
// The host link's state (an IntercomStatus): Ok raises IntercomInit, an
// error raises IntercomDeinit.
void ble_intercom_status_changed(Ble* ble, uint8_t status);

// Why a message from the host is not acted on, or null when it is well
// formed: its size against its header, source and type, the system command
// and its frame type, the service index.
const char* ble_frame_refusal(const uint8_t* data, size_t size);

// "%02X:" for bytes 5 to 1, "%02X" for byte 0: 17 characters and a NUL.
void ble_address_to_text(const uint8_t address[6], char text[BleAddressTextSize]);
