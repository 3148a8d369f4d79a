/*
 * Drives the radio's BLE peripheral: it builds the GATT database from service objects, advertises,
 * tracks the single connection, negotiates link parameters and answers GATT and pairing requests.
 * Each value and client configuration handle the radio assigns is recorded in the device's
 * registry, which maps a handle back to its service and characteristic index when a read or write
 * arrives. The state moves Idle to Advertising in advertise_start, to Connected in
 * ble_device_connection_open, and back to Idle through release_link, which then leads back into
 * advertising. A connection's parameter negotiation is a three-step cycle on an event loop timer,
 * advanced by connection_update_step and completed by the PHY and data length radio events. The
 * connection, receiver, peer and state are changed under link_lock, so host-thread senders see
 * them together.
 */
#include "ble_device.h"

#include <stdlib.h>
#include <string.h>

#include "ble.h"
#include "quor/core/check.h"
#include "quor/core/event_loop_timer.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"
#include "quor/core/mutex.h"

namespace {

constexpr const char* kTag = "BleDevice";
constexpr const char* kRegistryTag = "BleRegistry";
constexpr const char* kConnectionTag = "BleConnection";
constexpr const char* kSecurityTag = "BleSecurity";

constexpr uint16_t kAdvertiseIntervalMin = 256;  // 0.625 ms units: 160 ms
constexpr uint16_t kAdvertiseIntervalMax = 512;  // 320 ms
// Bits 0 to 2 of the channel map, one for each primary advertising channel.
constexpr uint8_t kAdvertiseAllChannels = 7;
constexpr uint8_t kOwnAddressPublic = 0;
// HCI own address types: 0 is the public address, 3 a resolvable private address taken from the
// resolving list.
constexpr uint8_t kOwnAddressResolvable = 3;
constexpr uint8_t kAttConfigFirmwareAnswers = 0x11;
constexpr uint8_t kPairingIoCapability = RSI_BLE_IO_NO_INPUT_NO_OUTPUT;
constexpr uint8_t kPairingMitm = 1;

// Bit feature % 8 of byte feature / 8: LE2MPhy (8) is byte 1 bit 0, DataPacketLengthExtension (5)
// is byte 0 bit 5.
bool has_feature(const BleDeviceBase& base, BleDeviceFeatures feature) {
  return (base.features[feature / 8] >> (feature % 8)) & 1;
}

// Waits without limit; the acquire and release results go to quor_check rather than back to the
// caller.
void lock(BleDevice* device) { quor_check(quor_mutex_acquire(device->link_lock, QuorWaitForever) == QuorStatusOk); }
void unlock(BleDevice* device) { quor_check(quor_mutex_release(device->link_lock) == QuorStatusOk); }

// Linear search of the registered handles; returns the first match, or null for a handle never
// registered.
const BleServiceRegistryEntry* registry_find(const BleDevice* device, uint16_t handle) {
  for (size_t i = 0; i < device->registry.count; i++) {
    if (device->registry.entries[i].handle == handle) return &device->registry.entries[i];
  }
  return nullptr;
}

// A full registry drops the handle after logging, so later reads of it get no answer and writes to
// it return false.
void registry_add(BleDevice* device, uint16_t handle, BleServiceObject* service, uint16_t char_index) {
  BleServiceRegistry& registry = device->registry;
  if (registry.count == BleServiceRegistryCapacity) {
    QUOR_LOG_E(kRegistryTag, "No room for handle %04X", static_cast<unsigned>(handle));
    return;
  }
  registry.entries[registry.count++] = {handle, service, char_index};
}

// ---- GATT database ----

uuid_t uuid16(uint16_t value) {
  // Zero-initialised so the unused bytes of the 128-bit member stay 0.
  uuid_t uuid{};
  uuid.size = 2;
  uuid.val.val16 = value;
  return uuid;
}

// The UUID as a characteristic declaration carries it: 2 bytes, or the
// 16 bytes of the radio's fields in memory order.
size_t put_uuid(const uuid_t& uuid, uint8_t* out) {
  // Any size other than 2 is written as a 128-bit UUID.
  if (uuid.size == 2) {
    memcpy(out, &uuid.val.val16, 2);
    return 2;
  }
  memcpy(out, &uuid.val.val128, 16);
  return 16;
}

// The value is cut to RSI_BLE_MAX_ATT_VALUE_LEN; with null data the attribute keeps that length
// but its bytes stay zero from the initialiser. A non-zero radio status is logged and gives false.
bool add_attribute(void* service_handler, uint16_t handle, const uuid_t& uuid, uint8_t property, uint8_t config,
                   const uint8_t* data, size_t size) {
  rsi_ble_req_add_att_t attribute{};
  attribute.serv_handler = service_handler;
  attribute.handle = handle;
  attribute.att_uuid = uuid;
  attribute.property = property;
  attribute.config_bitmap = config;
  attribute.data_len = static_cast<uint16_t>(size < RSI_BLE_MAX_ATT_VALUE_LEN ? size : RSI_BLE_MAX_ATT_VALUE_LEN);
  if (data != nullptr) memcpy(attribute.data, data, attribute.data_len);
  const int32_t status = rsi_ble_add_attribute(&attribute);
  if (status != 0) {
    QUOR_LOG_W(kRegistryTag, "Status: %04lX", static_cast<unsigned long>(status));
    return false;
  }
  return true;
}

// ---- advertising ----

bool advertise_start(BleDevice* device) {
  const BleSecurityData& security = device->security_data;
  const bool bonded = ble_security_pairing_present(&security);
  // The accept list is cleared on every start, so after the bond is forgotten no old identity
  // address remains on it.
  rsi_ble_clear_acceptlist();
  if (bonded) rsi_ble_addto_acceptlist(security.irk.Identity_addr, security.irk.Identity_addr_type);
  rsi_ble_req_adv_t parameters{};
  parameters.status = RSI_BLE_START_ADV;
  parameters.adv_type = UNDIR_CONN;
  parameters.adv_int_min = kAdvertiseIntervalMin;
  parameters.adv_int_max = kAdvertiseIntervalMax;
  parameters.adv_channel_map = kAdvertiseAllChannels;
  // With a bond only the bonded phone's identity address may scan or connect, and the device
  // advertises with a resolvable address; without one any phone may.
  if (bonded) {
    parameters.filter_type = ALLOW_SCAN_REQ_WHITE_LIST_CONN_REQ_WHITE_LIST;
    parameters.own_addr_type = kOwnAddressResolvable;
    parameters.direct_addr_type = security.irk.Identity_addr_type;
    memcpy(parameters.direct_addr, security.irk.Identity_addr, RSI_DEV_ADDR_LEN);
  } else {
    parameters.filter_type = ALLOW_SCAN_REQ_ANY_CONN_REQ_ANY;
    parameters.own_addr_type = kOwnAddressPublic;
  }
  BleAdvertiseContext& advertise = device->advertise;
  // The advertising lock covers only the upload, so a name change cannot rewrite the bytes
  // mid-copy; actual_size sends just the used part, 17 bytes plus the name.
  quor_check(quor_mutex_acquire(advertise.lock, QuorWaitForever) == QuorStatusOk);
  // A failed upload is only logged; advertising still starts.
  if (rsi_ble_set_advertise_data(advertise.bytes, static_cast<uint16_t>(advertise.actual_size)) != 0) {
    QUOR_LOG_W(kTag, "Failed to set advertise data");
  }
  quor_check(quor_mutex_release(advertise.lock) == QuorStatusOk);
  const int32_t status = rsi_ble_start_advertising_with_values(&parameters);
  if (status != 0) {
    QUOR_LOG_E(kTag, "Failed to start advertising, error code : 0x%08lx", static_cast<unsigned long>(status));
    // Error blocks ble_device_start, which acts only from Idle.
    device->state = BleDeviceStateError;
    return false;
  }
  QUOR_LOG_I(kTag, "Start advertising...");
  device->state = BleDeviceStateAdvertising;
  return true;
}

// ---- connection parameter update (worker thread) ----

void update_phy(BleConnectionContext* connection) {
  // The next step is set first; a failed request below puts it back to PHY so the next tick
  // retries it. The PHY bit itself is set only by ble_device_phy_updated.
  connection->next_update_command = BleConnectionCommandUpdateDataLength;
  if (!has_feature(connection->peer, BleDeviceFeaturesLE2MPhy)) {
    QUOR_LOG_I(kConnectionTag, "2MPhy not supported, skip");
    return;
  }
  if (connection->current_status & BleConnectionUpdatePhy2mDone) {
    QUOR_LOG_I(kConnectionTag, "2MPhy already, skip");
    return;
  }
  const int32_t status = rsi_ble_setphy(connection->peer.dev_addr, RSI_BLE_PHY_2M, RSI_BLE_PHY_2M, 0);
  if (status != 0) {
    QUOR_LOG_W(kConnectionTag, "Failed to set phy, error code : 0x%08lx", static_cast<unsigned long>(status));
    connection->next_update_command = BleConnectionCommandUpdatePhy;
  }
}

void update_data_length(BleConnectionContext* connection) {
  connection->next_update_command = BleConnectionCommandEnableNwpDLE;
  // A phone without data length extension is skipped silently; its expected_status lacks the
  // length bit.
  if (!has_feature(connection->peer, BleDeviceFeaturesLEDataPacketLengthExtension)) return;
  if (connection->current_status & BleConnectionUpdateLengthDone) {
    QUOR_LOG_I(kConnectionTag, "Length already set, skip");
    return;
  }
  const int32_t status = rsi_ble_set_data_len(connection->peer.dev_addr, BleDataLengthOctets, BleDataLengthTimeUs);
  if (status != 0) {
    QUOR_LOG_W(kConnectionTag, "\n Set data length cmd failed with error code = %lx \n",
               static_cast<unsigned long>(status));
    connection->next_update_command = BleConnectionCommandUpdateDataLength;
  }
}

void enable_nwp_dle(BleConnectionContext* connection) {
  // After this step the cycle returns to PHY, so later ticks check again for PHY and length events
  // that have not yet arrived.
  connection->next_update_command = BleConnectionCommandUpdatePhy;
  if (connection->current_status & BleConnectionUpdateDleDone) {
    QUOR_LOG_I(kConnectionTag, "Dle already set, goto start");
    return;
  }
  const int32_t status =
      rsi_ble_set_wo_resp_notify_buf_info(connection->peer.dev_addr, BleNotifyBufferMode, BleNotifyBufferCount);
  if (status != 0) {
    QUOR_LOG_W(kConnectionTag, "Failed to set the buffer configuration mode, error: 0x%08lx",
               static_cast<unsigned long>(status));
    connection->next_update_command = BleConnectionCommandEnableNwpDLE;
    return;
  }
  QUOR_LOG_I(kConnectionTag, "Buffer configuration done for notify and set_att cmds buf mode = %d , max buff count =%d",
             BleNotifyBufferMode, BleNotifyBufferCount);
  // Unlike the other two steps, this bit is set here on success, since no radio event reports it.
  connection->current_status |= BleConnectionUpdateDleDone;
}

// One negotiation step per call, the first from ble_device_connection_update and the rest from a
// one-shot timer rearmed every 500 ms. Example: a phone with both features expects 7; step 1
// requests 2M, step 2 data length, step 3 sets the buffer bit 4; if the PHY and length events have
// set 1 and 2 by then, current is 7 and done_cb runs.
void connection_update_step(void* context) {
  auto* connection = static_cast<BleConnectionContext*>(context);
  QUOR_LOG_I(kConnectionTag, "%s", "connection_update_callback");
  switch (connection->next_update_command) {
    case BleConnectionCommandUpdatePhy:
      update_phy(connection);
      break;
    case BleConnectionCommandUpdateDataLength:
      update_data_length(connection);
      break;
    default:
      enable_nwp_dle(connection);
      break;
  }
  if (connection->current_status == connection->expected_status) {
    connection->done_cb(connection->done_ctx);
    return;
  }
  // Every step that ends incomplete counts, so after the tenth done_cb is called anyway and no
  // timer is armed again.
  connection->update_param_retry_count++;
  if (connection->update_param_retry_count >= BleConnectionUpdateMaxRetries) {
    QUOR_LOG_W(kConnectionTag, "Max retry count exceeded");
    connection->done_cb(connection->done_ctx);
    return;
  }
  quor_event_loop_timer_start(connection->update_param_timer, quor_ms_to_ticks(BleConnectionUpdateStepMs));
}

// The timer is stopped before freeing so no pending step runs on freed memory; the timer is null
// when no negotiation was started.
void free_connection(BleConnectionContext* connection) {
  if (connection == nullptr) return;
  if (connection->update_param_timer != nullptr) {
    quor_event_loop_timer_stop(connection->update_param_timer);
    quor_event_loop_timer_free(connection->update_param_timer);
  }
  free(connection);
}

// Every client configuration back to 0, each under its service's lock.
void reset_client_configurations(BleDevice* device) {
  for (size_t i = 0; i < device->registry.count; i++) {
    const BleServiceRegistryEntry& entry = device->registry.entries[i];
    BleCharacteristicObject* characteristic = &entry.service->chars[entry.char_index];
    // Only registry entries whose handle is the characteristic's client configuration handle are
    // reset; a service whose lock fails keeps its value.
    if (!ble_characteristic_is_cccd_handle(characteristic, entry.handle)) continue;
    if (!ble_service_lock(entry.service)) continue;
    ble_characteristic_set_cccd_value(characteristic, 0);
    ble_service_unlock(entry.service);
  }
}

// The connection's objects go, the device is Idle with the default MTU and
// every client configuration is 0 again.
void release_link(BleDevice* device) {
  // All link fields change under link_lock so ble_device_send_data and ble_device_receive_confirm
  // never see a freed receiver with a Connected state.
  lock(device);
  ble_transmitter_reset(device->transmitter);
  free_connection(device->connection);
  device->connection = nullptr;
  ble_receiver_free(device->receiver);
  device->receiver = nullptr;
  device->state = BleDeviceStateIdle;
  device->mtu_size = BleDefaultMtu;
  device->max_payload_size = BleDefaultMtu - BleAttHeaderSize;
  unlock(device);
  // Done after link_lock is released, taking each service's own lock instead.
  reset_client_configurations(device);
}

}  // namespace

