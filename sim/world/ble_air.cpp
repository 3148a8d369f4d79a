// The BLE air (ble_air.h).
#include "world/ble_air.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "nwp/nwp.h"
#include "rtos_sim.h"
#include "world/phone.h"

namespace world {
namespace {

// The advertising channel's fixed access address and CRC init; scan and connect record their PDUs
// with these, while data PDUs use the per-link values set in connect.
constexpr uint32_t kAdvertisingAccessAddress = 0x8E89BED6;
constexpr uint32_t kAdvertisingCrcInit = 0x555555;
constexpr uint8_t kAdvInd = 0x00;
constexpr uint8_t kConnectInd = 0x05;
constexpr uint8_t kLlTerminateInd = 0x02;
constexpr uint8_t kReasonTimeout = 0x08;
constexpr uint8_t kReasonMicFailure = 0x3D;
constexpr uint8_t kReasonLocalHost = 0x16;
constexpr uint8_t kReasonNotEstablished = 0x3E;
// Time on the air between two PDUs of an event: a 1M packet and the
// inter-frame space, roughly.
constexpr uint64_t kPduSpacingUs = 400;

uint64_t cycles_of_us(uint64_t us) { return nwp_sim::cycles_from_us(us); }
// Connection intervals count 1.25 ms units: an interval of 24 gives 24 x 1250 = 30000 us, 30 ms.
uint64_t interval_cycles(uint16_t interval) { return cycles_of_us(uint64_t{interval} * 1250); }

// Mirrors a byte's bits, e.g. 0x01 becomes 0x80 and 0x0F becomes 0xF0.
uint8_t reverse_bits(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1) << (7 - i)));
  return r;
}

// Appends `v` least significant byte first, the order the access address takes in the CONNECT_IND
// and in each recorded packet.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::array<uint8_t, 3> ble_crc(uint32_t crc_init, const uint8_t* pdu, size_t length) {
  // The LFSR of x^24 + x^10 + x^9 + x^6 + x^4 + x^3 + x + 1, data bits in
  // least significant first; the register goes out from position 23.
  uint32_t reg = crc_init & 0xFFFFFF;
  for (size_t i = 0; i < length; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      // Each byte enters from bit 0 upward; the feedback is the register's top bit xor the data
      // bit, and a set feedback xors the taps in after the shift.
      const uint32_t feedback = ((reg >> 23) ^ (pdu[i] >> bit)) & 1;
      reg = (reg << 1) & 0xFFFFFF;
      if (feedback) reg ^= 0x00065B;
    }
  }
  // The register's bytes are taken high to low and each mirrored, the order they go on the air.
  return {reverse_bits(static_cast<uint8_t>(reg >> 16)), reverse_bits(static_cast<uint8_t>(reg >> 8)),
          reverse_bits(static_cast<uint8_t>(reg))};
}

// Replaces the advertisement and the radio port together; an empty advertisement hides the device
// from scan and connect, while an existing link is left as it is.
void BleAir::advertise(const std::optional<nwp_sim::BleAdvertisement>& advertisement,
                       nwp_sim::BlePeripheralPort* port) {
  rtos_sim::HostScope host;
  advertisement_ = advertisement;
  radio_ = port;
}

// Returns nothing while not advertising; otherwise builds an ADV_IND whose header sets 0x40 for a
// random address and whose length is 6 + data (31 data bytes give 37), recorded at the current
// cycle.
std::optional<HeardAdvertisement> BleAir::scan() {
  rtos_sim::HostScope host;
  if (!advertisement_) return std::nullopt;
  HeardAdvertisement heard{advertisement_->address, advertisement_->random_address, advertisement_->data};
  std::vector<uint8_t> pdu = {static_cast<uint8_t>(kAdvInd | (heard.random_address ? 0x40 : 0)),
                              static_cast<uint8_t>(6 + heard.data.size())};
  pdu.insert(pdu.end(), heard.address.begin(), heard.address.end());
  pdu.insert(pdu.end(), heard.data.begin(), heard.data.end());
  write_packet(kAdvertisingAccessAddress, kAdvertisingCrcInit, pdu, rtos_sim::now_cycles());
  return heard;
}

