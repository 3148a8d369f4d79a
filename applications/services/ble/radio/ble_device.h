// The peripheral as the radio sees it: one local device that advertises,
// accepts one connection at a time, negotiates PHY and data length, and
// holds the GATT database built from the service objects. Pairing and the
// stored bond are ble_security.h's; this object chooses how to advertise by
// them.
//
// Threads: radio events are handled on the BLE worker's thread (start,
// stop, connection open and close, MTU, parameter update, reads, writes,
// pairing); host-driven operations run on the BLE service thread
// (registering a service, the name, sending a value, completing a write,
// forgetting the bond). `link_lock` guards the connection's objects
// between the two.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ble_advertise.h"
#include "ble_gatt.h"
#include "ble_security.h"
#include "ble_transport.h"

struct QuorEventLoop;
struct QuorEventLoopTimer;
struct QuorMutex;

enum BleDeviceState : uint8_t {
  BleDeviceStateIdle = 0,
  BleDeviceStateAdvertising = 1,
  BleDeviceStateConnected = 2,
  BleDeviceStateError = 3,
};

enum BleDeviceRole : uint8_t {
  BleDeviceRoleRemote = 1,   // this device
  BleDeviceRoleCentral = 2,  // a phone
};

// LE feature bits (bit n in byte n / 8).
enum BleDeviceFeatures : uint8_t {
  BleDeviceFeaturesLEEncryption = 0,
  BleDeviceFeaturesLEDataPacketLengthExtension = 5,
  BleDeviceFeaturesLE2MPhy = 8,
  BleDeviceFeaturesLEPowerClass1 = 15,
};

struct BleDeviceBase {
  uint8_t role;  // BleDeviceRole
  uint8_t addr_type;
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];  // least significant first
  uint8_t resolvable_addr[RSI_DEV_ADDR_LEN];
  uint8_t features[8];
};

struct BleConnectionTimings {
  uint16_t interval;
  uint16_t latency;
  uint16_t timeout;
};

struct BleConnectionDataLength {
  uint16_t MaxTxOctets;
  uint16_t MaxTxTime;
  uint16_t MaxRxOctets;
  uint16_t MaxRxTime;
};

// BleConnectionContext::current_status / expected_status bits.
enum BleConnectionUpdateStatus : uint8_t {
  BleConnectionUpdatePhy2mDone = 1,
  BleConnectionUpdateLengthDone = 2,
  BleConnectionUpdateDleDone = 4,
};

enum BleConnectionCommand : uint8_t {
  BleConnectionCommandUpdatePhy = 0,
  BleConnectionCommandUpdateDataLength = 1,
  BleConnectionCommandEnableNwpDLE = 2,
};

constexpr uint32_t BleConnectionUpdateStepMs = 500;
constexpr uint8_t BleConnectionUpdateMaxRetries = 10;
constexpr uint16_t BleDataLengthOctets = 251;
constexpr uint16_t BleDataLengthTimeUs = 17040;
constexpr uint8_t BleNotifyBufferMode = 1;
constexpr uint8_t BleNotifyBufferCount = 10;

typedef void (*BleConnectionDoneCallback)(void* context);

struct BleConnectionContext {
  BleConnectionTimings timings;
  BleConnectionDataLength data_length_params;
  uint8_t TxPhy;  // RSI_BLE_PHY_* value
  uint8_t RxPhy;
  BleDeviceBase peer;
  uint8_t current_status;   // BleConnectionUpdateStatus bits reached
  uint8_t expected_status;  // the bits this phone can reach
  uint8_t next_update_command;  // BleConnectionCommand
  uint8_t update_param_retry_count;
  QuorEventLoopTimer* update_param_timer;  // null until the update starts
  BleConnectionDoneCallback done_cb;
  void* done_ctx;
};

struct BleServiceRegistryEntry {
  uint16_t handle;
  BleServiceObject* service;
  uint16_t char_index;
};

// Every characteristic value handle and client configuration handle.
constexpr size_t BleServiceRegistryCapacity = 48;
struct BleServiceRegistry {
  BleServiceRegistryEntry entries[BleServiceRegistryCapacity];
  size_t count;
};

constexpr uint16_t BleDefaultMtu = 240;
constexpr uint8_t BleAttHeaderSize = 3;

struct BleDevice {
  BleDeviceBase base;
  volatile uint8_t state;  // BleDeviceState
  uint16_t mtu_size;
  uint16_t max_payload_size;  // mtu_size - 3
  BleConnectionContext* connection;  // only while connected
  BleDeviceBase peer;
  BleServiceRegistry registry;
  BleSecurityData security_data;
  BleAdvertiseContext advertise;
  BleTransmitter* transmitter;
  BleReceiverContext* receiver;  // only while connected
  QuorMutex* link_lock;
};

BleDevice* ble_device_alloc(BleTransmitter* transmitter);
// From Idle: starts advertising; true when advertising.
bool ble_device_start(BleDevice* device);
// Disconnects, stops advertising, Idle.
bool ble_device_stop(BleDevice* device);
bool ble_device_start_advertise(BleDevice* device);
bool ble_device_stop_advertise(BleDevice* device);
void ble_device_set_name(BleDevice* device, const char* name);
bool ble_device_register_service(BleDevice* device, BleServiceObject* service);
bool ble_device_connection_open(BleDevice* device, uint8_t address_type, const uint8_t* peer_address);
void ble_device_connection_close(BleDevice* device);
// Starts the PHY / data length / buffer negotiation on `loop`; `done` is
// called once it finished (or gave up).
void ble_device_connection_update(BleDevice* device, QuorEventLoop* loop, BleConnectionDoneCallback done,
                                  void* context);
bool ble_device_disconnect(BleDevice* device);
void ble_device_set_mtu(BleDevice* device, uint16_t mtu);
BleConnectionContext* ble_device_get_connection_context(BleDevice* device);
bool ble_device_send_data(BleDevice* device, uint16_t handle, size_t size, const uint8_t* data, uint8_t cccd_value);
bool ble_device_process_write_request(BleDevice* device, uint16_t handle, uint16_t size, const uint8_t* data);
void ble_device_process_read_request(BleDevice* device, const uint8_t* address, uint8_t read_type, uint16_t handle,
                                     uint16_t offset);
void ble_device_receive_confirm(BleDevice* device, uint16_t handle, uint8_t cccd_value);
// Radio events of the negotiation.
void ble_device_phy_updated(BleDevice* device, uint8_t tx_phy, uint8_t rx_phy);
void ble_device_data_length_changed(BleDevice* device, const BleConnectionDataLength& lengths);

// ---- the bond (ble_security.h) as the device uses it ----

bool ble_device_is_paired(BleDevice* device);
// Stops advertising if it was, forgets the bond, advertises again (open).
bool ble_device_forget_paired(BleDevice* device);
bool ble_device_response_pairing_capabilities(BleDevice* device, const uint8_t* peer_address);
bool ble_device_request_pairing(BleDevice* device, const uint8_t* peer_address);
// Answers the phone's key request: the stored key with a bond, a negative reply without.
bool ble_device_send_encryption_response(BleDevice* device, const uint8_t* peer_address);
void ble_device_handle_encryption_start(BleDevice* device, const rsi_bt_event_encryption_enabled_t* record);
BleSecurityData* ble_device_get_security_data(BleDevice* device);

// The radio's 128-bit UUID fields for a UUID in text order.
uuid_t ble_device_uuid(const BleUuid& uuid, uint8_t size);