// Converts text order to the radio's fields: data1, data2 and data3 read bytes 0 to 7 as
// big-endian numbers; data4 swaps bytes 8 and 9, swaps 10 and 11, and reverses 12 to 15. Example:
// b[8] = 0x12, b[9] = 0x34 gives data4 starting 0x34, 0x12.
uuid_t ble_device_uuid(const BleUuid& uuid, uint8_t size) {
  if (size == 2) return uuid16(uuid.val16);
  const uint8_t* b = uuid.val128;
  uuid_t out{};
  out.size = 16;
  out.val.val128.data1 = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                         (static_cast<uint32_t>(b[2]) << 8) | b[3];
  out.val.val128.data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
  out.val.val128.data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
  const uint8_t data4[8] = {b[9], b[8], b[11], b[10], b[15], b[14], b[13], b[12]};
  memcpy(out.val.val128.data4, data4, sizeof data4);
  return out;
}

BleDevice* ble_device_alloc(BleTransmitter* transmitter) {
  // calloc leaves connection and receiver null and the registry count 0.
  auto* device = static_cast<BleDevice*>(calloc(1, sizeof(BleDevice)));
  device->state = BleDeviceStateIdle;
  device->base.role = BleDeviceRoleRemote;
  device->mtu_size = BleDefaultMtu;
  device->max_payload_size = BleDefaultMtu - BleAttHeaderSize;
  device->transmitter = transmitter;
  device->link_lock = quor_mutex_alloc(QuorMutexTypeNormal);
  // A missing bond is only logged; the device then advertises open.
  if (!ble_security_init(&device->security_data)) QUOR_LOG_W(kTag, "Device not paired");
  // The local address is read and set back as the random address; either failure leaves the device
  // in Error, so ble_device_start will not advertise, but it is still returned.
  int32_t status = rsi_bt_get_local_device_address(device->base.dev_addr);
  if (status != 0) {
    QUOR_LOG_E(kTag, "Get local device address failed = 0x%08lx", static_cast<unsigned long>(status));
    device->state = BleDeviceStateError;
  } else {
    status = rsi_ble_set_random_address_with_value(device->base.dev_addr);
    if (status != 0) {
      QUOR_LOG_E(kTag, "Failed to set address: %08lX", static_cast<unsigned long>(status));
      device->state = BleDeviceStateError;
    }
  }
  ble_advertise_init(&device->advertise);
  return device;
}

