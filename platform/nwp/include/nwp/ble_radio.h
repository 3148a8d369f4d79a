// The NWP's Bluetooth LE controller and host as one peripheral: advertising
// with an accept-list filter and private addresses, one connection, the GATT
// server database and its ATT traffic, SMP pairing as responder (LE Secure
// Connections with P-256 when the phone offers it, legacy otherwise; Just
// Works, as the device has no input and no output), key distribution and
// the LTK request on reconnection. The commands (ble_commands.cpp) call in;
// what happens on the air reaches the core as NWP events.
//
// Everything volatile is dropped at the NWP's reset. Runs on the simulated
// core's thread; not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "nwp/ble_air.h"
#include "nwp/ble_smp_crypto.h"
#include "nwp/nwp.h"

namespace nwp_sim {

// Little-endian fields of the air's PDUs.
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Radio timing: a command's work beyond the common overhead.
constexpr uint64_t kBleCommandCycles = kCommandOverheadCycles + cycles_from_us(10);
// The radio's own ATT MTU offer.
constexpr uint16_t kBleRadioMtu = 251;
// SMP: the pairing fails when the phone is silent this long.
constexpr uint64_t kSmpTimeoutCycles = cycles_from_us(30'000'000);

// ATT error codes the server answers with.
enum AttError : uint8_t {
  AttInvalidHandle = 0x01,
  AttReadNotPermitted = 0x02,
  AttWriteNotPermitted = 0x03,
  AttInvalidPdu = 0x04,
  AttRequestNotSupported = 0x06,
  AttInvalidOffset = 0x07,
  AttAttributeNotFound = 0x0A,
  AttAttributeNotLong = 0x0B,
  AttInvalidAttributeValueLength = 0x0D,
  AttUnlikelyError = 0x0E,
  AttUnsupportedGroupType = 0x10,
};

class BleRadio final : public BlePeripheralPort {
 public:
  explicit BleRadio(Nwp& nwp);

  void set_air(BleAir* air) { air_ = air; }
  // The NWP restarted: advertising, the link, the database, the lists and
  // the keys are gone.
  void reset();

  // Commands (status 0, or the negative RSI_ERROR_* / sl_status_t value).
  uint32_t set_advertise_data(const std::vector<uint8_t>& data);
  uint32_t start_advertising(const uint8_t* params, size_t length);
  uint32_t stop_advertising();
  uint32_t set_random_address(const BleAddress& address);
  uint32_t clear_accept_list();
  uint32_t add_to_accept_list(const BleAddress& address, uint8_t type);
  uint32_t disconnect(const BleAddress& peer);
  uint32_t set_phy(const BleAddress& peer, uint8_t tx, uint8_t rx);
  uint32_t set_data_length(const BleAddress& peer, uint16_t octets, uint16_t time_us);
  uint32_t set_notify_buffers(const BleAddress& peer, uint8_t mode, uint8_t count);
  uint32_t add_service(const uint8_t uuid_size, const uint8_t* uuid_value, uint32_t& token, uint16_t& start_handle);
  uint32_t add_attribute(uint32_t service, uint16_t handle, uint8_t uuid_size, const uint8_t* uuid_value,
                         uint8_t property, uint8_t config, const std::vector<uint8_t>& value);
  uint32_t read_response(const BleAddress& peer, uint8_t type, uint16_t handle, uint16_t offset,
                         const std::vector<uint8_t>& value);
  uint32_t write_response(const BleAddress& peer);
  uint32_t notify(const BleAddress& peer, uint16_t handle, const std::vector<uint8_t>& value);
  uint32_t indicate(const BleAddress& peer, uint16_t handle, const std::vector<uint8_t>& value);
  uint32_t pair_response(const BleAddress& peer, uint8_t io_capability, uint8_t mitm);
  uint32_t pair_request(const BleAddress& peer, uint8_t io_capability, uint8_t mitm);
  uint32_t ltk_reply(const BleAddress& peer, uint8_t reply_type, const smp::Block& ltk);
  uint32_t set_local_irk(const smp::Block& irk);
  uint32_t change_resolving_list(uint8_t process, uint8_t type, const BleAddress& address, const smp::Block& peer_irk,
                                 const smp::Block& local_irk);
  uint32_t set_address_resolution(bool enable, uint16_t timeout_s);
  uint32_t set_privacy_mode(uint8_t type, const BleAddress& address, uint8_t mode);

  // BlePeripheralPort
  bool accept_connection(const BleConnectRequest& request) override;
  void link_pdu(uint8_t llid, const std::vector<uint8_t>& payload) override;
  void pdus_sent(size_t count) override;
  void link_closed(uint8_t reason) override;

  // For tests and the fuzz target.
  bool connected() const { return link_.has_value(); }
  bool advertising() const { return advertising_; }
  uint16_t mtu() const { return link_ ? link_->mtu : 0; }
  // ATT and SMP PDUs that the radio refused as malformed since the reset.
  uint64_t refused_pdus() const { return refused_pdus_; }

