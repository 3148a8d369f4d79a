// A phone: a Bluetooth LE central on the air (ble_air.h) that scans and
// decodes advertising data, connects, exchanges the MTU, discovers services,
// characteristics and descriptors, reads, writes with and without response,
// subscribes to notifications and indications (confirming indications),
// pairs and bonds (LE Secure Connections when it offers them, else legacy;
// Just Works), keeps its bond, encrypts with it on reconnection and
// resolves the device's private address with the IRK it received.
//
// Its operations are queued and run one after the other as the link
// allows (one ATT request at a time); each ends in `results()` with the
// moment it ended. Every entry point switches to the host's heap, so a test's
// firmware thread may call them; read results through the references given
// (copy them where you keep them). Runs on the simulated core's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nwp/ble_air.h"
#include "nwp/ble_smp_crypto.h"
#include "world/ble_air.h"

namespace world {

namespace smp = nwp_sim::smp;

struct PhoneConfig {
  std::string name = "phone";
  bool secure_connections = true;  // offers LE Secure Connections
  bool le_2m_phy = true;
  bool data_length_extension = true;
  uint16_t mtu = 247;               // offered in the MTU exchange
  uint16_t interval = 24;           // connection interval, 1.25 ms units (30 ms)
  uint16_t timeout = 400;           // supervision timeout, 10 ms units
  bool confirm_indications = true;
  bool pair_on_security_request = true;
};

// The advertising data's fields the phone understands.
struct Advertised {
  nwp_sim::BleAddress address{};
  bool random_address = false;
  uint8_t flags = 0;
  std::string name;                 // complete or shortened local name
  std::vector<uint16_t> services16; // 16-bit service UUIDs (incomplete or complete lists)
  std::optional<uint16_t> appearance;
  std::optional<uint16_t> company;  // manufacturer-specific data's company identifier
  bool resolved = false;            // a private address this phone's bond resolves
  bool malformed = false;           // a field ran past the data: the rest was ignored
};

struct GattService {
  uint16_t start = 0, end = 0;
  std::vector<uint8_t> uuid;  // least significant byte first
};
struct GattCharacteristic {
  uint16_t declaration = 0, value = 0;
  uint8_t properties = 0;
  std::vector<uint8_t> uuid;
  uint16_t cccd = 0;  // 0: none found
};

struct PhoneResult {
  enum class Kind { Connect, Mtu, Discover, Read, Write, WriteCommand, Subscribe, Pair, Encrypt, Disconnect };
  Kind kind;
  bool ok = false;
  uint8_t error = 0;        // ATT error code, SMP reason, or HCI reason
  std::vector<uint8_t> value;
  uint64_t cycles = 0;      // when it ended
};

struct Received {
  bool indication = false;
  uint16_t handle = 0;
  std::vector<uint8_t> value;
  uint64_t cycles = 0;
};

struct Bond {
  nwp_sim::BleAddress identity{};  // the device's identity address
  uint8_t identity_type = 0;
  smp::Block irk{};                 // the device's IRK, most significant first
  smp::Block ltk{};
  uint16_t ediv = 0;
  std::array<uint8_t, 8> rand{};
  bool secure_connections = false;
};

class Phone {
 public:
  explicit Phone(PhoneConfig config = {});
  ~Phone();
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;

  const PhoneConfig& config() const { return config_; }
  nwp_sim::BleAddress address() const { return address_; }

  // What the phone hears now (empty when nobody advertises).
  std::optional<Advertised> scan();

  // Queued operations.
  void connect(const nwp_sim::BleAddress& advertiser);
  void exchange_mtu();
  void discover();
  void read(uint16_t handle);
  void write(uint16_t handle, const std::vector<uint8_t>& value);
  void write_command(uint16_t handle, const std::vector<uint8_t>& value);
  // Writes the CCCD of the characteristic whose value is `handle` (found by
  // discovery, else handle + 1): 1 notifications, 2 indications, 0 off.
  void subscribe(uint16_t handle, uint16_t cccd_value);
  void pair();
  // Starts encryption with the bond's key (what a bonded phone does on
  // reconnection). A device that refuses for want of the key makes the
  // phone drop the bond (it pairs afresh on the device's next request).
  void encrypt();
  void disconnect();
  // Drops the bond.
  void forget() { bond_.reset(); }