// Acts only from Idle; from any other state it reports whether advertising already runs.
bool ble_device_start(BleDevice* device) {
  if (device->state != BleDeviceStateIdle) {
    QUOR_LOG_W(kTag, "BLE not in Idle state, skip start");
    return device->state == BleDeviceStateAdvertising;
  }
  // The result is ignored; the state set by advertise_start decides the answer.
  advertise_start(device);
  return device->state == BleDeviceStateAdvertising;
}

// No state check: this restarts advertising from any state.
bool ble_device_start_advertise(BleDevice* device) { return advertise_start(device); }

bool ble_device_stop_advertise(BleDevice* device) {
  switch (device->state) {
    case BleDeviceStateAdvertising: {
      const int32_t status = rsi_ble_stop_advertising();
      if (status != 0) {
        QUOR_LOG_E(kTag, "Failed to stop advertising, error code : 0x%08lx", static_cast<unsigned long>(status));
        return false;
      }
      return true;
    }
    // Connected counts as success without a radio call; Idle and Error give false.
    case BleDeviceStateConnected:
      QUOR_LOG_I(kTag, "Skip stop advertising, device is connected");
      return true;
    default:
      return false;
  }
}

// Only Connected sends a disconnect; the state is not changed here. Idle and Advertising have
// nothing to disconnect and report success, Error reports failure.
bool ble_device_disconnect(BleDevice* device) {
  switch (device->state) {
    case BleDeviceStateConnected: {
      const int32_t status = rsi_ble_disconnect(device->peer.dev_addr);
      if (status != 0) {
        QUOR_LOG_E(kTag, "Failed to disconnect, error code : 0x%08lx", static_cast<unsigned long>(status));
        return false;
      }
      return true;
    }
    case BleDeviceStateError:
      return false;
    default:
      return true;
  }
}

