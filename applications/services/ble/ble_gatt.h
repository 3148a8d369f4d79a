// The GATT services the phone sees, whose characteristic values the host
// owns. Each service is a constant descriptor (ble_gatt_tables.cpp) and a
// service object that keeps a local copy of every characteristic value with
// a small state machine and a sequence number, so that values flow both
// ways:
//
//   host sets a value:   Init|Idle --(host Request)--> ModifiedRemote
//                        --(acknowledged to the host)--> Idle, pushed to the phone
//   phone writes:        Idle --(phone write)--> ModifiedLocal --(sent to the host)-->
//                        WaitResponse --(host Response)--> Idle, confirmed to the phone
//
// A characteristic's `lock` (binary semaphore) is held for the whole of an
// exchange, across threads, so it carries at most one unacknowledged value.
//
// Threads: service frames are copied in on the host link's receive thread
// (ble_service_process_mailbox) and handled on the BLE service thread
// (ble_service_process); phone writes arrive on the BLE worker's thread.
// `service_lock` serialises the last two.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ble_protocol.h"

struct QuorMessageQueue;
struct QuorMutex;
struct QuorSemaphore;
struct QuorString;
struct BleServiceObject;
struct BleCharacteristicObject;

// ---- the radio side, as the services reach it ----

// What the services need from the BLE worker. The firmware's worker fills
// it (ble_worker.h); tests give their own. Each may be called from the BLE
// service thread (register, send, confirm, name) or the worker's thread.
struct BleGattRadio {
  // Builds the service in the radio's GATT database and stores its handles.
  bool (*register_service)(BleServiceObject* service);
  // Pushes a value to the phone: an indication when bit 1 of `cccd_value`
  // is set, otherwise a notification. False when it was not sent.
  bool (*send)(uint16_t handle, size_t size, const uint8_t* data, uint8_t cccd_value);
  // The host acknowledged the phone's write of `handle`: answer the phone.
  void (*receive_confirm)(uint16_t handle, uint8_t cccd_value);
  // The advertised name (NUL-terminated).
  void (*set_name)(const char* name);
};

// How the services and the service reach the host: the channel's send,
// returning the bytes that went (all of them, or the frame did not go).
struct BleHostLink {
  size_t (*tx)(void* context, const uint8_t* data, size_t size, uint32_t timeout_ms);
  void* context;
};

// ---- descriptors (constant) ----

constexpr uint8_t BleGattPropertyRead = 0x02;
constexpr uint8_t BleGattPropertyWrite = 0x08;
constexpr uint8_t BleGattPropertyNotify = 0x10;
constexpr uint8_t BleGattPropertyIndicate = 0x20;

// Client configuration bits (the CCCD's low byte).
constexpr uint8_t BleCccdNotifications = 0x01;
constexpr uint8_t BleCccdIndications = 0x02;

// A 16-bit UUID in `val16`, or a 128-bit one in `val128` in its text's
// byte order (most significant first).
union BleUuid {
  uint16_t val16;
  uint8_t val128[16];
};

enum BleServiceInitMethod : uint8_t {
  BleServiceInitMethodLocal = 0,   // informational only
  BleServiceInitMethodRemote = 1,
};

struct BleCharacteristicDescriptor {
  uint16_t intercom_index;  // position in its service, as on the host link
  BleUuid uuid;
  uint8_t uuid_size;  // 2 or 16
  uint8_t char_properties;  // BleGattProperty* bits
  uint8_t initial_data_size;  // 0: the first value sets the capacity
  uint8_t security_permissions;
  const char* name;
};

struct BleServiceDescriptor {
  BleUuid uuid;
  uint8_t uuid_size;
  BleServiceIndex index;
  uint8_t char_count;
  BleServiceInitMethod init_method;
  const BleCharacteristicDescriptor* char_descriptors;
  const char* name;
  bool (*init)(BleServiceObject* service);  // may be null
};

// The six services in BleServiceIndex order.
extern const BleServiceDescriptor* const ble_service_config[BleServiceIndexCount];

// ---- objects ----

enum BleCharacteristicState : uint8_t {
  BleCharacteristicStateInit = 0,
  BleCharacteristicStateIdle = 1,
  BleCharacteristicStateModifiedLocal = 2,   // the phone wrote it; to be sent to the host
  BleCharacteristicStateModifiedRemote = 3,  // the host set it; to be acknowledged to the host
  BleCharacteristicStateWaitResponse = 4,    // sent to the host, awaiting its acknowledgement
};

typedef void (*BleCharacteristicUpdateCallback)(BleCharacteristicObject* characteristic, uint8_t size,
                                                const uint8_t* value, void* context);
typedef void (*BleCharacteristicTxDoneCallback)(BleCharacteristicObject* characteristic, void* context);

struct BleCharacteristicObject {
  QuorSemaphore* lock;  // held while an exchange is in flight
  uint8_t state;        // BleCharacteristicState
  uint32_t sequence_num;  // completed exchanges
  uint8_t max_data_size;  // capacity; 0 until the first value when the descriptor gives none
  uint8_t data_size;
  uint8_t* data;
  uint8_t cccd_value;
  uint16_t cccd_handle;  // 0 when it has no client configuration
  uint16_t handle;       // the value's attribute handle; 0 until registered
  BleCharacteristicUpdateCallback update_cb;  // the host set a value
  void* update_ctx;
  BleCharacteristicTxDoneCallback tx_done_cb;  // the host acknowledged the phone's value
  void* tx_done_ctx;
  const BleCharacteristicDescriptor* descriptor;
  BleServiceObject* service;
};

