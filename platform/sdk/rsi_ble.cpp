// The SDK's Bluetooth LE calls (rsi_ble_apis.h): each call encodes its
// command record (chip/nwp_commands.h) and sends it on the BT queue.
#include "rsi_ble_apis.h"

#include <string.h>

#include "chip/nwp_commands.h"
#include "sl_nwp_host.h"
#include "sl_status.h"

namespace {

// Each BLE command waits up to one second for the NWP's answer.
constexpr uint32_t kBleTimeoutMs = 1000;

// A status is passed through as int32_t. null_pointer is the answer to any required pointer that
// is null, and it is given before anything is sent.
int32_t result(sl_status_t status) { return static_cast<int32_t>(status); }
int32_t null_pointer() { return result(SL_STATUS_NULL_POINTER); }

// The NWP answers a BLE refusal of its own as a negative code carried in
// the status word; sl_status_t values stay positive.
int32_t send(uint16_t command, const void* request, uint16_t request_length, const void* data = nullptr,
             uint16_t data_length = 0, void* response = nullptr, uint16_t response_capacity = 0) {
  // The NWP's status comes back unchanged as the call's result. A response, when one is asked for,
  // goes into `response`, bounded by `response_capacity`.
  const sl_status_t status = sl_nwp_queue_command(NwpQueueBt, command, request, request_length, data, data_length,
                                                  response, response_capacity, nullptr, kBleTimeoutMs);
  return static_cast<int32_t>(status);
}

// Builds the shared record for commands that carry a peer address and one byte. The address length
// is the record's, so callers must pass at least that many bytes.
NwpBlePeerByte peer_byte(const uint8_t* address, uint8_t value) {
  NwpBlePeerByte r{};
  memcpy(r.address, address, sizeof r.address);
  r.value = value;
  return r;
}

int32_t send_peer_byte(uint16_t command, const uint8_t* address, uint8_t value) {
  if (address == nullptr) return null_pointer();
  const NwpBlePeerByte r = peer_byte(address, value);
  return send(command, &r, sizeof r);
}

// The record holds the address, handle and length. The value itself goes as the command's data
// after the record and is not copied into it.
int32_t send_value(uint16_t command, const uint8_t* address, uint16_t handle, uint16_t length, const uint8_t* data) {
  // A null data pointer is accepted only with a zero length, so an empty value can be sent. The 3
  // bytes taken from the MTU below are the ATT opcode and handle that precede the value. If
  // RSI_BLE_MAX_MTU were 247, values of up to 244 bytes would pass.
  if (address == nullptr || (data == nullptr && length != 0)) return null_pointer();
  // The link's MTU decides; no link's is larger than the radio's.
  if (length > RSI_BLE_MAX_MTU - 3) return result(SL_STATUS_INVALID_PARAMETER);
  NwpBleValue r{};
  memcpy(r.address, address, sizeof r.address);
  r.handle = handle;
  r.length = length;
  return send(command, &r, sizeof r, data, length);
}

// Shared by pair request and pair response, which differ only in the command id.
int32_t send_pairing(uint16_t command, const uint8_t* address, uint8_t io_capability, uint8_t mitm) {
  if (address == nullptr) return null_pointer();
  NwpBlePairing r{};
  memcpy(r.address, address, sizeof r.address);
  r.io_capability = io_capability;
  r.mitm = mitm;
  return send(command, &r, sizeof r);
}

// Copies the whole wire-sized value field, whatever uuid.size says. The size travels alongside so
// the NWP knows how many of those bytes count.
NwpBleUuid wire_uuid(const uuid_t& uuid) {
  NwpBleUuid w{};
  w.size = uuid.size;
  memcpy(w.value, &uuid.val, sizeof w.value);
  return w;
}

}  // namespace