// Error fails at the disconnect, and a failed advertising stop keeps the state Advertising; only
// success reaches Idle.
bool ble_device_stop(BleDevice* device) {
  if (!ble_device_disconnect(device)) return false;
  if (device->state == BleDeviceStateConnected) {
    // The disconnection event will not be handled any more: close here.
    release_link(device);
  } else if (device->state == BleDeviceStateAdvertising && !ble_device_stop_advertise(device)) {
    return false;
  }
  device->state = BleDeviceStateIdle;
  return true;
}

void ble_device_set_name(BleDevice* device, const char* name) {
  // Advertising is stopped and restarted so the new name is uploaded by advertise_start; the
  // advertising lock is held while the name changes.
  const bool was_advertising = device->state == BleDeviceStateAdvertising;
  if (was_advertising) ble_device_stop_advertise(device);
  quor_check(quor_mutex_acquire(device->advertise.lock, QuorWaitForever) == QuorStatusOk);
  ble_advertise_set_name(&device->advertise, name);
  quor_check(quor_mutex_release(device->advertise.lock) == QuorStatusOk);
  if (was_advertising) advertise_start(device);
}

// Handles follow the service start handle: each characteristic takes a declaration at last + 1,
// its value at last + 2 and, when it notifies or indicates, a client configuration at value + 1.
// Example: start 10 gives declaration 11, value 12, configuration 13, then the next declaration
// 14. Failed attributes are only logged; true once the service exists.
bool ble_device_register_service(BleDevice* device, BleServiceObject* service) {
  const BleServiceDescriptor* config = service->config;
  rsi_ble_resp_add_serv_t response{};
  if (rsi_ble_add_service(ble_device_uuid(config->uuid, config->uuid_size), &response) != 0) return false;
  service->service_handler = response.serv_handler;
  service->handle = response.start_handle;
  uint16_t last = response.start_handle;
  for (uint8_t i = 0; i < config->char_count; i++) {
    BleCharacteristicObject* characteristic = &service->chars[i];
    const BleCharacteristicDescriptor* descriptor = characteristic->descriptor;
    const uuid_t uuid = ble_device_uuid(descriptor->uuid, descriptor->uuid_size);
    const uint16_t value_handle = static_cast<uint16_t>(last + 2);
    // The declaration is properties, value handle in memory order and the UUID, at most 3 + 16
    // bytes.
    uint8_t declaration[3 + 16];
    declaration[0] = descriptor->char_properties;
    memcpy(declaration + 1, &value_handle, 2);
    const size_t declaration_size = 3 + put_uuid(uuid, declaration + 3);
    add_attribute(response.serv_handler, static_cast<uint16_t>(last + 1), uuid16(RSI_BLE_CHAR_SERV_UUID),
                  RSI_BLE_ATT_PROPERTY_READ, 0, declaration, declaration_size);
    add_attribute(response.serv_handler, value_handle, uuid, descriptor->char_properties, kAttConfigFirmwareAnswers,
                  characteristic->data, characteristic->data_size);
    ble_characteristic_set_handle(characteristic, value_handle);
    // Only value and configuration handles enter the registry, not declarations.
    registry_add(device, value_handle, service, i);
    last = value_handle;
    if (descriptor->char_properties & (BleGattPropertyNotify | BleGattPropertyIndicate)) {
      const uint16_t cccd_handle = static_cast<uint16_t>(value_handle + 1);
      // A new client configuration starts at 0, notifications and indications off.
      const uint8_t zero[2] = {};
      add_attribute(response.serv_handler, cccd_handle, uuid16(RSI_BLE_CLIENT_CHAR_UUID),
                    RSI_BLE_ATT_PROPERTY_READ | RSI_BLE_ATT_PROPERTY_WRITE, kAttConfigFirmwareAnswers, zero,
                    sizeof zero);
      ble_characteristic_set_cccd_handle(characteristic, cccd_handle);
      registry_add(device, cccd_handle, service, i);
      last = cccd_handle;
    }
  }
  return true;
}

