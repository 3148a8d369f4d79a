// The BLE events from the NWP to the callbacks registered with the
// rsi_ble_*_register_callbacks calls (rsi_ble_apis.h), on the SDK's event
// thread. An event whose payload is not exactly its status word and record
// is logged and dropped: the callbacks only ever see whole records.
#include <string.h>

#include "chip/nwp_commands.h"
#include "quor/core/log.h"
#include "rsi_ble_apis.h"
#include "sl_nwp_host.h"

namespace {

constexpr const char* kTag = "SlBle";

// One slot per callback that on_event can deliver. A null slot means the event is parsed and then
// dropped without a call. As a namespace-scope object it starts zeroed, so every slot begins null.
struct Callbacks {
  rsi_ble_on_connect_t connect;
  rsi_ble_on_enhance_connect_t enhance_connect;
  rsi_ble_on_disconnect_t disconnect;
  rsi_ble_on_phy_update_complete_t phy_update;
  rsi_ble_on_data_length_update_t data_length;
  rsi_ble_on_conn_update_complete_t conn_update;
  rsi_ble_on_remote_features_t remote_features;
  rsi_ble_on_le_more_data_req_t more_data;
  rsi_ble_on_gatt_write_event_t write;
  rsi_ble_on_read_req_event_t read;
  rsi_ble_on_mtu_event_t mtu;
  rsi_ble_on_event_indication_confirmation_t indication_confirm;
  rsi_bt_on_smp_response_t pairing_request;
  rsi_bt_on_smp_failed_t smp_failed;
  rsi_bt_on_encrypt_started_t encrypt_started;
  rsi_bt_on_le_ltk_req_event_t ltk_request;
  rsi_bt_on_le_security_keys_t security_keys;
};
// Written by the register calls, read by the event thread: each slot is one
// pointer-sized word.
Callbacks callbacks;

// The event's status word and its record, copied out of the receive buffer
// (which need not be aligned for the record).
template <typename Record>
bool take(uint16_t id, const uint8_t* data, uint16_t length, uint16_t& status, Record& record) {
  // A 10-byte record needs exactly 12 bytes: 11 or 13 are refused, so a truncated or padded event
  // never reaches a callback.
  if (length != 2 + sizeof(Record)) {
    QUOR_LOG_E(kTag, "BLE event 0x%04X of %u bytes (not %u) from the NWP: dropped", unsigned{id}, unsigned{length},
               unsigned(2 + sizeof(Record)));
    return false;
  }
  // The status word comes first, and the record starts at offset 2.
  memcpy(&status, data, 2);
  memcpy(&record, data + 2, sizeof(Record));
  return true;
}

// Runs `call(status, record)` when the event is whole.
template <typename Record, typename Call>
void deliver(uint16_t id, const uint8_t* data, uint16_t length, Call call) {
  uint16_t status = 0;
  // Left uninitialised: it is read only after take has filled it.
  Record record;
  if (take(id, data, length, status, record)) call(status, record);
}

void on_event(uint16_t id, const uint8_t* data, uint16_t length, void*) {
  // The slots are copied once per event, so a register call running meanwhile cannot change the
  // callbacks halfway through one event.
  const Callbacks c = callbacks;
  switch (id) {
    case NwpEventBleConnected:
      // The enhanced callback is preferred, and the plain one gets the same record only when no
      // enhanced one is set. At most one of them runs.
      deliver<rsi_ble_event_enhance_conn_status_t>(id, data, length, [&](uint16_t, auto& r) {
        if (c.enhance_connect != nullptr) {
          c.enhance_connect(&r);
        } else if (c.connect != nullptr) {
          c.connect(&r);
        }
      });
      break;
    case NwpEventBleDisconnected:
      // The status word reaches only the disconnect, connection-update, indication-confirm,
      // encryption and SMP-failure callbacks. Every other case drops it.
      deliver<rsi_ble_event_disconnect_t>(id, data, length, [&](uint16_t s, auto& r) {
        if (c.disconnect != nullptr) c.disconnect(&r, s);
      });
      break;
    case NwpEventBlePhyUpdate:
      deliver<rsi_ble_event_phy_update_t>(id, data, length, [&](uint16_t, auto& r) {
        if (c.phy_update != nullptr) c.phy_update(&r);
      });
      break;
    case NwpEventBleConnUpdate:
      deliver<rsi_ble_event_conn_update_t>(id, data, length, [&](uint16_t s, auto& r) {
        if (c.conn_update != nullptr) c.conn_update(&r, s);
      });
      break;
    case NwpEventBleDataLength:
      deliver<rsi_ble_event_data_length_update_t>(id, data, length, [&](uint16_t, auto& r) {
        if (c.data_length != nullptr) c.data_length(&r);
      });
      break;
    case NwpEventBleRemoteFeatures:
      deliver<rsi_ble_event_remote_features_t>(id, data, length, [&](uint16_t, auto& r) {
        if (c.remote_features != nullptr) c.remote_features(&r);
      });
      break;
    case NwpEventBleReadRequest:
      deliver<rsi_ble_read_req_t>(id, data, length, [&](uint16_t, auto& r) {
        // The read and write callbacks get the event id as their first argument.
        if (c.read != nullptr) c.read(id, &r);
      });
      break;
    case NwpEventBleWrite:
      deliver<rsi_ble_event_write_t>(id, data, length, [&](uint16_t, auto& r) {
        if (c.write != nullptr) c.write(id, &r);
      });
      break;
    case NwpEventBleMtu:
      deliver<rsi_ble_event_mtu_t>(id, data, length, [&](uint16_t, auto& r) {
        if (c.mtu != nullptr) c.mtu(&r);
      });
      break;
    case NwpEventBleIndicationConfirm:
      deliver<rsi_ble_set_att_resp_t>(id, data, length, [&](uint16_t s, auto& r) {
        if (c.indication_confirm != nullptr) c.indication_confirm(s, &r);
      });
      break;
    case NwpEventBleMoreData:
      deliver<rsi_ble_event_le_dev_buf_ind_t>(id, data, length, [&](uint16_t, auto& r) {
        if (c.more_data != nullptr) c.more_data(&r);
      });
      break;
    case NwpEventBlePairingRequest:
      deliver<rsi_bt_event_smp_resp_t>(id, data, length, [&](uint16_t, auto& r) {
        if (c.pairing_request != nullptr) c.pairing_request(&r);
      });
      break;
    case NwpEventBleEncryptionEnabled:
      deliver<rsi_bt_event_encryption_enabled_t>(id, data, length, [&](uint16_t s, auto& r) {
        if (c.encrypt_started != nullptr) c.encrypt_started(s, &r);
        // The record is zeroed as soon as the callback returns. A callback must copy out any key
        // it needs, since its pointer is valid only during the call.
        memset(&r, 0, sizeof r);  // key material
      });
      break;
    case NwpEventBleLtkRequest:
      deliver<rsi_bt_event_le_ltk_request_t>(id, data, length, [&](uint16_t, auto& r) {
        if (c.ltk_request != nullptr) c.ltk_request(&r);
      });
      break;
    case NwpEventBleSecurityKeys:
      deliver<rsi_bt_event_le_security_keys_t>(id, data, length, [&](uint16_t, auto& r) {
        if (c.security_keys != nullptr) c.security_keys(&r);
        memset(&r, 0, sizeof r);  // key material
      });
      break;
    case NwpEventBleSmpFailed:
      deliver<rsi_bt_event_smp_failed_t>(id, data, length, [&](uint16_t s, auto& r) {
        if (c.smp_failed != nullptr) c.smp_failed(s, &r);
      });
      break;
    // Ids routed here by claim_events but without a case of their own end up here.
    default:
      QUOR_LOG_W(kTag, "BLE event 0x%04X unknown to this SDK: dropped", unsigned{id});
      break;
  }
}

// Every BLE event goes to on_event once any group registered.
void claim_events() {
  // Installs the one handler for every id from the connected event to the SMP-failure event
  // inclusive, so those ids must be consecutive. Each register call reinstalls the same handler.
  for (uint16_t id = NwpEventBleConnected; id <= NwpEventBleSmpFailed; ++id) {
    sl_nwp_set_event_callback(id, on_event, nullptr);
  }
}

}  // namespace

