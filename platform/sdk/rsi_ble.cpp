// The SDK's Bluetooth LE calls (rsi_ble_apis.h). Until the NWP serves
// them, each call answers SL_STATUS_NOT_SUPPORTED.
#include "rsi_ble_apis.h"

#include "sl_status.h"

namespace {
constexpr int32_t kNotSupported = static_cast<int32_t>(SL_STATUS_NOT_SUPPORTED);
}

extern "C" {

int32_t rsi_ble_set_advertise_data(const uint8_t*, uint16_t) { return kNotSupported; }
int32_t rsi_ble_start_advertising_with_values(const rsi_ble_req_adv_t*) { return kNotSupported; }
int32_t rsi_ble_stop_advertising(void) { return kNotSupported; }
int32_t rsi_ble_set_random_address_with_value(const uint8_t*) { return kNotSupported; }
int32_t rsi_ble_clear_acceptlist(void) { return kNotSupported; }
int32_t rsi_ble_addto_acceptlist(const uint8_t*, uint8_t) { return kNotSupported; }
int32_t rsi_ble_disconnect(const uint8_t*) { return kNotSupported; }
int32_t rsi_ble_setphy(const uint8_t*, uint8_t, uint8_t, uint16_t) { return kNotSupported; }
int32_t rsi_ble_set_data_len(const uint8_t*, uint16_t, uint16_t) { return kNotSupported; }
int32_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t*, uint8_t, uint8_t) { return kNotSupported; }
int32_t rsi_ble_add_service(uuid_t, rsi_ble_resp_add_serv_t*) { return kNotSupported; }
int32_t rsi_ble_add_attribute(const rsi_ble_req_add_att_t*) { return kNotSupported; }
int32_t rsi_ble_gatt_read_response(const uint8_t*, uint8_t, uint16_t, uint16_t, uint16_t, const uint8_t*) {
  return kNotSupported;
}
int32_t rsi_ble_gatt_write_response(const uint8_t*, uint8_t) { return kNotSupported; }
int32_t rsi_ble_notify_value(const uint8_t*, uint16_t, uint16_t, const uint8_t*) { return kNotSupported; }
int32_t rsi_ble_indicate_value(const uint8_t*, uint16_t, uint16_t, const uint8_t*) { return kNotSupported; }
int32_t rsi_ble_indicate_confirm(const uint8_t*) { return kNotSupported; }
int32_t rsi_ble_smp_pair_response(const uint8_t*, uint8_t, uint8_t) { return kNotSupported; }
int32_t rsi_ble_smp_pair_request(const uint8_t*, uint8_t, uint8_t) { return kNotSupported; }
int32_t rsi_ble_ltk_req_reply(const uint8_t*, uint8_t, const uint8_t*) { return kNotSupported; }
int32_t rsi_ble_set_local_irk_value(const uint8_t*) { return kNotSupported; }
int32_t rsi_ble_get_resolving_list_size(uint8_t*) { return kNotSupported; }
int32_t rsi_ble_resolvlist(uint8_t, uint8_t, const uint8_t*, const uint8_t*, const uint8_t*) { return kNotSupported; }
int32_t rsi_ble_set_addr_resolution_enable(uint8_t, uint16_t) { return kNotSupported; }
int32_t rsi_ble_set_privacy_mode(uint8_t, const uint8_t*, uint8_t) { return kNotSupported; }

int32_t rsi_ble_gap_register_callbacks(rsi_ble_on_adv_report_event_t, rsi_ble_on_connect_t, rsi_ble_on_disconnect_t,
                                       rsi_ble_on_le_ping_payload_timeout_t, rsi_ble_on_phy_update_complete_t,
                                       rsi_ble_on_data_length_update_t, rsi_ble_on_enhance_connect_t,
                                       rsi_ble_on_directed_adv_report_event_t, rsi_ble_on_conn_update_complete_t,
                                       rsi_ble_on_remote_conn_params_request_t) {
  return kNotSupported;
}
int32_t rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t, rsi_ble_on_le_more_data_req_t) {
  return kNotSupported;
}
int32_t rsi_ble_gatt_register_callbacks(rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_client_event_t,
                                        rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_client_event_t,
                                        rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_client_event_t,
                                        rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_write_event_t,
                                        rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_client_event_t,
                                        rsi_ble_on_read_req_event_t, rsi_ble_on_mtu_event_t,
                                        rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_client_event_t,
                                        rsi_ble_on_event_indication_confirmation_t) {
  return kNotSupported;
}
int32_t rsi_ble_smp_register_callbacks(rsi_bt_on_smp_request_t, rsi_bt_on_smp_response_t, rsi_bt_on_smp_passkey_t,
                                       rsi_bt_on_smp_failed_t, rsi_bt_on_encrypt_started_t,
                                       rsi_bt_on_smp_passkey_display_t, rsi_bt_on_sc_passkey_t,
                                       rsi_bt_on_le_ltk_req_event_t, rsi_bt_on_le_security_keys_t,
                                       rsi_bt_on_smp_response_t, rsi_bt_on_sc_method_t) {
  return kNotSupported;
}

}  // extern "C"
