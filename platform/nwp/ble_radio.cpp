// The NWP's BLE peripheral: GAP, the link layer's control procedures and
// the commands' state checks (ble_radio.h). ATT is in ble_att_server.cpp,
// SMP in ble_smp_responder.cpp.
#include "nwp/ble_radio.h"

#include <algorithm>
#include <cstring>

#include "chip/nwp_commands.h"
#include "rsi_ble_apis.h"
#include "sl_status.h"

namespace nwp_sim {
namespace {

// The RSI error codes are signed; each is carried as the same bits in a uint32_t status.
constexpr uint32_t status_of(int32_t code) { return static_cast<uint32_t>(code); }
constexpr uint32_t kNotConnected = status_of(RSI_ERROR_BLE_NOT_CONNECTED);
constexpr uint32_t kInvalidState = status_of(RSI_ERROR_BLE_INVALID_STATE);
constexpr uint32_t kInvalidHandle = status_of(RSI_ERROR_BLE_INVALID_HANDLE);
constexpr uint32_t kInvalidLength = status_of(RSI_ERROR_BLE_INVALID_LENGTH);
constexpr uint32_t kDatabaseFull = status_of(RSI_ERROR_BLE_DATABASE_FULL);
constexpr uint32_t kNotAllowed = status_of(RSI_ERROR_BLE_NOT_ALLOWED);
constexpr uint32_t kNoPendingRequest = status_of(RSI_ERROR_BLE_NO_PENDING_REQUEST);
constexpr uint32_t kBufferFull = status_of(RSI_ERROR_BLE_BUFFER_FULL);
constexpr uint32_t kIndicationPending = status_of(RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS);

// Link-layer control opcodes.
enum : uint8_t {
  LlTerminateInd = 0x02,
  LlEncReq = 0x03,
  LlEncRsp = 0x04,
  LlStartEncReq = 0x05,
  LlStartEncRsp = 0x06,
  LlUnknownRsp = 0x07,
  LlFeatureReq = 0x08,
  LlFeatureRsp = 0x09,
  LlRejectInd = 0x0D,
  LlLengthReq = 0x14,
  LlLengthRsp = 0x15,
  LlPhyReq = 0x16,
  LlPhyUpdateInd = 0x18,
};
// This radio's LE features: encryption, data length extension, privacy, 2M PHY.
constexpr std::array<uint8_t, 8> kLocalFeatures = {0x61, 0x01, 0, 0, 0, 0, 0, 0};
// Reason carried by LlRejectInd when the firmware declines an LTK request.
constexpr uint8_t kErrorKeyMissing = 0x06;
// Our limits, advertised in every length PDU and used to cap the negotiated values reported to the
// firmware.
constexpr uint16_t kMaxOctets = 251;
constexpr uint16_t kMaxTime1M = 2120;

// A 128-bit UUID as rsi_ble_apis.h's uuid128_t holds it (data1..data3
// little-endian numbers, data4 in its own order) to the air's order.
std::vector<uint8_t> air_uuid(const uint8_t* value, uint8_t size) {
  // Only 16-byte UUIDs are reordered. Any other size is copied as given, and callers admit only
  // size 2 besides.
  if (size != 16) return std::vector<uint8_t>(value, value + size);
  const uint8_t* d4 = value + 8;
  return {d4[4], d4[5], d4[6], d4[7], d4[2], d4[3], d4[0], d4[1],
          value[6], value[7], value[4], value[5], value[0], value[1], value[2], value[3]};
}

// Maps a PHY bitmask to a single PHY number, testing bit 0x02 before 0x04. Example: 0x06 gives 2,
// and 0 or 0x01 gives 1.
uint8_t phy_value(uint8_t bits) { return bits & 0x02 ? 2 : bits & 0x04 ? 3 : 1; }

}  // namespace

BleRadio::BleRadio(Nwp& nwp) : nwp_(nwp) {}

// The air is told that the link vanished and the advertisement is withdrawn before the state
// describing them is cleared. rpa_timeout_s_ returns to 900 seconds.
void BleRadio::reset() {
  if (air_ != nullptr) {
    if (link_) air_->vanish();
    if (advertising_) air_->advertise(std::nullopt, this);
  }
  adv_data_.clear();
  adv_params_ = {};
  advertising_ = false;
  random_address_ = {};
  random_address_set_ = false;
  accept_list_.clear();
  resolving_list_.clear();
  resolution_enabled_ = false;
  rpa_timeout_s_ = 900;
  local_irk_ = {};
  rpa_.reset();
  services_.clear();
  attributes_.clear();
  link_.reset();
  refused_pdus_ = 0;
}

// The payload is a 2-byte status, low byte first, followed by the raw record. Example: status
// 0x0102 starts 02 01.
void BleRadio::event(uint16_t id, uint16_t status, const void* record, size_t size) {
  std::vector<uint8_t> payload(2 + size);
  payload[0] = static_cast<uint8_t>(status);
  payload[1] = static_cast<uint8_t>(status >> 8);
  std::memcpy(payload.data() + 2, record, size);
  nwp_.queue_event(id, std::move(payload));
}

// Fills 8 bytes per word, low byte first, with the last word used only partly. Example: 12 bytes
// take two words and 4 bytes of the second. Without a seeded TRNG, each word is a fixed constant
// times an incrementing counter, so runs repeat.
void BleRadio::random_bytes(uint8_t* out, size_t length) {
  for (size_t i = 0; i < length; i += 8) {
    uint64_t word = nwp_.trng_seeded() ? nwp_.trng_draw() : 0x9E3779B97F4A7C15ull * ++random_counter_;
    for (size_t b = 0; b < 8 && i + b < length; ++b) out[i + b] = static_cast<uint8_t>(word >> (8 * b));
  }
}

// True only while a link exists and its peer is exactly this address.
bool BleRadio::link_to(const BleAddress& peer) const { return link_ && link_->peer == peer; }

// ---- Advertising --------------------------------------------------------

uint32_t BleRadio::set_advertise_data(const std::vector<uint8_t>& data) {
  // Replacing the data while advertising re-advertises at once with the new data.
  if (data.size() > RSI_BLE_MAX_ADV_DATA_LEN) return SL_STATUS_INVALID_PARAMETER;
  adv_data_ = data;
  if (advertising_) advertise_now();
  return SL_STATUS_OK;
}

// The parameters are copied only after the exact size matches. Advertising is refused while
// connected or already advertising. Only undirected connectable advertising is allowed, with
// intervals between 0x20 and 0x4000 and min <= max, a channel map of 1..7, and filter and own
// address types of 0..3.
uint32_t BleRadio::start_advertising(const uint8_t* params, size_t length) {
  rsi_ble_req_adv_t p;
  if (length != sizeof p) return SL_STATUS_SI91X_MALFORMED_PACKET;
  std::memcpy(&p, params, sizeof p);
  if (link_ || advertising_) return kInvalidState;
  const bool intervals_ok = p.adv_int_min >= 0x20 && p.adv_int_max <= 0x4000 && p.adv_int_min <= p.adv_int_max;
  if (p.status != RSI_BLE_START_ADV || p.adv_type != UNDIR_CONN || !intervals_ok || p.adv_channel_map == 0 ||
      p.adv_channel_map > 7 || p.filter_type > 3 || p.own_addr_type > 3) {
    return SL_STATUS_INVALID_PARAMETER;
  }
  // Own address type 1 needs set_random_address to have been called first.
  if (p.own_addr_type == 1 && !random_address_set_) return kInvalidState;
  // The raw struct is kept in adv_params_ and read back with memcpy by advertise_now,
  // advertising_address and accept_connection.
  std::memcpy(adv_params_.data(), &p, sizeof p);
  advertising_ = true;
  advertise_now();
  return SL_STATUS_OK;
}

uint32_t BleRadio::stop_advertising() {
  // Calling this when not advertising is harmless; the air is told only if advertising was on.
  if (advertising_ && air_ != nullptr) air_->advertise(std::nullopt, this);
  advertising_ = false;
  return SL_STATUS_OK;
}

const BleRadio::ResolvingEntry* BleRadio::resolving_entry(const BleAddress& identity) const {
  for (const ResolvingEntry& e : resolving_list_)
    if (e.identity == identity) return &e;
  return nullptr;
}

// The identity address is stored most significant byte first and is reversed into air order. Types
// 2 and 3 use the current RPA when one exists. Types 1 and 3 otherwise use the random address if
// set. Anything else falls back to public, so type 2 without an RPA advertises the public address.
BleAddress BleRadio::advertising_address(bool& random) const {
  rsi_ble_req_adv_t p;
  std::memcpy(&p, adv_params_.data(), sizeof p);
  const auto& public_msb = nwp_.identity().ble_address;
  const BleAddress public_address = {public_msb[5], public_msb[4], public_msb[3],
                                     public_msb[2], public_msb[1], public_msb[0]};
  random = false;
  if (p.own_addr_type >= 2 && rpa_) {
    random = true;
    return *rpa_;
  }
  if ((p.own_addr_type == 1 || p.own_addr_type == 3) && random_address_set_) {
    random = true;
    return random_address_;
  }
  return public_address;
}

// Refreshes the RPA, then publishes the advertisement. An RPA is kept only when own address type
// is at least 2, resolution is enabled and direct_addr is in the resolving list; otherwise rpa_ is
// dropped.
void BleRadio::advertise_now() {
  rsi_ble_req_adv_t p;
  std::memcpy(&p, adv_params_.data(), sizeof p);
  // A private address: made from the local IRK of the peer's resolving-list
  // entry, kept for the private-address timeout.
  BleAddress identity;
  std::memcpy(identity.data(), p.direct_addr, 6);
  const ResolvingEntry* entry = resolution_enabled_ ? resolving_entry(identity) : nullptr;
  if (p.own_addr_type >= 2 && entry != nullptr) {
    // The RPA is regenerated when none exists or it has aged past the timeout. Example: the
    // default 900 s is 900,000,000 µs, converted to cycles.
    const uint64_t lifetime = cycles_from_us(uint64_t{rpa_timeout_s_} * 1'000'000);
    if (!rpa_ || nwp_.now_cycles() - rpa_made_cycles_ >= lifetime) {
      uint8_t r[4];
      random_bytes(r, sizeof r);
      const smp::Block irk = entry->local_irk != smp::Block{} ? entry->local_irk : local_irk_;
      const uint32_t random22 = static_cast<uint32_t>(r[0] | r[1] << 8 | r[2] << 16);
      rpa_ = smp::reversed(smp::make_rpa(irk, random22));
      rpa_made_cycles_ = nwp_.now_cycles();
    }
  } else {
    rpa_.reset();
  }
  // Without an air the address state is still updated; nothing is broadcast.
  if (air_ == nullptr) return;
  BleAdvertisement a;
  a.address = advertising_address(a.random_address);
  a.data = adv_data_;
  // Example: adv_int_min 0x20 (32) gives 32*625 = 20,000 µs.
  a.interval_us = uint32_t{p.adv_int_min} * 625;
  air_->advertise(a, this);
}

uint32_t BleRadio::set_random_address(const BleAddress& address) {
  random_address_ = address;
  random_address_set_ = true;
  return SL_STATUS_OK;
}

uint32_t BleRadio::clear_accept_list() {
  // adv_params_[2] is the byte accept_connection reads as the filter. The accept list cannot
  // change while advertising with any filter in use.
  if (advertising_ && adv_params_[2] != 0) return kInvalidState;
  accept_list_.clear();
  return SL_STATUS_OK;
}

uint32_t BleRadio::add_to_accept_list(const BleAddress& address, uint8_t type) {
  if (advertising_ && adv_params_[2] != 0) return kInvalidState;
  if (type > 1) return SL_STATUS_INVALID_PARAMETER;
  // Type 0 is public and 1 is random, matching how accept_connection compares central_random.
  // Duplicates are not detected, so each add uses a slot.
  if (accept_list_.size() >= RSI_BLE_ACCEPTLIST_SIZE) return kDatabaseFull;
  accept_list_.emplace_back(address, type);
  return SL_STATUS_OK;
}

// ---- Privacy ------------------------------------------------------------

uint32_t BleRadio::set_local_irk(const smp::Block& irk) {
  local_irk_ = irk;
  return SL_STATUS_OK;
}

// Re-adding a known identity replaces its keys in place and keeps its privacy mode, so it never
// fails with DATABASE_FULL. Clearing the list also drops the current RPA; removing one entry does
// not.
uint32_t BleRadio::change_resolving_list(uint8_t process, uint8_t type, const BleAddress& address,
                                         const smp::Block& peer_irk, const smp::Block& local_irk) {
  switch (process) {
    case RSI_BLE_ADD_TO_RESOLVE_LIST: {
      if (type > 1) return SL_STATUS_INVALID_PARAMETER;
      for (ResolvingEntry& e : resolving_list_) {
        if (e.identity == address) {
          e = ResolvingEntry{type, address, peer_irk, local_irk, e.privacy_mode};
          return SL_STATUS_OK;
        }
      }
      if (resolving_list_.size() >= RSI_BLE_RESOLVING_LIST_SIZE) return kDatabaseFull;
      resolving_list_.push_back(ResolvingEntry{type, address, peer_irk, local_irk, 0});
      return SL_STATUS_OK;
    }
    case RSI_BLE_REMOVE_FROM_RESOLVE_LIST: {
      auto it = std::find_if(resolving_list_.begin(), resolving_list_.end(),
                             [&](const ResolvingEntry& e) { return e.identity == address; });
      if (it == resolving_list_.end()) return SL_STATUS_NOT_FOUND;
      resolving_list_.erase(it);
      return SL_STATUS_OK;
    }
    case RSI_BLE_CLEAR_RESOLVE_LIST:
      resolving_list_.clear();
      rpa_.reset();
      return SL_STATUS_OK;
    default:
      return SL_STATUS_INVALID_PARAMETER;
  }
}

uint32_t BleRadio::set_address_resolution(bool enable, uint16_t timeout_s) {
  // The timeout must be 1..0xA1B8 seconds. Disabling also drops the current RPA.
  if (timeout_s == 0 || timeout_s > 0xA1B8) return SL_STATUS_INVALID_PARAMETER;
  resolution_enabled_ = enable;
  rpa_timeout_s_ = timeout_s;
  if (!enable) rpa_.reset();
  return SL_STATUS_OK;
}

uint32_t BleRadio::set_privacy_mode(uint8_t type, const BleAddress& address, uint8_t mode) {
  // The mode is stored only on an existing entry; type is validated but not matched.
  if (mode > 1 || type > 1) return SL_STATUS_INVALID_PARAMETER;
  for (ResolvingEntry& e : resolving_list_) {
    if (e.identity == address) {
      e.privacy_mode = mode;
      return SL_STATUS_OK;
    }
  }
  return SL_STATUS_NOT_FOUND;
}

// ---- The connection -----------------------------------------------------

bool BleRadio::accept_connection(const BleConnectRequest& request) {
  // Refused unless advertising without a link, and the central targeted exactly the address being
  // advertised. With filter 2 or 3, the central's address and address type must also be in the
  // accept list.
  if (!advertising_ || link_) return false;
  bool random = false;
  if (request.advertiser != advertising_address(random)) return false;
  const uint8_t filter = adv_params_[2];
  if (filter == 2 || filter == 3) {
    const bool listed = std::any_of(accept_list_.begin(), accept_list_.end(), [&](const auto& entry) {
      return entry.first == request.central && entry.second == (request.central_random ? 1 : 0);
    });
    if (!listed) return false;
  }
  // Accepting ends advertising. Every CCCD is cleared so subscriptions do not carry over between
  // connections.
  advertising_ = false;
  Link link;
  link.peer = request.central;
  link.peer_random = request.central_random;
  link.local = request.advertiser;
  link.local_random = random;
  link.interval = request.interval;
  link.latency = request.latency;
  link.timeout = request.timeout;
  link.notify_buffers = RSI_BLE_DEFAULT_NOTIFY_BUFFERS;
  link_ = link;
  for (Attribute& a : attributes_) a.cccd = 0;

  rsi_ble_event_enhance_conn_status_t e{};
  e.dev_addr_type = request.central_random ? 1 : 0;
  std::memcpy(e.dev_addr, request.central.data(), 6);
  e.role = 1;
  // The local RPA is reported only when the link was accepted on it.
  if (rpa_ && random) std::memcpy(e.local_resolvlable_addr, rpa_->data(), 6);
  e.conn_interval = request.interval;
  e.conn_latency = request.latency;
  e.supervision_timeout = request.timeout;
  event(NwpEventBleConnected, 0, &e, sizeof e);
  return true;
}

// The peer is copied before link_ is reset because the event needs it. The LL reason becomes the
// event's status.
void BleRadio::link_closed(uint8_t reason) {
  if (!link_) return;
  rsi_ble_event_disconnect_t e{};
  std::memcpy(e.dev_addr, link_->peer.data(), 6);
  e.dev_type = link_->peer_random ? 1 : 0;
  link_.reset();
  for (Attribute& a : attributes_) a.cccd = 0;
  event(NwpEventBleDisconnected, reason, &e, sizeof e);
}

// With an air, termination goes through air_->terminate. Without one, the link is closed here with
// the local-host reason.
uint32_t BleRadio::disconnect(const BleAddress& peer) {
  if (!link_to(peer)) return kNotConnected;
  if (air_ != nullptr) {
    air_->terminate(RSI_BLE_REASON_REMOTE_USER_TERMINATED);
  } else {
    link_closed(RSI_BLE_REASON_LOCAL_HOST_TERMINATED);
  }
  return SL_STATUS_OK;
}

// Basic L2CAP frame: PDU length, channel id, then the PDU, sent as a start fragment. It is dropped
// when there is no air.
void BleRadio::send_l2cap(uint16_t cid, const std::vector<uint8_t>& pdu) {
  std::vector<uint8_t> frame;
  put16(frame, static_cast<uint16_t>(pdu.size()));
  put16(frame, cid);
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  if (air_ != nullptr) air_->send(kLlidStart, std::move(frame));
}

// Only counts refused PDUs; the channel and text are not kept.
void BleRadio::refuse(uint16_t cid, const char* /*what*/) {
  ++refused_pdus_;
  (void)cid;
}

void BleRadio::link_pdu(uint8_t llid, const std::vector<uint8_t>& payload) {
  if (!link_) return;
  if (llid == kLlidControl) {
    on_control(payload);
    return;
  }
  // A data PDU must be one complete start frame whose length field equals the payload minus its
  // 4-byte header. Example: a 7-byte ATT PDU arrives as 11 bytes with length 7.
  if (llid != kLlidStart || payload.size() < 4 || le16(payload.data()) != payload.size() - 4) {
    refuse(0, "L2CAP frame");
    return;
  }
  const uint16_t cid = le16(payload.data() + 2);
  const std::vector<uint8_t> pdu(payload.begin() + 4, payload.end());
  // Channel 0x0004 carries ATT and 0x0006 carries SMP; any other channel is refused.
  if (cid == 0x0004) {
    on_att(pdu);
  } else if (cid == 0x0006) {
    on_smp(pdu);
  } else {
    refuse(cid, "channel");
  }
}

// Frees up to `count` in-flight notifications, clamped at zero. If notify refused with
// BUFFER_FULL, one MoreData event reports the free slots once any free up. Example: 4 buffers and
// 4 in flight, then 2 sent, gives avail_buf_cnt 2.
void BleRadio::pdus_sent(size_t count) {
  if (!link_) return;
  const uint8_t freed = static_cast<uint8_t>(std::min<size_t>(count, link_->notify_in_flight));
  link_->notify_in_flight = static_cast<uint8_t>(link_->notify_in_flight - freed);
  if (link_->more_data_wanted && link_->notify_in_flight < link_->notify_buffers) {
    link_->more_data_wanted = false;
    rsi_ble_event_le_dev_buf_ind_t e{};
    std::memcpy(e.dev_addr, link_->peer.data(), 6);
    e.avail_buf_cnt = static_cast<uint8_t>(link_->notify_buffers - link_->notify_in_flight);
    event(NwpEventBleMoreData, 0, &e, sizeof e);
  }
}

void BleRadio::on_control(const std::vector<uint8_t>& payload) {
  if (payload.empty()) {
    refuse(0, "control");
    return;
  }
  const uint8_t opcode = payload[0];
  // Each opcode needs its exact length; a mismatch is counted and ignored.
  auto need = [&](size_t size) {
    if (payload.size() == size) return true;
    refuse(0, "control length");
    return false;
  };
  switch (opcode) {
    case LlTerminateInd:
      if (need(2)) link_closed(payload[1]);
      break;
    case LlFeatureReq: {
      if (!need(9)) break;
      std::vector<uint8_t> rsp = {LlFeatureRsp};
      rsp.insert(rsp.end(), kLocalFeatures.begin(), kLocalFeatures.end());
      air_->send(kLlidControl, rsp);
      rsi_ble_event_remote_features_t e{};
      std::memcpy(e.dev_addr, link_->peer.data(), 6);
      std::memcpy(e.remote_features, payload.data() + 1, 8);
      event(NwpEventBleRemoteFeatures, 0, &e, sizeof e);
      break;
    }
    case LlLengthReq:
    case LlLengthRsp: {
      if (!need(9)) break;
      // Handles both request and response. Our transmit limit is the lesser of ours and the peer's
      // receive limit. Example: a peer_rx of 100 gives MaxTxOctets 100, and 300 gives 251.
      const uint16_t peer_rx = le16(&payload[1]), peer_rx_time = le16(&payload[3]);
      const uint16_t peer_tx = le16(&payload[5]), peer_tx_time = le16(&payload[7]);
      if (opcode == LlLengthReq) {
        std::vector<uint8_t> rsp = {LlLengthRsp};
        put16(rsp, kMaxOctets);
        put16(rsp, kMaxTime1M);
        put16(rsp, kMaxOctets);
        put16(rsp, kMaxTime1M);
        air_->send(kLlidControl, rsp);
      }
      rsi_ble_event_data_length_update_t e{};
      std::memcpy(e.dev_addr, link_->peer.data(), 6);
      e.MaxTxOctets = std::min(kMaxOctets, peer_rx);
      e.MaxTxTime = std::min(kMaxTime1M, peer_rx_time);
      e.MaxRxOctets = std::min(kMaxOctets, peer_tx);
      e.MaxRxTime = std::min(kMaxTime1M, peer_tx_time);
      event(NwpEventBleDataLength, 0, &e, sizeof e);
      break;
    }
    case LlPhyUpdateInd: {
      if (!need(5)) break;
      rsi_ble_event_phy_update_t e{};
      std::memcpy(e.dev_addr, link_->peer.data(), 6);
      e.TxPhy = phy_value(payload[2]);  // the peripheral sends on S_TO_M
      e.RxPhy = phy_value(payload[1]);
      event(NwpEventBlePhyUpdate, 0, &e, sizeof e);
      break;
    }
    case LlEncReq: {
      // Rand is bytes 1..8 and EDIV is bytes 9..10. If SMP is waiting for encryption, the pairing
      // key is used at once and key distribution follows. Otherwise the firmware is asked for an
      // LTK and ltk_reply finishes the procedure.
      if (!need(23)) break;
      Link& l = *link_;
      std::memcpy(l.enc_rand.data(), &payload[1], 8);
      l.enc_ediv = le16(&payload[9]);
      Pairing& p = l.pairing;
      if (p.state == SmpState::WaitEncryption) {
        start_encryption(p.stk_or_ltk);
        // The link is encrypted with stk_or_ltk either way. Secure Connections reports that key
        // with no EDIV or Rand; legacy pairing reports the distributed LTK with its EDIV and Rand.
        if (p.secure_connections) {
          encryption_enabled(p.stk_or_ltk, true, 0, {});
        } else {
          encryption_enabled(p.dist_ltk, false, p.dist_ediv, p.dist_rand);
        }
        p.state = SmpState::WaitKeys;
        smp_distribute_keys();
        break;
      }
      l.encryption_pending = true;
      rsi_bt_event_le_ltk_request_t e{};
      std::memcpy(e.dev_addr, l.peer.data(), 6);
      e.localediv = l.enc_ediv;
      std::memcpy(e.localrand, l.enc_rand.data(), 8);
      e.dev_addr_type = l.peer_random ? 1 : 0;
      event(NwpEventBleLtkRequest, 0, &e, sizeof e);
      break;
    }
    case LlStartEncRsp:
      break;
    default:
      // Unhandled opcodes are answered with LlUnknownRsp naming the opcode; LlStartEncRsp is
      // accepted silently.
      air_->send(kLlidControl, {LlUnknownRsp, opcode});
      break;
  }
}

// Sends LL_ENC_RSP with 12 random bytes, then LL_START_ENC_REQ, and only then installs the key on
// the air and marks the link encrypted.
void BleRadio::start_encryption(const smp::Block& key) {
  std::vector<uint8_t> rsp(13);
  rsp[0] = LlEncRsp;
  random_bytes(rsp.data() + 1, 12);  // SKDs and IVs
  air_->send(kLlidControl, rsp);
  air_->send(kLlidControl, {LlStartEncReq});
  air_->set_link_key(key);
  link_->encrypted = true;
}

void BleRadio::encryption_enabled(const smp::Block& ltk, bool sc, uint16_t ediv, const std::array<uint8_t, 8>& rand) {
  rsi_bt_event_encryption_enabled_t e{};
  std::memcpy(e.dev_addr, link_->peer.data(), 6);
  e.enabled = 1;
  e.sc_enable = sc ? 1 : 0;
  e.localediv = ediv;
  std::memcpy(e.localrand, rand.data(), 8);
  std::memcpy(e.localltk, ltk.data(), 16);
  e.dev_addr_type = link_->peer_random ? 1 : 0;
  event(NwpEventBleEncryptionEnabled, 0, &e, sizeof e);
}

uint32_t BleRadio::ltk_reply(const BleAddress& peer, uint8_t reply_type, const smp::Block& ltk) {
  if (!link_to(peer)) return kNotConnected;
  if (!link_->encryption_pending) return kNoPendingRequest;
  // Cleared before either branch, so a second reply gets NO_PENDING_REQUEST. A negative reply
  // rejects encryption but still returns OK.
  link_->encryption_pending = false;
  if ((reply_type & RSI_BLE_LTK_REPLY_POSITIVE) == 0) {
    air_->send(kLlidControl, {LlRejectInd, kErrorKeyMissing});
    return SL_STATUS_OK;
  }
  start_encryption(ltk);
  encryption_enabled(ltk, (reply_type & RSI_BLE_LTK_REPLY_SECURE_CONNECTIONS) != 0, link_->enc_ediv,
                     link_->enc_rand);
  return SL_STATUS_OK;
}

uint32_t BleRadio::set_phy(const BleAddress& peer, uint8_t tx, uint8_t rx) {
  if (!link_to(peer)) return kNotConnected;
  // Each mask must be nonzero and use only the low three bits.
  if (tx == 0 || rx == 0 || (tx | rx) > 7) return SL_STATUS_INVALID_PARAMETER;
  air_->send(kLlidControl, {LlPhyReq, tx, rx});
  return SL_STATUS_OK;
}

uint32_t BleRadio::set_data_length(const BleAddress& peer, uint16_t octets, uint16_t time_us) {
  if (!link_to(peer)) return kNotConnected;
  // The request states our receive limits and the requested transmit octets, with time capped at
  // kMaxTime1M. Example: time_us 17040 is sent as 2120.
  if (octets < 27 || octets > 251 || time_us < 328 || time_us > 17040) return SL_STATUS_INVALID_PARAMETER;
  std::vector<uint8_t> req = {LlLengthReq};
  put16(req, kMaxOctets);
  put16(req, kMaxTime1M);
  put16(req, octets);
  put16(req, std::min<uint16_t>(time_us, kMaxTime1M));
  air_->send(kLlidControl, req);
  return SL_STATUS_OK;
}

uint32_t BleRadio::set_notify_buffers(const BleAddress& peer, uint8_t mode, uint8_t count) {
  if (!link_to(peer)) return kNotConnected;
  if (mode != 1 || count == 0 || count > RSI_BLE_MAX_NOTIFY_BUFFERS) return SL_STATUS_INVALID_PARAMETER;
  link_->notify_buffers = count;
  return SL_STATUS_OK;
}

// ---- The GATT database ---------------------------------------------------

uint32_t BleRadio::add_service(uint8_t uuid_size, const uint8_t* uuid_value, uint32_t& token, uint16_t& start_handle) {
  // Each service reserves handles start..start+RSI_BLE_MAX_ATTRIBUTES_PER_SERVICE, and the next
  // service starts after that end. The token is the 1-based index add_attribute expects. The
  // declaration is appended, which keeps attributes_ sorted because its handle exceeds every
  // handle so far.
  if (uuid_size != 2 && uuid_size != 16) return SL_STATUS_INVALID_PARAMETER;
  if (services_.size() >= RSI_BLE_MAX_SERVICES) return kDatabaseFull;
  const uint16_t start = services_.empty() ? 1 : static_cast<uint16_t>(services_.back().end + 1);
  Service s{static_cast<uint32_t>(services_.size() + 1), start,
            static_cast<uint16_t>(start + RSI_BLE_MAX_ATTRIBUTES_PER_SERVICE)};
  services_.push_back(s);
  // The service declaration: type 0x2800, the UUID as its value.
  Attribute declaration;
  declaration.handle = start;
  declaration.type = {0x00, 0x28};
  declaration.property = RSI_BLE_ATT_PROPERTY_READ;
  declaration.value = air_uuid(uuid_value, uuid_size);
  attributes_.push_back(declaration);
  token = s.token;
  start_handle = start;
  return SL_STATUS_OK;
}

uint32_t BleRadio::add_attribute(uint32_t service, uint16_t handle, uint8_t uuid_size, const uint8_t* uuid_value,
                                 uint8_t property, uint8_t config, const std::vector<uint8_t>& value) {
  if (uuid_size != 2 && uuid_size != 16) return SL_STATUS_INVALID_PARAMETER;
  if (value.size() > RSI_BLE_MAX_ATT_VALUE_LEN) return SL_STATUS_INVALID_PARAMETER;
  if (service == 0 || service > services_.size()) return kInvalidHandle;
  const Service& s = services_[service - 1];
  // The handle must be after the service's declaration, within the service's range, and not yet
  // used.
  if (handle <= s.start || handle > s.end || attribute(handle) != nullptr) return kInvalidHandle;
  Attribute a;
  a.handle = handle;
  a.type = air_uuid(uuid_value, uuid_size);
  a.property = property;
  a.config = config;
  a.value = value;
  // A characteristic declaration carries its value's UUID the same way.
  if (a.type == std::vector<uint8_t>{0x03, 0x28} && value.size() == 19) {
    const std::vector<uint8_t> uuid = air_uuid(value.data() + 3, 16);
    std::copy(uuid.begin(), uuid.end(), a.value.begin() + 3);
  }
  // Sorted insertion keeps attributes_ in handle order, which Find Information, group ends and
  // cccd_of depend on.
  auto at = std::lower_bound(attributes_.begin(), attributes_.end(), handle,
                             [](const Attribute& x, uint16_t h) { return x.handle < h; });
  attributes_.insert(at, a);
  return SL_STATUS_OK;
}

BleRadio::Attribute* BleRadio::attribute(uint16_t handle) {
  for (Attribute& a : attributes_)
    if (a.handle == handle) return &a;
  return nullptr;
}

// ---- Values toward the phone ----------------------------------------------

namespace {
// The CCCD of the characteristic whose value is `handle`: the next 0x2902
// before the next declaration.
template <typename Attributes>
uint16_t cccd_of(Attributes& attributes, uint16_t handle) {
  // Walks in handle order from the value's handle to the first CCCD before the next declaration.
  // It returns 0 when there is none, which makes notify and indicate return NOT_ALLOWED. Bit 1
  // enables notifications and bit 2 enables indications.
  bool after = false;
  for (auto& a : attributes) {
    if (a.handle == handle) {
      after = true;
      continue;
    }
    if (!after) continue;
    if (a.type == std::vector<uint8_t>{0x03, 0x28} || a.type == std::vector<uint8_t>{0x00, 0x28}) break;
    if (a.type == std::vector<uint8_t>{0x02, 0x29}) return a.cccd;
  }
  return 0;
}
}  // namespace

uint32_t BleRadio::notify(const BleAddress& peer, uint16_t handle, const std::vector<uint8_t>& value) {
  if (!link_to(peer)) return kNotConnected;
  const Attribute* a = attribute(handle);
  if (a == nullptr) return kInvalidHandle;
  // The 3-byte header plus the value must fit the MTU; at MTU 23, up to 20 value bytes.
  if (value.size() + 3 > link_->mtu) return kInvalidLength;
  if ((a->property & RSI_BLE_ATT_PROPERTY_NOTIFY) == 0 || (cccd_of(attributes_, handle) & 1) == 0) return kNotAllowed;
  // When buffers are full, more_data_wanted arms the MoreData event in pdus_sent. Each sent
  // notification counts against the buffers until pdus_sent frees it.
  if (link_->notify_in_flight >= link_->notify_buffers) {
    link_->more_data_wanted = true;
    return kBufferFull;
  }
  std::vector<uint8_t> pdu = {0x1B, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8)};
  pdu.insert(pdu.end(), value.begin(), value.end());
  ++link_->notify_in_flight;
  send_l2cap(0x0004, pdu);
  return SL_STATUS_OK;
}

