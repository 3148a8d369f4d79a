// What the NWP's Bluetooth LE radio hears and reaches: the 2.4 GHz air with
// the phones on it (sim/world implements it). The radio advertises on it and
// serves one connection; the air carries link-layer PDUs between the radio
// and the connected central on the boundaries of connection events, and
// calls the radio back through its port.
//
// Addresses are 6 bytes, least significant first (the air's order). A data
// PDU's payload is what follows the 2-byte link-layer header: an L2CAP
// frame (LLID 2) or a link-layer control PDU (LLID 3). One L2CAP frame goes
// in one PDU (at most 251 bytes); the model does not fragment.
//
// Runs on the simulated core's thread; nothing here blocks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace nwp_sim {

using BleAddress = std::array<uint8_t, 6>;

constexpr uint8_t kLlidContinuation = 1;
constexpr uint8_t kLlidStart = 2;    // an L2CAP frame
constexpr uint8_t kLlidControl = 3;  // a link-layer control PDU

struct BleAdvertisement {
  BleAddress address{};
  bool random_address = false;  // TxAdd
  std::vector<uint8_t> data;    // AdvData, at most 31 bytes
  uint32_t interval_us = 0;     // between two advertising events
};

// A central's CONNECT_IND, as the radio receives it.
struct BleConnectRequest {
  BleAddress central{};
  bool central_random = false;
  BleAddress advertiser{};      // the address the central answered
  uint16_t interval = 24;       // 1.25 ms units
  uint16_t latency = 0;         // connection events
  uint16_t timeout = 400;       // 10 ms units
};

// The radio, as the air sees it.
class BlePeripheralPort {
 public:
  virtual ~BlePeripheralPort() = default;
  // A central sent CONNECT_IND to the advertisement: true when the radio
  // takes it (its filter allows that central); it then stops advertising.
  virtual bool accept_connection(const BleConnectRequest& request) = 0;
  // A data PDU from the central at a connection event.
  virtual void link_pdu(uint8_t llid, const std::vector<uint8_t>& payload) = 0;
  // The radio's own PDUs left at this connection event (`count` of them).
  virtual void pdus_sent(size_t count) = 0;
  // The central ended the link (LL_TERMINATE_IND with `reason`), or it was
  // lost (supervision timeout, 0x08).
  virtual void link_closed(uint8_t reason) = 0;
};

class BleAir {
 public:
  virtual ~BleAir() = default;
  // Starts (or with nullopt stops) the radio's advertising; `port` hears
  // connections.
  virtual void advertise(const std::optional<BleAdvertisement>& advertisement, BlePeripheralPort* port) = 0;
  // A data PDU to the central, sent at the next connection event.
  virtual void send(uint8_t llid, std::vector<uint8_t> payload) = 0;
  // The radio ends the link: LL_TERMINATE_IND with `reason` goes at the next
  // connection event.
  virtual void terminate(uint8_t reason) = 0;
  // The radio stops answering at once (its reset): the central loses the
  // link after its supervision timeout.
  virtual void vanish() = 0;
  // The key the radio encrypts the link with from now on (all zero: none).
  // A central with another key loses the link (MIC failure).
  virtual void set_link_key(const std::array<uint8_t, 16>& key) = 0;
};

// The air the NWP's radio uses (null: nothing on the air).
void set_ble_air(BleAir* air);

}  // namespace nwp_sim