bool ble_device_connection_open(BleDevice* device, uint8_t address_type, const uint8_t* peer_address) {
  // One connection at a time; a second open fails.
  if (device->state == BleDeviceStateConnected) {
    QUOR_LOG_W(kTag, "Already connected with remote");
    return false;
  }
  // calloc zeroes the update fields, so the timer starts null and no update bits are set.
  auto* connection = static_cast<BleConnectionContext*>(calloc(1, sizeof(BleConnectionContext)));
  connection->peer.role = BleDeviceRoleCentral;
  connection->peer.addr_type = address_type;
  memcpy(connection->peer.dev_addr, peer_address, RSI_DEV_ADDR_LEN);
  lock(device);
  device->connection = connection;
  device->receiver = ble_receiver_alloc(peer_address);
  // The peer is copied so ble_device_send_data can read its address under link_lock without the
  // connection context.
  device->peer = connection->peer;
  device->state = BleDeviceStateConnected;
  unlock(device);
  return true;
}

void ble_device_connection_close(BleDevice* device) {
  if (device->connection == nullptr) {
    QUOR_LOG_W(kTag, "Already disconnected");
    return;
  }
  // release_link leaves the device Idle, which lets ble_device_start advertise again.
  release_link(device);
  ble_device_start(device);
}

void ble_device_connection_update(BleDevice* device, QuorEventLoop* loop, BleConnectionDoneCallback done,
                                  void* context) {
  BleConnectionContext* connection = device->connection;
  // A non-null timer means the negotiation already ran, so it runs at most once per connection.
  if (connection == nullptr || connection->update_param_timer != nullptr) return;
  connection->update_param_timer =
      quor_event_loop_timer_alloc(loop, connection_update_step, QuorEventLoopTimerTypeOnce, connection);
  connection->next_update_command = BleConnectionCommandUpdatePhy;
  // The buffer bit is always expected; the 2M and length bits only when the phone's feature bits
  // have them, giving 4 to 7.
  connection->expected_status = BleConnectionUpdateDleDone;
  if (has_feature(connection->peer, BleDeviceFeaturesLE2MPhy)) connection->expected_status |= BleConnectionUpdatePhy2mDone;
  if (has_feature(connection->peer, BleDeviceFeaturesLEDataPacketLengthExtension)) {
    connection->expected_status |= BleConnectionUpdateLengthDone;
  }
  connection->done_cb = done;
  connection->done_ctx = context;
  // The first step runs at once; later ones come from the timer.
  connection_update_step(connection);
}