uint32_t BleRadio::indicate(const BleAddress& peer, uint16_t handle, const std::vector<uint8_t>& value) {
  if (!link_to(peer)) return kNotConnected;
  const Attribute* a = attribute(handle);
  if (a == nullptr) return kInvalidHandle;
  if (value.size() + 3 > link_->mtu) return kInvalidLength;
  if ((a->property & RSI_BLE_ATT_PROPERTY_INDICATE) == 0 || (cccd_of(attributes_, handle) & 2) == 0) {
    return kNotAllowed;
  }
  // Only one indication may be outstanding until the AttConfirmation case in on_att clears
  // pending_indication.
  if (link_->pending_indication != 0) return kIndicationPending;
  link_->pending_indication = handle;
  std::vector<uint8_t> pdu = {0x1D, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8)};
  pdu.insert(pdu.end(), value.begin(), value.end());
  send_l2cap(0x0004, pdu);
  return SL_STATUS_OK;
}

uint32_t BleRadio::read_response(const BleAddress& peer, uint8_t type, uint16_t handle, uint16_t offset,
                                 const std::vector<uint8_t>& value) {
  (void)offset;
  if (!link_to(peer)) return kNotConnected;
  // The handle must match the read parked by att_read. The value is truncated to MTU-1 bytes after
  // the opcode.
  if (link_->pending_read == 0 || link_->pending_read != handle) return kNoPendingRequest;
  const uint8_t opcode = type == RSI_BLE_READ_BLOB_REQ ? 0x0D : 0x0B;
  std::vector<uint8_t> pdu = {opcode};
  const size_t room = link_->mtu - 1u;
  pdu.insert(pdu.end(), value.begin(), value.begin() + static_cast<ptrdiff_t>(std::min(room, value.size())));
  link_->pending_read = 0;
  send_l2cap(0x0004, pdu);
  return SL_STATUS_OK;
}

uint32_t BleRadio::write_response(const BleAddress& peer) {
  if (!link_to(peer)) return kNotConnected;
  // Clears the parked write and sends the Write Response that att_write withheld.
  if (link_->pending_write == 0) return kNoPendingRequest;
  link_->pending_write = 0;
  send_l2cap(0x0004, {0x13});
  return SL_STATUS_OK;
}

}  // namespace nwp_sim