extern "C" {

// Only six parameters are stored. The unnamed ones are accepted and ignored, so their events never
// reach a callback. Each register call overwrites only its own group's slots, so other groups keep
// what they set.
int32_t rsi_ble_gap_register_callbacks(rsi_ble_on_adv_report_event_t, rsi_ble_on_connect_t ble_on_connect,
                                       rsi_ble_on_disconnect_t ble_on_disconnect,
                                       rsi_ble_on_le_ping_payload_timeout_t,
                                       rsi_ble_on_phy_update_complete_t ble_on_phy_update_complete,
                                       rsi_ble_on_data_length_update_t rsi_ble_on_data_length_update_event,
                                       rsi_ble_on_enhance_connect_t ble_on_enhance_conn_status,
                                       rsi_ble_on_directed_adv_report_event_t,
                                       rsi_ble_on_conn_update_complete_t ble_on_conn_update_complete,
                                       rsi_ble_on_remote_conn_params_request_t) {
  callbacks.connect = ble_on_connect;
  callbacks.disconnect = ble_on_disconnect;
  callbacks.phy_update = ble_on_phy_update_complete;
  callbacks.data_length = rsi_ble_on_data_length_update_event;
  callbacks.enhance_connect = ble_on_enhance_conn_status;
  callbacks.conn_update = ble_on_conn_update_complete;
  claim_events();
  return 0;
}

int32_t rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t ble_on_remote_features_event,
                                                rsi_ble_on_le_more_data_req_t ble_on_le_more_data_req_event) {
  // A null argument clears its slot, and that event is then dropped silently.
  callbacks.remote_features = ble_on_remote_features_event;
  callbacks.more_data = ble_on_le_more_data_req_event;
  claim_events();
  return 0;
}