bool BleAir::connect(Phone& phone, const nwp_sim::BleAddress& advertiser, uint16_t interval, uint16_t timeout) {
  rtos_sim::HostScope host;
  // These refusals schedule no delayed close; only a missing or refusing radio makes the phone
  // hear the not-established reason later.
  if (central_ != nullptr || !advertisement_ || advertisement_->address != advertiser) return false;
  ++connections_;
  // Each connection gets its own access address and CRC init from the running count: the first
  // link's CRC init is 0x123456, the second's 0x2468AC.
  access_address_ = 0x50C0FFEE ^ (connections_ * 0x01010101u);
  crc_init_ = (0x123456 * connections_) & 0xFFFFFF;
  nwp_sim::BleConnectRequest request;
  request.central = phone.address();
  request.central_random = false;
  request.advertiser = advertiser;
  request.interval = interval;
  request.timeout = timeout;
  // CONNECT_IND: InitA, AdvA, then the link's parameters.
  std::vector<uint8_t> pdu = {static_cast<uint8_t>(kConnectInd | (advertisement_->random_address ? 0x80 : 0)), 34};
  pdu.insert(pdu.end(), request.central.begin(), request.central.end());
  pdu.insert(pdu.end(), advertiser.begin(), advertiser.end());
  put32(pdu, access_address_);
  pdu.push_back(static_cast<uint8_t>(crc_init_));
  pdu.push_back(static_cast<uint8_t>(crc_init_ >> 8));
  pdu.push_back(static_cast<uint8_t>(crc_init_ >> 16));
  // Window size, window offset, interval, latency, supervision timeout, the five-byte channel map
  // and the hop byte, multi-byte fields least significant first.
  const uint8_t ll[] = {2, 0, 0, static_cast<uint8_t>(interval), static_cast<uint8_t>(interval >> 8), 0, 0,
                        static_cast<uint8_t>(timeout), static_cast<uint8_t>(timeout >> 8), 0xFF, 0xFF, 0xFF, 0xFF,
                        0x1F, 0x05 | (1 << 5)};
  pdu.insert(pdu.end(), ll, ll + sizeof ll);
  write_packet(kAdvertisingAccessAddress, kAdvertisingCrcInit, pdu, rtos_sim::now_cycles());
  // The CONNECT_IND is recorded before the radio answers, so a refused request still shows in the
  // capture; the advertisement stays up, so the phone can try again.
  if (radio_ == nullptr || !radio_->accept_connection(request)) {
    // With interval 24 the phone hears the close 6 x 30 ms = 180 ms later.
    close_later(&phone, rtos_sim::now_cycles() + kEstablishIntervals * interval_cycles(interval),
                kReasonNotEstablished);
    return false;
  }
  // Accepted: advertising ends, and what an earlier link left (sequence bits, keys, queues,
  // pending terminations) is reset before the first event.
  advertisement_.reset();
  central_ = &phone;
  interval_ = interval;
  timeout_ = timeout;
  sn_central_ = sn_radio_ = 0;
  radio_key_ = central_key_ = {};
  to_radio_.clear();
  to_central_.clear();
  radio_terminates_.reset();
  central_terminates_.reset();
  // The first event: the transmit window after 1.25 ms, then one interval.
  next_event_cycles_ = rtos_sim::now_cycles() + cycles_of_us(1250) + interval_cycles(interval);
  schedule_next_event();
  return true;
}

void BleAir::schedule_next_event() {
  // Keeps at most one pending event; the flag is cleared before connection_event runs so that it
  // can schedule the next one.
  if (event_scheduled_) return;
  event_scheduled_ = true;
  event_id_ = rtos_sim::schedule_event(next_event_cycles_, [this] {
    event_scheduled_ = false;
    connection_event();
  });
}

// Dropped while there is no link; otherwise waits in the queue for the next connection event.
void BleAir::send(uint8_t llid, std::vector<uint8_t> payload) {
  rtos_sim::HostScope host;
  if (central_ != nullptr) to_central_.push_back(Pdu{llid, std::move(payload)});
}

void BleAir::central_send(uint8_t llid, std::vector<uint8_t> payload) {
  rtos_sim::HostScope host;
  if (central_ != nullptr) to_radio_.push_back(Pdu{llid, std::move(payload)});
}

// Only noted here; connection_event records the LL_TERMINATE_IND and closes the link.
void BleAir::terminate(uint8_t reason) {
  rtos_sim::HostScope host;
  if (central_ != nullptr) radio_terminates_ = reason;
}

void BleAir::central_terminate(uint8_t reason) {
  rtos_sim::HostScope host;
  if (central_ != nullptr) central_terminates_ = reason;
}

// These take no HostScope; the two keys are compared at each connection event.
void BleAir::set_link_key(const std::array<uint8_t, 16>& key) { radio_key_ = key; }
void BleAir::central_set_key(const std::array<uint8_t, 16>& key) { central_key_ = key; }