 private:
  struct Attribute {
    uint16_t handle = 0;
    std::vector<uint8_t> type;  // the UUID, least significant byte first (2 or 16 bytes)
    uint8_t property = 0;
    uint8_t config = 0;
    std::vector<uint8_t> value;
    uint16_t cccd = 0;  // a CCCD's value, per link
  };
  struct Service {
    uint32_t token = 0;
    uint16_t start = 0;
    uint16_t end = 0;  // the last handle it may take
  };
  struct ResolvingEntry {
    uint8_t type = 0;
    BleAddress identity{};
    smp::Block peer_irk{};  // most significant first
    smp::Block local_irk{};
    uint8_t privacy_mode = 0;
  };
  enum class SmpState { Idle, WaitConfirm, WaitRandom, WaitPublicKey, WaitScConfirmSent, WaitDhKeyCheck, WaitEncryption,
                        WaitKeys };
  struct Pairing {
    SmpState state = SmpState::Idle;
    bool responded = false;
    bool secure_connections = false;
    smp::PairingPdu request{};
    smp::PairingPdu response{};
    smp::Block tk{};
    smp::Block mconfirm{};
    smp::Block local_random{};
    smp::Block peer_random{};
    smp::Block stk_or_ltk{};
    smp::KeyPair local_key{};
    smp::Key256 peer_x{};
    smp::Key256 peer_y{};
    smp::Block mac_key{};
    smp::Block dist_ltk{};  // legacy: the LTK this radio distributes
    uint16_t dist_ediv = 0;
    std::array<uint8_t, 8> dist_rand{};
    uint8_t keys_expected = 0;  // the phone's key distribution still to come (bit 1: identity)
    smp::Block peer_irk{};
    BleAddress peer_identity{};
    uint8_t peer_identity_type = 0;
    bool requested = false;  // the phone's request waits for the firmware's answer
  };
  struct Link {
    BleAddress peer{};
    bool peer_random = false;
    BleAddress local{};  // the address this device used
    bool local_random = false;
    uint16_t interval = 24;
    uint16_t latency = 0;
    uint16_t timeout = 400;
    uint16_t mtu = 23;
    uint8_t notify_buffers = 0;
    uint8_t notify_in_flight = 0;  // notifications queued on the air, not yet sent
    bool more_data_wanted = false;
    uint16_t pending_read = 0;   // handle whose read waits for the firmware
    uint8_t pending_read_opcode = 0;
    uint16_t pending_write = 0;  // handle whose write request waits
    uint16_t pending_indication = 0;
    bool encrypted = false;
    bool encryption_pending = false;  // LL_ENC_REQ waits for the firmware's LTK reply
    bool ltk_from_reply = false;
    std::array<uint8_t, 8> enc_rand{};
    uint16_t enc_ediv = 0;
    Pairing pairing;
  };

  // GAP.
  void advertise_now();
  BleAddress advertising_address(bool& random) const;
  const ResolvingEntry* resolving_entry(const BleAddress& identity) const;
  bool link_to(const BleAddress& peer) const;
  void event(uint16_t id, uint16_t status, const void* record, size_t size);
  void send_l2cap(uint16_t cid, const std::vector<uint8_t>& pdu);
  void end_link(uint8_t reason, bool tell_air);
  void on_control(const std::vector<uint8_t>& payload);
  void start_encryption(const smp::Block& key);
  void encryption_enabled(const smp::Block& ltk, bool sc, uint16_t ediv, const std::array<uint8_t, 8>& rand);

  // ATT (ble_att_server.cpp).
  void on_att(const std::vector<uint8_t>& pdu);
  void att_error(uint8_t opcode, uint16_t handle, uint8_t code);
  Attribute* attribute(uint16_t handle);
  void att_find_information(const std::vector<uint8_t>& pdu);
  void att_read_by_type(const std::vector<uint8_t>& pdu, bool group);
  void att_read(const std::vector<uint8_t>& pdu);
  void att_write(const std::vector<uint8_t>& pdu, bool with_response);

  // SMP (ble_smp_responder.cpp).
  void on_smp(const std::vector<uint8_t>& pdu);
  void smp_send(std::vector<uint8_t> pdu);
  void smp_fail(uint8_t reason);
  void smp_legacy_confirm(const std::vector<uint8_t>& pdu);
  void smp_random(const std::vector<uint8_t>& pdu);
  void smp_public_key(const std::vector<uint8_t>& pdu);
  void smp_dhkey_check(const std::vector<uint8_t>& pdu);
  void smp_identity(const std::vector<uint8_t>& pdu);
  void smp_distribute_keys();
  void smp_keys_done();
  smp::TypedAddress typed(const BleAddress& address, bool random) const;
  void random_bytes(uint8_t* out, size_t length);
  void refuse(uint16_t cid, const char* what);

  Nwp& nwp_;
  BleAir* air_ = nullptr;

  // Volatile state.
  std::vector<uint8_t> adv_data_;
  std::array<uint8_t, 16> adv_params_{};  // rsi_ble_req_adv_t as given
  bool advertising_ = false;
  BleAddress random_address_{};
  bool random_address_set_ = false;
  std::vector<std::pair<BleAddress, uint8_t>> accept_list_;
  std::vector<ResolvingEntry> resolving_list_;
  bool resolution_enabled_ = false;
  uint16_t rpa_timeout_s_ = 900;
  smp::Block local_irk_{};
  std::optional<BleAddress> rpa_;  // the private address in use
  uint64_t rpa_made_cycles_ = 0;
  std::vector<Service> services_;
  std::vector<Attribute> attributes_;  // in handle order
  std::optional<Link> link_;
  uint64_t refused_pdus_ = 0;
  uint64_t random_counter_ = 0;
};

// The radio of the chip's NWP.
BleRadio& ble_radio();

}  // namespace nwp_sim
