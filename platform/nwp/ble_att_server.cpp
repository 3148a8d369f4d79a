// The radio's ATT server: the phone's requests against the GATT database
// (ble_radio.h). A malformed PDU is answered with an ATT error and changes
// nothing; a command (no response expected) that is malformed is dropped.
// Values whose attribute has RSI_BLE_ATT_CONFIG_FIRMWARE_ANSWERS go to the
// firmware as read and write events and are answered by its calls.
#include <algorithm>
#include <cstring>

#include "chip/nwp_commands.h"
#include "nwp/ble_radio.h"
#include "rsi_ble_apis.h"

namespace nwp_sim {
namespace {

// Opcodes this server handles or sends. Bit 0x40 marks a command, and among these only AttWriteCmd
// (0x52) has it, so it is the only one that never gets an error response.
enum : uint8_t {
  AttErrorRsp = 0x01,
  AttMtuReq = 0x02,
  AttMtuRsp = 0x03,
  AttFindInfoReq = 0x04,
  AttFindInfoRsp = 0x05,
  AttFindByTypeValueReq = 0x06,
  AttReadByTypeReq = 0x08,
  AttReadByTypeRsp = 0x09,
  AttReadReq = 0x0A,
  AttReadRsp = 0x0B,
  AttReadBlobReq = 0x0C,
  AttReadBlobRsp = 0x0D,
  AttReadByGroupReq = 0x10,
  AttReadByGroupRsp = 0x11,
  AttWriteReq = 0x12,
  AttWriteRsp = 0x13,
  AttConfirmation = 0x1E,
  AttWriteCmd = 0x52,
};
// Attribute types compared byte for byte against Attribute::type: primary service, characteristic
// declaration and client configuration descriptor, each a 16-bit UUID stored low byte first.
const std::vector<uint8_t> kPrimaryService = {0x00, 0x28};
const std::vector<uint8_t> kCharacteristic = {0x03, 0x28};
const std::vector<uint8_t> kCccd = {0x02, 0x29};

// Commands expect no response, so every error path checks this before it calls att_error.
bool is_command(uint8_t opcode) { return (opcode & 0x40) != 0; }

}  // namespace

// Builds an Error Response: opcode 0x01, the failed request's opcode, the handle written by put16,
// then the error code. It goes out on L2CAP channel 0x0004, the ATT channel.
void BleRadio::att_error(uint8_t opcode, uint16_t handle, uint8_t code) {
  std::vector<uint8_t> pdu = {AttErrorRsp, opcode};
  put16(pdu, handle);
  pdu.push_back(code);
  send_l2cap(0x0004, pdu);
}

// Only link_pdu calls this, and link_pdu returns early when there is no link, so dereferencing
// link_ below is valid. Each case checks the exact PDU size before any handler reads fixed offsets
// from it.
void BleRadio::on_att(const std::vector<uint8_t>& pdu) {
  if (pdu.empty()) {
    refuse(4, "empty ATT PDU");
    return;
  }
  const uint8_t opcode = pdu[0];
  Link& l = *link_;
  // Counts the refusal. For requests it also answers Invalid PDU with handle 0, because a
  // malformed PDU may not carry a readable handle.
  auto malformed = [&] {
    refuse(4, "ATT length");
    if (!is_command(opcode)) att_error(opcode, 0, AttInvalidPdu);
  };
  // pending_read and pending_write each hold one handle that the firmware still owes an answer
  // for. While either is set, new read and write requests get Unlikely Error instead of being
  // queued.
  const bool busy = l.pending_read != 0 || l.pending_write != 0;
  switch (opcode) {
    case AttMtuReq: {
      // The agreed MTU is the client's value clamped to [23, kBleRadioMtu]. For example, a client
      // offering 10 gets 23. The response always states kBleRadioMtu, and the firmware learns the
      // agreed value through NwpEventBleMtu.
      if (pdu.size() != 3) return malformed();
      const uint16_t client = le16(&pdu[1]);
      l.mtu = std::max<uint16_t>(23, std::min(client, kBleRadioMtu));
      std::vector<uint8_t> rsp = {AttMtuRsp};
      put16(rsp, kBleRadioMtu);
      send_l2cap(0x0004, rsp);
      rsi_ble_event_mtu_t e{};
      std::memcpy(e.dev_addr, l.peer.data(), 6);
      e.mtu_size = l.mtu;
      event(NwpEventBleMtu, 0, &e, sizeof e);
      return;
    }
    case AttFindInfoReq:
      // Opcode plus a 2-byte start handle and a 2-byte end handle.
      if (pdu.size() != 5) return malformed();
      return att_find_information(pdu);
    case AttFindByTypeValueReq:
      // Any well-formed Find By Type Value (opcode, range and at least a 2-byte type) is answered
      // Attribute Not Found.
      if (pdu.size() < 7) return malformed();
      return att_error(opcode, le16(&pdu[1]), AttAttributeNotFound);
    case AttReadByTypeReq:
    case AttReadByGroupReq:
      // 7 bytes carry a 16-bit type; 21 bytes carry a 128-bit type.
      if (pdu.size() != 7 && pdu.size() != 21) return malformed();
      return att_read_by_type(pdu, opcode == AttReadByGroupReq);
    case AttReadReq:
    case AttReadBlobReq:
      // Read is opcode plus handle (3 bytes). Read Blob adds a 2-byte offset (5 bytes).
      if (pdu.size() != (opcode == AttReadReq ? 3u : 5u)) return malformed();
      if (busy) return att_error(opcode, le16(&pdu[1]), AttUnlikelyError);
      return att_read(pdu);
    case AttWriteReq:
    case AttWriteCmd:
      // Writes carry opcode, handle, then the value. An oversized Write Request gets Invalid
      // Attribute Value Length. An oversized Write Command, or any write shorter than 3 bytes,
      // goes to malformed instead.
      if (pdu.size() < 3 || pdu.size() > 3 + RSI_BLE_MAX_ATT_VALUE_LEN) {
        if (pdu.size() > 3 + RSI_BLE_MAX_ATT_VALUE_LEN && opcode == AttWriteReq) {
          refuse(4, "ATT value length");
          return att_error(opcode, le16(&pdu[1]), AttInvalidAttributeValueLength);
        }
        return malformed();
      }
      // Only Write Request waits on busy. A Write Command is processed even while a firmware
      // answer is owed.
      if (busy && opcode == AttWriteReq) return att_error(opcode, le16(&pdu[1]), AttUnlikelyError);
      return att_write(pdu, opcode == AttWriteReq);
    case AttConfirmation: {
      // A confirmation is accepted only while an indication is outstanding. Clearing
      // pending_indication lets indicate send the next one, and the firmware is told the peer
      // confirmed.
      if (pdu.size() != 1 || l.pending_indication == 0) {
        refuse(4, "confirmation");
        return;
      }
      l.pending_indication = 0;
      rsi_ble_set_att_resp_t e{};
      std::memcpy(e.dev_addr, l.peer.data(), 6);
      event(NwpEventBleIndicationConfirm, 0, &e, sizeof e);
      return;
    }
    default:
      refuse(4, "ATT opcode");
      // Unknown request opcodes get Request Not Supported. Unknown commands are only counted.
      if (!is_command(opcode)) att_error(opcode, 0, AttRequestNotSupported);
      return;
  }
}

// All pairs in one response must share one type size, so the loop stops at the first type size
// that differs from the first match, or at the first pair that would exceed the MTU. The client
// then asks again from there. Example: MTU 23 with 16-bit types gives 4-byte pairs, 2 + 5*4 = 22,
// so five pairs fit. The loop relies on attributes_ being sorted by handle.
void BleRadio::att_find_information(const std::vector<uint8_t>& pdu) {
  const uint16_t start = le16(&pdu[1]), end = le16(&pdu[3]);
  // Handle 0 and inverted ranges are rejected before any search.
  if (start == 0 || start > end) return att_error(pdu[0], start, AttInvalidHandle);
  std::vector<uint8_t> rsp = {AttFindInfoRsp, 0};
  size_t type_size = 0;
  for (const Attribute& a : attributes_) {
    if (a.handle < start || a.handle > end) continue;
    if (type_size == 0) type_size = a.type.size();
    if (a.type.size() != type_size || rsp.size() + 2 + type_size > link_->mtu) break;
    put16(rsp, a.handle);
    rsp.insert(rsp.end(), a.type.begin(), a.type.end());
  }
  if (type_size == 0) return att_error(pdu[0], start, AttAttributeNotFound);
  // The format byte is 1 for 16-bit types and 2 for 128-bit types.
  rsp[1] = type_size == 2 ? 1 : 2;
  send_l2cap(0x0004, rsp);
}

// Serves both Read By Type and Read By Group Type. The requested type is the raw bytes after the
// range and is compared as stored. Grouping is supported only for primary services.
void BleRadio::att_read_by_type(const std::vector<uint8_t>& pdu, bool group) {
  const uint16_t start = le16(&pdu[1]), end = le16(&pdu[3]);
  const std::vector<uint8_t> type(pdu.begin() + 5, pdu.end());
  if (start == 0 || start > end) return att_error(pdu[0], start, AttInvalidHandle);
  if (group && type != kPrimaryService) return att_error(pdu[0], start, AttUnsupportedGroupType);
  std::vector<uint8_t> rsp = {static_cast<uint8_t>(group ? AttReadByGroupRsp : AttReadByTypeRsp), 0};
  size_t entry_value = 0;
  bool any = false;
  for (size_t i = 0; i < attributes_.size(); ++i) {
    const Attribute& a = attributes_[i];
    if (a.handle < start || a.handle > end || a.type != type) continue;
    std::vector<uint8_t> entry;
    put16(entry, a.handle);
    if (group) {
      // The group ends before the next service declaration.
      uint16_t group_end = a.handle;
      // A group ends at the last attribute before the next primary service declaration, or at the
      // last attribute in the database.
      for (size_t j = i + 1; j < attributes_.size() && attributes_[j].type != kPrimaryService; ++j) {
        group_end = attributes_[j].handle;
      }
      put16(entry, group_end);
    }
    // Caps a value so that a single entry fits after the header. 4 covers opcode, length byte and
    // handle; 6 adds the group end handle. Example: MTU 23 with grouping leaves 17 bytes, enough
    // for a 16-byte service UUID.
    const size_t room = link_->mtu - (group ? 6u : 4u);
    const size_t value_size = std::min(a.value.size(), room);
    // Every entry must have the first entry's value length. Like Find Information, the loop stops
    // at the first mismatch or overflow.
    if (!any) entry_value = value_size;
    if (value_size != entry_value || rsp.size() + entry.size() + value_size > link_->mtu) break;
    entry.insert(entry.end(), a.value.begin(), a.value.begin() + static_cast<ptrdiff_t>(value_size));
    rsp.insert(rsp.end(), entry.begin(), entry.end());
    any = true;
  }
  if (!any) return att_error(pdu[0], start, AttAttributeNotFound);
  // Example: a group of services with 16-bit UUIDs gives 4 + 2 = 6.
  rsp[1] = static_cast<uint8_t>((group ? 4 : 2) + entry_value);  // each entry's size
  send_l2cap(0x0004, rsp);
}

void BleRadio::att_read(const std::vector<uint8_t>& pdu) {
  const uint8_t opcode = pdu[0];
  const uint16_t handle = le16(&pdu[1]);
  const uint16_t offset = opcode == AttReadBlobReq ? le16(&pdu[3]) : 0;
  Attribute* a = attribute(handle);
  if (a == nullptr) return att_error(opcode, handle, AttInvalidHandle);
  // Declarations and CCCDs are always readable and always answered from the database, whatever
  // their property bits.
  const bool declaration = a->type == kPrimaryService || a->type == kCharacteristic;
  const bool cccd = a->type == kCccd;
  if (!declaration && !cccd && (a->property & RSI_BLE_ATT_PROPERTY_READ) == 0) {
    return att_error(opcode, handle, AttReadNotPermitted);
  }
  // Firmware-answered values are not read here. The handle is parked in pending_read, and
  // read_response sends the PDU once the firmware replies.
  if (!declaration && !cccd && (a->config & RSI_BLE_ATT_CONFIG_FIRMWARE_ANSWERS) != 0) {
    link_->pending_read = handle;
    rsi_ble_read_req_t e{};
    std::memcpy(e.dev_addr, link_->peer.data(), 6);
    e.handle = handle;
    e.type = opcode == AttReadBlobReq ? RSI_BLE_READ_BLOB_REQ : RSI_BLE_READ_REQ;
    e.offset = offset;
    event(NwpEventBleReadRequest, 0, &e, sizeof e);
    return;
  }
  std::vector<uint8_t> value = a->value;
  // A CCCD's value lives in a->cccd and is presented low byte first.
  if (cccd) value = {static_cast<uint8_t>(a->cccd), static_cast<uint8_t>(a->cccd >> 8)};
  // An offset equal to the length is allowed and yields an empty response. Only a larger offset is
  // an error.
  if (offset > value.size()) return att_error(opcode, handle, AttInvalidOffset);
  std::vector<uint8_t> rsp = {static_cast<uint8_t>(opcode == AttReadReq ? AttReadRsp : AttReadBlobRsp)};
  // At most MTU-1 bytes follow the opcode. Example: a 30-byte value at MTU 23 returns 22 bytes for
  // Read, and a Read Blob at offset 22 returns the remaining 8.
  const size_t take = std::min<size_t>(value.size() - offset, link_->mtu - 1u);
  rsp.insert(rsp.end(), value.begin() + offset, value.begin() + offset + static_cast<ptrdiff_t>(take));
  send_l2cap(0x0004, rsp);
}

void BleRadio::att_write(const std::vector<uint8_t>& pdu, bool with_response) {
  const uint8_t opcode = pdu[0];
  const uint16_t handle = le16(&pdu[1]);
  const std::vector<uint8_t> value(pdu.begin() + 3, pdu.end());
  Attribute* a = attribute(handle);
  // Every refusal is counted, but only a Write Request is answered with an error.
  auto refuse_write = [&](uint8_t code) {
    refuse(4, "write");
    if (with_response) att_error(opcode, handle, code);
  };
  if (a == nullptr) return refuse_write(AttInvalidHandle);
  const bool cccd = a->type == kCccd;
  // A CCCD needs exactly 2 bytes and ignores property bits. It is stored before the firmware
  // check, so a subscription takes effect even when the firmware is also told.
  if (cccd) {
    if (value.size() != 2) return refuse_write(AttInvalidAttributeValueLength);
    a->cccd = le16(value.data());
  } else {
    // A request needs the WRITE property and a command needs WRITE_NO_RESPONSE.
    const uint8_t needed = with_response ? RSI_BLE_ATT_PROPERTY_WRITE : RSI_BLE_ATT_PROPERTY_WRITE_NO_RESPONSE;
    if ((a->property & needed) == 0) return refuse_write(AttWriteNotPermitted);
  }
  // on_att has already capped the value at RSI_BLE_MAX_ATT_VALUE_LEN. For requests, pending_write
  // makes write_response the step that sends the Write Response.
  if ((a->config & RSI_BLE_ATT_CONFIG_FIRMWARE_ANSWERS) != 0) {
    if (with_response) link_->pending_write = handle;
    rsi_ble_event_write_t e{};
    std::memcpy(e.dev_addr, link_->peer.data(), 6);
    e.pkt_type = with_response ? RSI_BLE_WRITE_REQUEST : RSI_BLE_WRITE_COMMAND;
    e.handle = handle;
    e.length = static_cast<uint16_t>(value.size());
    std::memcpy(e.att_value, value.data(), value.size());
    event(NwpEventBleWrite, 0, &e, sizeof e);
    return;
  }
  // A CCCD's state is kept in cccd, not value, so value stays untouched for CCCDs.
  if (!cccd) a->value = value;
  if (with_response) send_l2cap(0x0004, {AttWriteRsp});
}

}  // namespace nwp_sim