int32_t rsi_ble_gatt_register_callbacks(rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_client_event_t,
                                        rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_client_event_t,
                                        rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_client_event_t,
                                        rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_write_event_t ble_on_gatt_event,
                                        rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_client_event_t,
                                        rsi_ble_on_read_req_event_t ble_on_read_req_event,
                                        rsi_ble_on_mtu_event_t ble_on_mtu_event, rsi_ble_on_gatt_client_event_t,
                                        rsi_ble_on_gatt_client_event_t,
                                        rsi_ble_on_event_indication_confirmation_t ble_on_indication_confirmation) {
  // Only four of the fifteen parameters are kept: the client-side ones are ignored.
  callbacks.write = ble_on_gatt_event;
  callbacks.read = ble_on_read_req_event;
  callbacks.mtu = ble_on_mtu_event;
  callbacks.indication_confirm = ble_on_indication_confirmation;
  claim_events();
  return 0;
}

int32_t rsi_ble_smp_register_callbacks(rsi_bt_on_smp_request_t, rsi_bt_on_smp_response_t bt_on_smp_response_event,
                                       rsi_bt_on_smp_passkey_t, rsi_bt_on_smp_failed_t bt_on_smp_failed_event,
                                       rsi_bt_on_encrypt_started_t bt_on_encrypt_started_event,
                                       rsi_bt_on_smp_passkey_display_t, rsi_bt_on_sc_passkey_t,
                                       rsi_bt_on_le_ltk_req_event_t bt_on_le_ltk_req_event,
                                       rsi_bt_on_le_security_keys_t bt_on_le_security_keys_event,
                                       rsi_bt_on_smp_response_t, rsi_bt_on_sc_method_t) {
  // The SMP-response callback is the one that receives pairing-request events.
  callbacks.pairing_request = bt_on_smp_response_event;
  callbacks.smp_failed = bt_on_smp_failed_event;
  callbacks.encrypt_started = bt_on_encrypt_started_event;
  callbacks.ltk_request = bt_on_le_ltk_req_event;
  callbacks.security_keys = bt_on_le_security_keys_event;
  claim_events();
  return 0;
}

}  // extern "C"