extern "C" {

// The advertising bytes are the request itself, up to RSI_BLE_MAX_ADV_DATA_LEN. A null pointer
// with zero length sends an empty request.
int32_t rsi_ble_set_advertise_data(const uint8_t* data, uint16_t data_len) {
  if (data == nullptr && data_len != 0) return null_pointer();
  if (data_len > RSI_BLE_MAX_ADV_DATA_LEN) return result(SL_STATUS_INVALID_PARAMETER);
  return send(NwpCommandBleSetAdvertiseData, data, data_len);
}

int32_t rsi_ble_start_advertising_with_values(const rsi_ble_req_adv_t* params) {
  if (params == nullptr) return null_pointer();
  // The caller's struct is sent as it lies in memory, so its layout is the wire layout.
  return send(NwpCommandBleStartAdvertising, params, sizeof *params);
}

int32_t rsi_ble_stop_advertising(void) { return send(NwpCommandBleStopAdvertising, nullptr, 0); }

int32_t rsi_ble_set_random_address_with_value(const uint8_t* random_addr) {
  if (random_addr == nullptr) return null_pointer();
  // Sends exactly RSI_DEV_ADDR_LEN bytes read from random_addr.
  return send(NwpCommandBleSetRandomAddress, random_addr, RSI_DEV_ADDR_LEN);
}

int32_t rsi_ble_clear_acceptlist(void) { return send(NwpCommandBleClearAcceptList, nullptr, 0); }

int32_t rsi_ble_addto_acceptlist(const uint8_t* dev_address, uint8_t dev_addr_type) {
  return send_peer_byte(NwpCommandBleAddToAcceptList, dev_address, dev_addr_type);
}

int32_t rsi_ble_disconnect(const uint8_t* remote_dev_address) {
  // Reuses the peer-and-byte record with a zero byte.
  return send_peer_byte(NwpCommandBleDisconnect, remote_dev_address, 0);
}

int32_t rsi_ble_setphy(const uint8_t* remote_dev_address, uint8_t tx_phy, uint8_t rx_phy, uint16_t coded_phy) {
  if (remote_dev_address == nullptr) return null_pointer();
  NwpBlePhyRequest r{};
  memcpy(r.address, remote_dev_address, sizeof r.address);
  r.tx_phy = tx_phy;
  r.rx_phy = rx_phy;
  r.coded_phy = coded_phy;
  return send(NwpCommandBleSetPhy, &r, sizeof r);
}

int32_t rsi_ble_set_data_len(const uint8_t* remote_dev_address, uint16_t tx_octets, uint16_t tx_time) {
  if (remote_dev_address == nullptr) return null_pointer();
  NwpBleDataLengthRequest r{};
  memcpy(r.address, remote_dev_address, sizeof r.address);
  r.tx_octets = tx_octets;
  r.tx_time_us = tx_time;
  return send(NwpCommandBleSetDataLength, &r, sizeof r);
}

int32_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t* dev_addr, uint8_t buf_mode, uint8_t buf_cnt) {
  if (dev_addr == nullptr) return null_pointer();
  NwpBleNotifyBuffers r{};
  memcpy(r.address, dev_addr, sizeof r.address);
  r.mode = buf_mode;
  r.count = buf_cnt;
  return send(NwpCommandBleSetNotifyBuffers, &r, sizeof r);
}

// On success the NWP's answer supplies the service token and start handle. On any failure,
// p_resp_serv is left untouched.
int32_t rsi_ble_add_service(uuid_t serv_uuid, rsi_ble_resp_add_serv_t* p_resp_serv) {
  if (p_resp_serv == nullptr) return null_pointer();
  const NwpBleUuid uuid = wire_uuid(serv_uuid);
  NwpBleServiceAnswer answer{};
  const int32_t status = send(NwpCommandBleAddService, &uuid, sizeof uuid, nullptr, 0, &answer, sizeof answer);
  if (status != 0) return status;
  // The token travels in the pointer-sized field: it is never dereferenced.
  p_resp_serv->serv_handler = reinterpret_cast<void*>(static_cast<uintptr_t>(answer.service));
  p_resp_serv->start_handle = answer.start_handle;
  return 0;
}

int32_t rsi_ble_add_attribute(const rsi_ble_req_add_att_t* p_attribute) {
  if (p_attribute == nullptr) return null_pointer();
  if (p_attribute->data_len > RSI_BLE_MAX_ATT_VALUE_LEN) return result(SL_STATUS_INVALID_PARAMETER);
  NwpBleAttribute r{};
  // Narrows back to 32 bits the token that rsi_ble_add_service widened into serv_handler, so the
  // NWP gets the value it handed out.
  r.service = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p_attribute->serv_handler));
  r.handle = p_attribute->handle;
  r.data_len = p_attribute->data_len;
  r.uuid = wire_uuid(p_attribute->att_uuid);
  r.property = p_attribute->property;
  r.config_bitmap = p_attribute->config_bitmap;
  // The attribute's initial value follows the record as data, data_len bytes long.
  return send(NwpCommandBleAddAttribute, &r, sizeof r, p_attribute->data, p_attribute->data_len);
}

// Like send_value, but its limit is RSI_BLE_MAX_ATT_VALUE_LEN rather than the MTU, and it also
// carries the read type and offset.
int32_t rsi_ble_gatt_read_response(const uint8_t* dev_addr, uint8_t read_type, uint16_t handle, uint16_t offset,
                                   uint16_t length, const uint8_t* data) {
  if (dev_addr == nullptr || (data == nullptr && length != 0)) return null_pointer();
  if (length > RSI_BLE_MAX_ATT_VALUE_LEN) return result(SL_STATUS_INVALID_PARAMETER);
  NwpBleReadResponse r{};
  memcpy(r.address, dev_addr, sizeof r.address);
  r.read_type = read_type;
  r.handle = handle;
  r.offset = offset;
  r.length = length;
  return send(NwpCommandBleReadResponse, &r, sizeof r, data, length);
}