  bool idle() const { return ops_.empty() && !busy_; }
  bool connected() const { return connected_; }
  bool encrypted() const { return encrypted_; }
  uint16_t mtu() const { return mtu_; }
  const std::optional<Bond>& bond() const { return bond_; }
  const std::vector<PhoneResult>& results() const { return results_; }
  const std::vector<Received>& received() const { return received_; }
  const std::vector<GattService>& services() const { return services_; }
  const std::vector<GattCharacteristic>& characteristics() const { return characteristics_; }
  // The value handle of the characteristic with this 16-bit UUID (0: none).
  uint16_t handle_of(uint16_t uuid16) const;
  // Sends raw bytes on an L2CAP channel (4 ATT, 6 SMP): for tests of
  // malformed PDUs. The answer lands in `raw_answers()`.
  void send_raw(uint16_t cid, const std::vector<uint8_t>& pdu);
  const std::vector<std::vector<uint8_t>>& raw_answers() const { return raw_answers_; }
  // Why the last link ended (HCI reason), 0 while none ended.
  uint8_t last_disconnect_reason() const { return last_reason_; }

  // From the air.
  void link_pdu(uint8_t llid, const std::vector<uint8_t>& payload);
  void link_closed(uint8_t reason);

 private:
  struct Op {
    PhoneResult::Kind kind;
    uint16_t handle = 0;
    std::vector<uint8_t> value;
    nwp_sim::BleAddress address{};
  };
  enum class Discovery { Services, Characteristics, Descriptors };
  void queue(Op op);
  void next();
  void finish(bool ok, uint8_t error = 0, std::vector<uint8_t> value = {});
  void att(const std::vector<uint8_t>& pdu);
  void l2cap(uint16_t cid, const std::vector<uint8_t>& pdu);
  void on_att(const std::vector<uint8_t>& pdu);
  void on_smp(const std::vector<uint8_t>& pdu);
  void on_control(const std::vector<uint8_t>& pdu);
  void discover_step(const std::vector<uint8_t>* answer);
  void smp_fail(uint8_t reason);
  void start_encryption(const smp::Block& key, uint16_t ediv, const std::array<uint8_t, 8>& rand);
  void send_identity();
  void random_bytes(uint8_t* out, size_t n);
  smp::TypedAddress own_typed() const;
  smp::TypedAddress peer_typed() const;

  PhoneConfig config_;
  nwp_sim::BleAddress address_{};
  smp::Block irk_{};
  std::deque<Op> ops_;
  bool busy_ = false;
  std::optional<Op> current_;
  std::vector<PhoneResult> results_;
  std::vector<Received> received_;
  std::vector<std::vector<uint8_t>> raw_answers_;
  bool raw_pending_ = false;
  std::optional<Bond> bond_;
  uint64_t random_state_ = 0;

  // The link.
  bool connected_ = false;
  bool encrypted_ = false;
  nwp_sim::BleAddress peer_{};
  bool peer_random_ = false;
  uint16_t mtu_ = 23;
  uint8_t last_reason_ = 0;
  std::vector<GattService> services_;
  std::vector<GattCharacteristic> characteristics_;
  Discovery discovery_ = Discovery::Services;
  uint16_t discovery_next_ = 1;

  // Pairing (this phone initiates).
  struct Pairing {
    bool active = false;
    bool sc = false;
    smp::PairingPdu request{};
    smp::PairingPdu response{};
    smp::Block local_random{};
    smp::Block peer_confirm{};
    smp::Block peer_random{};
    smp::KeyPair key{};
    smp::Key256 peer_x{}, peer_y{};
    smp::Block mac_key{};
    smp::Block key_for_link{};
    Bond bond{};
    uint8_t keys_to_receive = 0;
  } pairing_;
};

// Phones by name, for the control commands: the one named, made on first
// use; `phones()` lists them; world::reset forgets them all.
Phone& phone(const std::string& name);
std::vector<std::string> phone_names();
void forget_phones();

}  // namespace world