// A frame buffer handed from one thread to another: `lock` is taken while
// it holds a frame. Its capacity grows to exactly what a frame needs, never
// beyond BleFrameMaxSize.
struct BleServiceFrame {
  bool pending;
  QuorSemaphore* lock;
  size_t size;  // capacity of buf
  uint8_t* buf;
  size_t free_offset;  // end of the data
};

struct BleServiceObject {
  bool ready;  // Init succeeded and no error since
  const BleServiceDescriptor* config;
  BleCharacteristicObject* chars;  // config->char_count, by intercom_index
  QuorMessageQueue* message_queue;  // the BLE service's: a BleServiceObject* per pass
  QuorMutex* service_lock;
  BleHostLink host;
  const BleGattRadio* radio;
  BleServiceFrame input_frame;
  BleServiceFrame output_frame;
  QuorString* error;  // the last error recorded
  void* context;
  uint32_t sequence_num;  // frames sent
  void* service_handler;  // the radio's token for the service, once registered
  uint16_t handle;           // start attribute handle, once registered (0 before)
};

// Timeouts in milliseconds.
constexpr uint32_t BleServiceFrameLockMs = 500;
constexpr uint32_t BleServiceEnqueueMs = 100;
constexpr uint32_t BleServiceLockMs = 5000;
constexpr uint32_t BleCharacteristicLockMs = 250;
constexpr uint32_t BleServiceSendMs = 1000;

// ---- operations ----

BleServiceObject* ble_service_alloc(const BleServiceDescriptor* descriptor, QuorMessageQueue* message_queue,
                                    BleHostLink host, const BleGattRadio* radio);
void ble_service_free(BleServiceObject* service);

// Host link receive thread: copies a service frame (header and data, `size`
// bytes in all, already checked against its header) and queues the service.
// False when it was dropped (logged).
bool ble_service_process_mailbox(BleServiceObject* service, const uint8_t* frame, size_t size);
// BLE service thread: handles the pending frame, or a Run pass when none.
bool ble_service_process(BleServiceObject* service);
// Asks for a Run pass (after a phone's write).
bool ble_service_enqueue_run(BleServiceObject* service);
bool ble_service_is_ready(const BleServiceObject* service);
void ble_service_deinit(BleServiceObject* service);
bool ble_service_lock(BleServiceObject* service);
void ble_service_unlock(BleServiceObject* service);
// Records the error text and clears `ready`.
void ble_service_set_error(BleServiceObject* service, const char* format, ...) __attribute__((format(printf, 2, 3)));
const char* ble_service_get_error(const BleServiceObject* service);

enum BleWriteOutcome : uint8_t {
  BleWriteOutcomeCompleted = 0,  // a client configuration: answer the phone now
  BleWriteOutcomePending = 1,    // on its way to the host: answer once it acknowledged
  BleWriteOutcomeRejected = 2,   // not acted on (logged)
};
// A phone's write (worker thread): `index` the characteristic, `handle` its
// value or client configuration.
BleWriteOutcome ble_service_write_char_data_or_cccd_by_handle(BleServiceObject* service, uint16_t index,
                                                              uint16_t handle, const uint8_t* data, size_t size);

// ---- characteristic accessors (callers hold the service's lock where values are read) ----

const uint8_t* ble_characteristic_get_data(const BleCharacteristicObject* characteristic);
uint8_t ble_characteristic_get_data_size(const BleCharacteristicObject* characteristic);
uint16_t ble_characteristic_get_handle(const BleCharacteristicObject* characteristic);
void ble_characteristic_set_handle(BleCharacteristicObject* characteristic, uint16_t handle);
void ble_characteristic_set_cccd_handle(BleCharacteristicObject* characteristic, uint16_t handle);
bool ble_characteristic_is_cccd_handle(const BleCharacteristicObject* characteristic, uint16_t handle);
uint8_t ble_characteristic_get_cccd_value(const BleCharacteristicObject* characteristic);
void ble_characteristic_set_cccd_value(BleCharacteristicObject* characteristic, uint8_t value);
const BleCharacteristicDescriptor* ble_characteristic_get_config(const BleCharacteristicObject* characteristic);

// ---- the characteristic state machine, on its own (for the service and its tests) ----

// Applies one data pack item from the host. False when it is refused (wrong
// state, lock not free, value too large: logged).
bool ble_characteristic_decode(BleCharacteristicObject* characteristic, const BleCharacteristicData& item,
                               const uint8_t* value);
// Whether the characteristic's state can be written into a pack now.
bool ble_characteristic_encodable(const BleCharacteristicObject* characteristic);
// Writes the item (9 bytes and, for a Request, the value) at `out` and
// moves the state on; returns the bytes written, 0 when the state cannot
// be encoded ("Wrong encode state").
size_t ble_characteristic_encode(BleCharacteristicObject* characteristic, uint8_t* out);
// The bytes ble_characteristic_encode would write.
size_t ble_characteristic_encoded_size(const BleCharacteristicObject* characteristic);

// Checks a data pack against the service's characteristics without acting
// on it: the count, every item within `size`, every index below the count,
// no bytes left over. False when malformed (logged).
bool ble_service_pack_valid(const BleServiceObject* service, const uint8_t* pack, size_t size);