// Advertising stops and the radio's port is forgotten; a linked phone's pending event is cancelled
// and the radio is not told.
void BleAir::vanish() {
  rtos_sim::HostScope host;
  advertisement_.reset();
  radio_ = nullptr;
  if (central_ == nullptr) return;
  if (event_scheduled_) rtos_sim::cancel_event(event_id_);
  event_scheduled_ = false;
  Phone* phone = central_;
  central_ = nullptr;
  // The supervision timeout counts 10 ms units: a timeout of 100 tells the phone 1 s later.
  const uint64_t supervision = cycles_of_us(uint64_t{timeout_} * 10'000);
  close_later(phone, rtos_sim::now_cycles() + supervision, kReasonTimeout);
}

void BleAir::close_later(Phone* phone, uint64_t at_cycles, uint8_t reason) {
  rtos_sim::schedule_event(at_cycles, [this, phone, reason] {
    // The phone may have been destroyed meanwhile, so the pointer is used only while phones_ still
    // holds it; phone_gone removes it.
    if (std::find(phones_.begin(), phones_.end(), phone) != phones_.end()) phone->link_closed(reason);
  });
}

void BleAir::phone_made(Phone& phone) {
  rtos_sim::HostScope host;
  phones_.push_back(&phone);
}

void BleAir::phone_gone(Phone& phone) {
  rtos_sim::HostScope host;
  // Removed first so that no pending close_later reaches this phone; if it was the central, the
  // link ends at once and the radio hears a timeout.
  phones_.erase(std::remove(phones_.begin(), phones_.end(), &phone), phones_.end());
  if (central_ != &phone) return;
  if (event_scheduled_) rtos_sim::cancel_event(event_id_);
  event_scheduled_ = false;
  central_ = nullptr;
  to_radio_.clear();
  to_central_.clear();
  if (radio_ != nullptr) radio_->link_closed(kReasonTimeout);
}

void BleAir::close_link(uint8_t radio_reason, uint8_t phone_reason) {
  // Both ends are copied and the link cleared before either callback, so a callback that calls
  // back into the air finds no link; the radio hears first, and no further event follows.
  Phone* phone = central_;
  nwp_sim::BlePeripheralPort* radio = radio_;
  central_ = nullptr;
  to_radio_.clear();
  to_central_.clear();
  if (radio != nullptr) radio->link_closed(radio_reason);
  if (phone != nullptr) phone->link_closed(phone_reason);
}

// Moves up to kPdusPerEvent queued PDUs each way, records and delivers them, then checks the keys
// and pending terminations; only a link still open schedules the next event.
void BleAir::connection_event() {
  rtos_sim::HostScope host;
  if (central_ == nullptr) return;
  const uint64_t at = next_event_cycles_;
  size_t to_radio = std::min(to_radio_.size(), kPdusPerEvent);
  size_t to_central = std::min(to_central_.size(), kPdusPerEvent);
  uint64_t t = at;
  // An event counts as busy even when its only content is a radio termination still held back by
  // queued data.
  const bool busy = to_radio + to_central != 0 || radio_terminates_ || central_terminates_;
  if (busy) ++busy_events_;
  // The central's PDUs first, then the radio's (each answered in turn on a
  // real link; the order of delivery is the same).
  std::vector<Pdu> for_radio(to_radio_.begin(), to_radio_.begin() + static_cast<ptrdiff_t>(to_radio));
  to_radio_.erase(to_radio_.begin(), to_radio_.begin() + static_cast<ptrdiff_t>(to_radio));
  std::vector<Pdu> for_central(to_central_.begin(), to_central_.begin() + static_cast<ptrdiff_t>(to_central));
  to_central_.erase(to_central_.begin(), to_central_.begin() + static_cast<ptrdiff_t>(to_central));
  // Recorded times step 400 us per PDU from the event's start: two central PDUs and one radio PDU
  // land at at, at + 400 us and at + 800 us.
  for (const Pdu& p : for_radio) {
    record_data(true, p.llid, p.payload, t);
    t += cycles_of_us(kPduSpacingUs);
  }
  for (const Pdu& p : for_central) {
    record_data(false, p.llid, p.payload, t);
    t += cycles_of_us(kPduSpacingUs);
  }
  for (const Pdu& p : for_radio) {
    // A delivery callback may close the link, so each loop stops once either end is gone.
    if (central_ == nullptr || radio_ == nullptr) break;
    radio_->link_pdu(p.llid, p.payload);
  }
  // The radio learns how many of its PDUs went out before the phone receives them.
  if (radio_ != nullptr && central_ != nullptr && !for_central.empty()) radio_->pdus_sent(for_central.size());
  for (const Pdu& p : for_central) {
    if (central_ == nullptr) break;
    central_->link_pdu(p.llid, p.payload);
  }
  if (central_ == nullptr) return;
  // Both ends encrypt: a key that differs fails the first packet's check.
  if (radio_key_ != std::array<uint8_t, 16>{} && central_key_ != std::array<uint8_t, 16>{} &&
      radio_key_ != central_key_) {
    return close_link(kReasonMicFailure, kReasonMicFailure);
  }
  // The central's termination wins over the radio's; it is recorded after the event's data, and
  // the phone's side hears the local-host reason.
  if (central_terminates_) {
    record_data(true, nwp_sim::kLlidControl, {kLlTerminateInd, *central_terminates_}, t);
    return close_link(*central_terminates_, kReasonLocalHost);
  }
  // The radio's termination waits until no PDU toward the central is queued, so its last data
  // still reaches the phone.
  if (radio_terminates_ && to_central_.empty()) {
    record_data(false, nwp_sim::kLlidControl, {kLlTerminateInd, *radio_terminates_}, t);
    return close_link(kReasonLocalHost, *radio_terminates_);
  }
  // Counted from the event's scheduled time, not the current one, so events stay on the interval
  // grid even when delivery cost cycles.
  next_event_cycles_ = at + interval_cycles(interval_);
  schedule_next_event();
}

// ---- Recording -------------------------------------------------------------

bool BleAir::record(const std::string& path, std::string& error) {
  rtos_sim::HostScope host;
  // An earlier recording is closed first, so one file at most is open.
  stop_recording();
  pcap_ = std::fopen(path.c_str(), "wb");
  if (pcap_ == nullptr) {
    error = "cannot write the BLE recording " + path + ": " + std::strerror(errno) + " (check the directory exists)";
    return false;
  }
  // The pcap header: version 2.4, microseconds, link type 251.
  const uint32_t header[] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 251};
  std::fwrite(header, sizeof header, 1, pcap_);
  return true;
}