int32_t rsi_ble_gatt_write_response(const uint8_t* dev_addr, uint8_t type) {
  // The byte in the shared record carries the response type.
  return send_peer_byte(NwpCommandBleWriteResponse, dev_addr, type);
}

int32_t rsi_ble_notify_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len, const uint8_t* p_data) {
  return send_value(NwpCommandBleNotify, dev_addr, handle, data_len, p_data);
}

int32_t rsi_ble_indicate_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len, const uint8_t* p_data) {
  return send_value(NwpCommandBleIndicate, dev_addr, handle, data_len, p_data);
}

int32_t rsi_ble_indicate_confirm(const uint8_t* dev_addr) {
  return send_peer_byte(NwpCommandBleIndicateConfirm, dev_addr, 0);
}

int32_t rsi_ble_smp_pair_response(const uint8_t* remote_dev_address, uint8_t io_capability, uint8_t mitm_req) {
  return send_pairing(NwpCommandBlePairResponse, remote_dev_address, io_capability, mitm_req);
}

int32_t rsi_ble_smp_pair_request(const uint8_t* remote_dev_address, uint8_t io_capability, uint8_t mitm_req) {
  return send_pairing(NwpCommandBlePairRequest, remote_dev_address, io_capability, mitm_req);
}

int32_t rsi_ble_ltk_req_reply(const uint8_t* remote_dev_address, uint8_t reply_type, const uint8_t* ltk) {
  // The key is needed only for a positive reply. For a negative one, ltk may be null and the
  // record's key stays zeroed.
  const bool positive = (reply_type & RSI_BLE_LTK_REPLY_POSITIVE) != 0;
  if (remote_dev_address == nullptr || (positive && ltk == nullptr)) return null_pointer();
  NwpBleLtkReply r{};
  memcpy(r.address, remote_dev_address, sizeof r.address);
  r.reply_type = reply_type;
  if (positive) memcpy(r.ltk, ltk, sizeof r.ltk);
  const int32_t status = send(NwpCommandBleLtkReply, &r, sizeof r);
  // The key is cleared from this stack copy once the command has gone, whatever status came back.
  memset(r.ltk, 0, sizeof r.ltk);
  return status;
}

int32_t rsi_ble_set_local_irk_value(const uint8_t* l_irk) {
  if (l_irk == nullptr) return null_pointer();
  // Sends 16 bytes, the size of a BLE identity resolving key, so l_irk must hold that many.
  return send(NwpCommandBleSetLocalIrk, l_irk, 16);
}

int32_t rsi_ble_get_resolving_list_size(uint8_t* resp) {
  if (resp == nullptr) return null_pointer();
  // The answer is a single byte written to *resp.
  return send(NwpCommandBleGetResolvingListSize, nullptr, 0, nullptr, 0, resp, 1);
}

int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_dev_addr_type, const uint8_t* remote_dev_address,
                           const uint8_t* peer_irk, const uint8_t* local_irk) {
  NwpBleResolvingList r{};
  r.process = process_type;
  r.address_type = remote_dev_addr_type;
  // Clearing the list needs no address. Adding needs the address and both IRKs. Every other
  // process type needs the address only.
  if (process_type != RSI_BLE_CLEAR_RESOLVE_LIST) {
    if (remote_dev_address == nullptr) return null_pointer();
    memcpy(r.address, remote_dev_address, sizeof r.address);
  }
  if (process_type == RSI_BLE_ADD_TO_RESOLVE_LIST) {
    if (peer_irk == nullptr || local_irk == nullptr) return null_pointer();
    memcpy(r.peer_irk, peer_irk, sizeof r.peer_irk);
    memcpy(r.local_irk, local_irk, sizeof r.local_irk);
  }
  return send(NwpCommandBleResolvingList, &r, sizeof r);
}

int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t rpa_timeout) {
  // Neither value is checked here; both go to the NWP as given.
  NwpBleAddressResolution r{};
  r.enable = enable;
  r.rpa_timeout_s = rpa_timeout;
  return send(NwpCommandBleSetAddressResolution, &r, sizeof r);
}

int32_t rsi_ble_set_privacy_mode(uint8_t remote_dev_addr_type, const uint8_t* remote_dev_address, uint8_t privacy_mode) {
  if (remote_dev_address == nullptr) return null_pointer();
  NwpBlePrivacyMode r{};
  r.address_type = remote_dev_addr_type;
  r.mode = privacy_mode;
  memcpy(r.address, remote_dev_address, sizeof r.address);
  return send(NwpCommandBleSetPrivacyMode, &r, sizeof r);
}

}  // extern "C"