void ble_device_phy_updated(BleDevice* device, uint8_t tx_phy, uint8_t rx_phy) {
  BleConnectionContext* connection = device->connection;
  if (connection == nullptr) return;
  connection->TxPhy = tx_phy;
  connection->RxPhy = rx_phy;
  QUOR_LOG_I(kConnectionTag, "PHY set done");
  // The 2M bit follows the latest TX PHY; a report without 2M clears it again, and RX is not
  // checked.
  if (tx_phy & RSI_BLE_PHY_2M) {
    connection->current_status |= BleConnectionUpdatePhy2mDone;
  } else {
    connection->current_status &= static_cast<uint8_t>(~BleConnectionUpdatePhy2mDone);
  }
}

void ble_device_data_length_changed(BleDevice* device, const BleConnectionDataLength& lengths) {
  BleConnectionContext* connection = device->connection;
  if (connection == nullptr) return;
  connection->data_length_params = lengths;
  QUOR_LOG_I(kConnectionTag, "Length set done");
  // Any report sets the bit, whatever lengths were granted.
  connection->current_status |= BleConnectionUpdateLengthDone;
}

void ble_device_set_mtu(BleDevice* device, uint16_t mtu) {
  device->mtu_size = mtu;
  // Example: an MTU of 247 gives a 244-byte payload.
  device->max_payload_size = static_cast<uint16_t>(mtu - BleAttHeaderSize);
  QUOR_LOG_I(kTag, "MTU size: %u, max payload size: %u", static_cast<unsigned>(mtu),
             static_cast<unsigned>(device->max_payload_size));
}