void BleAir::stop_recording() {
  if (pcap_ != nullptr) std::fclose(pcap_);
  pcap_ = nullptr;
}

// Does nothing while not recording. The packet is access address, PDU and CRC-24; the timestamp
// splits into seconds and microseconds, e.g. 1031250 us gives 1 s and 31250 us.
void BleAir::write_packet(uint32_t access_address, uint32_t crc_init, const std::vector<uint8_t>& pdu,
                          uint64_t at_cycles) {
  if (pcap_ == nullptr) return;
  std::vector<uint8_t> packet;
  put32(packet, access_address);
  packet.insert(packet.end(), pdu.begin(), pdu.end());
  const auto crc = ble_crc(crc_init, pdu.data(), pdu.size());
  packet.insert(packet.end(), crc.begin(), crc.end());
  const uint64_t us = at_cycles / (rtos_sim::kCyclesPerSecond / 1000000u);
  const uint32_t record[] = {static_cast<uint32_t>(us / 1000000), static_cast<uint32_t>(us % 1000000),
                             static_cast<uint32_t>(packet.size()), static_cast<uint32_t>(packet.size())};
  std::fwrite(record, sizeof record, 1, pcap_);
  std::fwrite(packet.data(), packet.size(), 1, pcap_);
  // Flushed after each packet so the file can be read while the simulation runs.
  std::fflush(pcap_);
}

// Sequence bits change only while a recording is open; each direction's SN flips after every PDU
// it records.
void BleAir::record_data(bool from_central, uint8_t llid, const std::vector<uint8_t>& payload, uint64_t at_cycles) {
  if (pcap_ == nullptr) return;
  // Every PDU is acknowledged at once: NESN is the other side's next SN.
  uint8_t& sn = from_central ? sn_central_ : sn_radio_;
  const uint8_t other_sn = from_central ? sn_radio_ : sn_central_;
  // LLID in the low two bits, SN at bit 3.
  const uint8_t header0 = static_cast<uint8_t>(llid | (other_sn ? 0 : 0) | (sn << 3));
  std::vector<uint8_t> pdu = {header0, static_cast<uint8_t>(payload.size())};
  pdu.insert(pdu.end(), payload.begin(), payload.end());
  write_packet(access_address_, crc_init_, pdu, at_cycles);
  sn ^= 1;
}

// The connection count, the radio port and the phone list stay as they are, so links after a clear
// still get new access addresses.
void BleAir::clear() {
  rtos_sim::HostScope host;
  if (event_scheduled_) rtos_sim::cancel_event(event_id_);
  event_scheduled_ = false;
  advertisement_.reset();
  central_ = nullptr;
  to_radio_.clear();
  to_central_.clear();
  busy_events_ = 0;
  stop_recording();
}

BleAir& ble_air() {
  // Built once on first use, under HostScope so the air is host memory, and attached to the NWP
  // before the first caller gets it.
  static BleAir* instance = [] {
    rtos_sim::HostScope host;
    auto* a = new BleAir();  // lives as long as the process
    nwp_sim::set_ble_air(a);
    return a;
  }();
  return *instance;
}

}  // namespace world
