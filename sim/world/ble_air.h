// The Bluetooth LE air: the device's radio advertising and its one
// connection, and the phones (phone.h) that scan and connect. Data PDUs wait
// for the connection's next event (every connection interval from the
// CONNECT_IND), up to kPdusPerEvent each way per event, the central first;
// so every exchange lands on connection-event boundaries in virtual time.
//
// What crosses the air can be recorded as a pcap file of link type 251
// (LINKTYPE_BLUETOOTH_LE_LL: access address, header, payload, CRC-24): the
// advertising PDUs a phone's scan hears, CONNECT_IND and every data PDU.
// Encrypted links are recorded in clear (the model does not encrypt; a
// central with another key than the radio's loses the link with a MIC
// failure instead).
//
// The process has one air, attached to the NWP the first time it is used
// (ble_air()); world::reset empties it. Runs on the simulated core's thread;
// its entry points may be called from a test's firmware thread (they switch
// to the host's heap themselves).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nwp/ble_air.h"

namespace world {

class Phone;

// An advertisement as a scanner receives it.
struct HeardAdvertisement {
  nwp_sim::BleAddress address{};
  bool random_address = false;
  std::vector<uint8_t> data;
};

class BleAir final : public nwp_sim::BleAir {
 public:
  static constexpr size_t kPdusPerEvent = 4;
  // After a CONNECT_IND the central waits this many intervals for the
  // peripheral's first answer before it gives up (0x3E).
  static constexpr uint32_t kEstablishIntervals = 6;

  // nwp_sim::BleAir (the radio's side).
  void advertise(const std::optional<nwp_sim::BleAdvertisement>& advertisement,
                 nwp_sim::BlePeripheralPort* port) override;
  void send(uint8_t llid, std::vector<uint8_t> payload) override;
  void terminate(uint8_t reason) override;
  void vanish() override;
  void set_link_key(const std::array<uint8_t, 16>& key) override;

  // The phones' side. What a scanner hears now (recorded as an ADV_IND).
  std::optional<HeardAdvertisement> scan();
  // A CONNECT_IND from `phone` to `advertiser` with `interval` (1.25 ms
  // units): true when the radio took it; `phone` then hears the link's PDUs
  // until it closes. False when nobody advertises there or the radio's
  // filter refuses the phone (the phone learns it kEstablishIntervals later
  // from Phone::link_closed with 0x3E).
  bool connect(Phone& phone, const nwp_sim::BleAddress& advertiser, uint16_t interval, uint16_t timeout);
  void central_send(uint8_t llid, std::vector<uint8_t> payload);
  void central_terminate(uint8_t reason);
  void central_set_key(const std::array<uint8_t, 16>& key);
  bool connected() const { return central_ != nullptr; }
  // Phones come and go: a phone that is destroyed leaves the air (its link,
  // if it had one, is lost to the radio) and hears nothing more.
  void phone_made(Phone& phone);
  void phone_gone(Phone& phone);
  uint16_t interval() const { return interval_; }
  // Connection events that carried something, since the last reset.
  uint64_t busy_events() const { return busy_events_; }

  // Recording: false with `error` when the file cannot be written.
  bool record(const std::string& path, std::string& error);
  void stop_recording();

  // Back to an empty air (world::reset): no advertising, no link, the
  // recording closed.
  void clear();

 private:
  struct Pdu {
    uint8_t llid;
    std::vector<uint8_t> payload;
  };
  void schedule_next_event();
  // Tells `phone` that its link closed, later, if it is still on the air.
  void close_later(Phone* phone, uint64_t at_cycles, uint8_t reason);
  void connection_event();
  void close_link(uint8_t radio_reason, uint8_t phone_reason);
  void write_packet(uint32_t access_address, uint32_t crc_init, const std::vector<uint8_t>& pdu, uint64_t at_cycles);
  void record_data(bool from_central, uint8_t llid, const std::vector<uint8_t>& payload, uint64_t at_cycles);

  std::optional<nwp_sim::BleAdvertisement> advertisement_;
  nwp_sim::BlePeripheralPort* radio_ = nullptr;
  Phone* central_ = nullptr;
  uint16_t interval_ = 0;
  uint16_t timeout_ = 0;
  uint64_t next_event_cycles_ = 0;
  uint64_t event_id_ = 0;
  bool event_scheduled_ = false;
  std::vector<Pdu> to_radio_;
  std::vector<Pdu> to_central_;
  std::optional<uint8_t> radio_terminates_;
  std::optional<uint8_t> central_terminates_;
  std::array<uint8_t, 16> radio_key_{};
  std::array<uint8_t, 16> central_key_{};
  uint32_t access_address_ = 0;
  uint32_t crc_init_ = 0;
  uint32_t connections_ = 0;
  uint8_t sn_central_ = 0, sn_radio_ = 0;
  uint64_t busy_events_ = 0;
  FILE* pcap_ = nullptr;
  std::vector<Phone*> phones_;
};

// The process's BLE air, attached to the NWP's radio.
BleAir& ble_air();

// The CRC-24 of a link-layer PDU (header and payload) with `crc_init`, as
// its three bytes go on the air.
std::array<uint8_t, 3> ble_crc(uint32_t crc_init, const uint8_t* pdu, size_t length);

}  // namespace world