BleConnectionContext* ble_device_get_connection_context(BleDevice* device) { return device->connection; }

// The state, address and chunk size are read under link_lock, then the chunks are sent without it.
// Example: 500 bytes with the default MTU go as 237, 237 and 26. A size of 0 sends nothing and
// returns true when connected.
bool ble_device_send_data(BleDevice* device, uint16_t handle, size_t size, const uint8_t* data, uint8_t cccd_value) {
  lock(device);
  const bool connected = device->state == BleDeviceStateConnected;
  uint8_t address[RSI_DEV_ADDR_LEN];
  memcpy(address, device->peer.dev_addr, sizeof address);
  const size_t chunk_max = device->max_payload_size;
  unlock(device);
  if (!connected) return false;
  for (size_t offset = 0; offset < size; offset += chunk_max) {
    const size_t chunk = size - offset < chunk_max ? size - offset : chunk_max;
    if (!ble_transmitter_send_chunk(device->transmitter, address, handle, static_cast<uint16_t>(chunk), data + offset,
                                    cccd_value)) {
      QUOR_LOG_W(kTag, "[%04X] - Tx terminated!", static_cast<unsigned>(handle));
      return false;
    }
  }
  return true;
}

bool ble_device_process_write_request(BleDevice* device, uint16_t handle, uint16_t size, const uint8_t* data) {
  const BleServiceRegistryEntry* entry = registry_find(device, handle);
  // An unknown handle or no receiver gives false without a write.
  if (entry == nullptr || device->receiver == nullptr) {
    QUOR_LOG_W(kTag, "Not found: %04X", static_cast<unsigned>(handle));
    return false;
  }
  return ble_receiver_process_write_request(device->receiver, entry->service, entry->char_index, handle, size, data);
}

void ble_device_process_read_request(BleDevice* device, const uint8_t* address, uint8_t read_type, uint16_t handle,
                                     uint16_t offset) {
  const BleServiceRegistryEntry* entry = registry_find(device, handle);
  // An unknown handle or a failed service lock sends no response at all.
  if (entry == nullptr) return;
  if (!ble_service_lock(entry->service)) return;
  const BleCharacteristicObject* characteristic = &entry->service->chars[entry->char_index];
  // A configuration read answers 2 bytes: the stored value, then 0.
  uint8_t cccd[2] = {ble_characteristic_get_cccd_value(characteristic), 0};
  const bool is_cccd = ble_characteristic_is_cccd_handle(characteristic, handle);
  const uint8_t* value = is_cccd ? cccd : ble_characteristic_get_data(characteristic);
  const size_t length = is_cccd ? sizeof cccd : ble_characteristic_get_data_size(characteristic);
  size_t answer = 0;
  // Offset equal to the length answers 0 bytes; a larger one also answers empty, after a warning.
  if (offset > length) {
    QUOR_LOG_W(kTag, "Wrong offset");  // answered empty rather than left to the phone's timeout
  } else {
    answer = length - offset;
    // One byte of the MTU is the response opcode. Example: MTU 240, value 300, offset 0 answers
    // 239 bytes; offset 239 answers 61.
    const size_t most = static_cast<size_t>(device->mtu_size - 1);
    if (answer > most) answer = most;
  }
  const int32_t status = rsi_ble_gatt_read_response(address, read_type, handle, offset, static_cast<uint16_t>(answer),
                                                    answer != 0 ? value + offset : value);
  if (status != 0) QUOR_LOG_W(kTag, "Read response failed status: %08lX", static_cast<unsigned long>(status));
  ble_service_unlock(entry->service);
}

void ble_device_receive_confirm(BleDevice* device, uint16_t handle, uint8_t cccd_value) {
  // Held so release_link cannot free the receiver during the confirmation.
  lock(device);
  if (device->state == BleDeviceStateConnected && device->receiver != nullptr) {
    ble_receiver_transfer_confirm(device->receiver, handle, cccd_value);
  }
  unlock(device);
}

// ---- the bond ----

bool ble_device_is_paired(BleDevice* device) { return ble_security_pairing_present(&device->security_data); }

BleSecurityData* ble_device_get_security_data(BleDevice* device) { return &device->security_data; }

bool ble_device_forget_paired(BleDevice* device) {
  const bool was_advertising = device->state == BleDeviceStateAdvertising;
  if (was_advertising) ble_device_stop_advertise(device);
  // Advertising restarts whatever the deletion result, and without a bond advertise_start
  // advertises open with the public address.
  ble_security_rpa_disable();
  const bool removed = ble_security_delete_data(&device->security_data);
  if (was_advertising) advertise_start(device);
  if (removed) QUOR_LOG_I(kSecurityTag, "Security data removed");
  return removed;
}

bool ble_device_response_pairing_capabilities(BleDevice*, const uint8_t* peer_address) {
  const int32_t status = rsi_ble_smp_pair_response(peer_address, kPairingIoCapability, kPairingMitm);
  if (status != 0) {
    QUOR_LOG_W(kSecurityTag, "Failed to send pairing capabilities: %lX", static_cast<unsigned long>(status));
    return false;
  }
  return true;
}

bool ble_device_request_pairing(BleDevice*, const uint8_t* peer_address) {
  QUOR_LOG_I(kSecurityTag, "Request pairing...");
  const int32_t status = rsi_ble_smp_pair_request(peer_address, kPairingIoCapability, kPairingMitm);
  if (status != 0) {
    QUOR_LOG_W(kSecurityTag, "Request pairing failed: %08lX", static_cast<unsigned long>(status));
    return false;
  }
  return true;
}

bool ble_device_send_encryption_response(BleDevice* device, const uint8_t* peer_address) {
  const BleSecurityData& security = device->security_data;
  int32_t status;
  if (ble_security_pairing_present(&security)) {
    // The type is the positive flag ORed with ltk.enabled and with sc_enable shifted into bit 7.
    const uint8_t type = static_cast<uint8_t>(RSI_BLE_LTK_REPLY_POSITIVE | security.ltk.enabled |
                                              (security.ltk.sc_enable << 7));
    status = rsi_ble_ltk_req_reply(peer_address, type, security.ltk.localltk);
  } else {
    QUOR_LOG_I(kSecurityTag, "Not paired device");
    status = rsi_ble_ltk_req_reply(peer_address, 0, nullptr);
  }
  if (status != 0) {
    QUOR_LOG_W(kSecurityTag, "Encryption response failed: %08lX", static_cast<unsigned long>(status));
    return false;
  }
  return true;
}

void ble_device_handle_encryption_start(BleDevice* device, const rsi_bt_event_encryption_enabled_t* record) {
  BleSecurityData* security = &device->security_data;
  // With a bond already present the record is not stored: only the first encryption without a bond
  // is saved.
  if (ble_security_pairing_present(security)) {
    QUOR_LOG_I(kSecurityTag, "Encryption start with previously paired device");
    return;
  }
  ble_security_set_pairing_data(security, record);
  if (ble_security_save_data(security)) {
    QUOR_LOG_I(kSecurityTag, "Security data saved");
  } else {
    QUOR_LOG_W(kSecurityTag, "Failed to save Security");
  }
}
