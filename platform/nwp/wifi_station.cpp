/*
 * Simulates the NWP's Wi-Fi station: scanning, storing scan results, joining, losing the link and
 * rejoining, all against a WifiAir that reports the networks it hears and admits or drops the
 * station. Work that takes time is scheduled with after() on the NWP clock. Each such callback
 * carries a counter (epoch_ for the link, scan_epoch_ for scans, beacon_watch_ for the beacon
 * timer) and checks it when it fires, so a reset, a link change or a newer request quietly drops
 * stale work. The link moves from Idle to Joining to Associated, and to Rejoining when the AP is
 * lost; every change goes through enter(), which bumps epoch_. The host learns of state changes
 * through module-state events and of finished scans through scan-done events, and receives a
 * join's status later through answer_later.
 */
#include "wifi_station.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "features.h"
#include "sl_status.h"
#include "sl_wifi_types.h"

namespace nwp_sim {
namespace {

// These are one-byte copies of the SDK's security modes, compared directly with the security bytes
// in requests and heard networks.
constexpr uint8_t kOpen = SL_WIFI_OPEN, kWpa = SL_WIFI_WPA, kWpa2 = SL_WIFI_WPA2, kWpaWpa2Mixed = SL_WIFI_WPA_WPA2_MIXED,
                  kWpa3 = SL_WIFI_WPA3, kWpa3Transition = SL_WIFI_WPA3_TRANSITION;
// A max_retry_attempts equal to this value means rejoin attempts never run out.
constexpr uint32_t kNoRetryLimit = 0xFFFFFFFFu;
// The network type written into every stored scan entry.
constexpr uint8_t kInfrastructure = 1;
constexpr NwpWifiAdvancedClient kDefaultAdvanced{SL_WIFI_DEFAULT_MAX_RETRY_ATTEMPTS, SL_WIFI_DEFAULT_SCAN_INTERVAL_S,
                                                 SL_WIFI_DEFAULT_BEACON_MISSED_COUNT, 0};

// join refuses any of these with NOT_SUPPORTED.
bool enterprise(uint8_t security) {
  return security == SL_WIFI_WPA_ENTERPRISE || security == SL_WIFI_WPA2_ENTERPRISE ||
         security == SL_WIFI_WPA3_ENTERPRISE || security == SL_WIFI_WPA3_TRANSITION_ENTERPRISE;
}

// Whether a station asking for `wanted` can join a network announcing `offered`.
bool compatible(uint8_t wanted, uint8_t offered) {
  // For example, a WPA2 station may join a WPA3-transition network, but a WPA3 station may not
  // join a plain WPA2 one. Open only matches open, through the equality check.
  if (wanted == offered) return true;
  switch (wanted) {
    case kWpa: return offered == kWpaWpa2Mixed;
    case kWpa2: return offered == kWpaWpa2Mixed || offered == kWpa3Transition;
    case kWpaWpa2Mixed: return offered == kWpa || offered == kWpa2;
    case kWpa3: return offered == kWpa3Transition;
    case kWpa3Transition: return offered == kWpa2 || offered == kWpa3 || offered == kWpaWpa2Mixed;
    default: return false;
  }
}

// Strongest first; equal strength by BSSID, so a scan's order is fixed.
void sort_by_strength(std::vector<HeardNetwork>& networks) {
  // If two networks had the same strength and the same BSSID, stable_sort would keep them in the
  // order they were heard.
  std::stable_sort(networks.begin(), networks.end(), [](const HeardNetwork& a, const HeardNetwork& b) {
    return a.rssi_dbm != b.rssi_dbm ? a.rssi_dbm > b.rssi_dbm : a.bssid < b.bssid;
  });
}

// The stored RSSI is a magnitude: -51 dBm becomes 51, any positive dBm becomes 0, and anything
// below -255 dBm becomes 255.
uint8_t rssi_magnitude(int dbm) { return static_cast<uint8_t>(std::clamp(-dbm, 0, 255)); }

Reply ok() { return Reply{SL_STATUS_OK, {}}; }
Reply status(uint32_t s) { return Reply{s, {}}; }

}  // namespace

// Leaves the AP before network_ is cleared, because leave() needs the BSSID. Bumping all three
// counters drops every pending callback: scan, join, rejoin and beacon timer.
void WifiStation::reset() {
  // The AP forgets a station that was associated or being admitted.
  if (link_ != Link::Idle && air_ != nullptr) air_->leave(network_.bssid, this);
  epoch_++;
  scan_epoch_++;
  beacon_watch_++;
  started_ = false;
  advanced_ = kDefaultAdvanced;
  credentials_.clear();
  scanning_ = false;
  stored_.clear();
  link_ = Link::Idle;
  target_ = Target{};
  network_ = HeardNetwork{};
  rejoin_attempts_ = 0;
}

void WifiStation::after(uint64_t cycles, std::function<void()> fn) {
  nwp_.schedule(nwp_.now_cycles() + cycles, std::move(fn));
}

// Bumping epoch_ here makes every callback scheduled under the previous link state return without
// acting.
void WifiStation::enter(Link link) {
  link_ = link;
  epoch_++;
}

// Channel, RSSI and BSSID are filled in only for the associated state; other events carry them
// zeroed.
void WifiStation::report(uint8_t state, uint8_t reason) {
  NwpWifiModuleState event{};
  event.timestamp_ms = nwp_.uptime_ms();
  event.state_code = state;
  event.reason_code = reason;
  if (state == NWP_WIFI_STATE_ASSOCIATED) {
    event.channel = network_.channel;
    event.rssi = rssi_magnitude(network_.rssi_dbm);
    std::memcpy(event.bssid, network_.bssid.data(), 6);
  }
  nwp_.queue_event(NwpEventWifiModuleState, bytes_of(event));
}

Reply WifiStation::init(const NwpWifiInitRequest&) {
  started_ = true;
  return ok();
}

Reply WifiStation::set_advanced(const NwpWifiAdvancedClient& request) {
  if (!started_) return status(SL_STATUS_SI91X_STATION_NOT_STARTED);
  // Zero is refused for both values: scan_interval sets the wait between rejoin attempts, and
  // beacon_missed_count multiplies the beacon interval.
  if (request.scan_interval == 0 || request.beacon_missed_count == 0) return status(SL_STATUS_INVALID_PARAMETER);
  advanced_ = request;
  return ok();
}

// A zero bitmap means the default channels. The cost is the number of set bits times the
// per-channel cost, so a bitmap with three bits costs three channels.
uint64_t WifiStation::scan_cycles(const NwpWifiScanRequest& request) {
  uint16_t channels = request.channel_bitmap_2g4 != 0 ? request.channel_bitmap_2g4 : kDefaultScanChannels;
  uint64_t per_channel = request.type == NWP_WIFI_SCAN_PASSIVE ? kScanPassiveChannelCycles : kScanActiveChannelCycles;
  return uint64_t(std::popcount(channels)) * per_channel;
}

Reply WifiStation::start_scan(const NwpWifiScanRequest& request) {
  if (!started_) return status(SL_STATUS_SI91X_STATION_NOT_STARTED);
  // A bitmap bit outside kAllScanChannels, an SSID longer than 32 bytes or an unknown scan type is
  // refused before any state is checked.
  if (request.type > NWP_WIFI_SCAN_EXTENDED || request.ssid_length > 32 ||
      (request.channel_bitmap_2g4 & ~kAllScanChannels) != 0) {
    return status(SL_STATUS_INVALID_PARAMETER);
  }
  // Rejoining counts as associated here, so a scan cannot start while the station hunts for its
  // lost AP.
  if (link_ == Link::Associated || link_ == Link::Rejoining) return status(SL_STATUS_SI91X_SCAN_WHILE_ASSOCIATED);
  if (scanning_) return status(SL_STATUS_IN_PROGRESS);  // the running scan's end answers this one too
  scanning_ = true;
  // The request is captured by value, because the caller's copy is gone by the time the scan ends.
  uint64_t scan_epoch = ++scan_epoch_;
  after(scan_cycles(request), [this, scan_epoch, request] { scan_done(scan_epoch, request); });
  return status(SL_STATUS_IN_PROGRESS);
}

void WifiStation::scan_done(uint64_t scan_epoch, NwpWifiScanRequest request) {
  // Only start_scan and reset bump scan_epoch_. A reset in the middle of a scan therefore drops
  // its end, and reset has already cleared scanning_.
  if (scan_epoch != scan_epoch_) return;
  scanning_ = false;
  uint16_t channels = request.channel_bitmap_2g4 != 0 ? request.channel_bitmap_2g4 : kDefaultScanChannels;
  std::vector<HeardNetwork> heard = air_ != nullptr ? air_->heard(channels) : std::vector<HeardNetwork>{};
  // An empty SSID means no filter; otherwise only exact matches are kept.
  std::string only(reinterpret_cast<const char*>(request.ssid), request.ssid_length);
  std::erase_if(heard, [&](const HeardNetwork& n) { return !only.empty() && n.ssid != only; });
  sort_by_strength(heard);
  // The list is capped after sorting, so the entries kept are the strongest ones.
  if (heard.size() > NWP_WIFI_MAX_STORED_SCAN_RESULTS) heard.resize(NWP_WIFI_MAX_STORED_SCAN_RESULTS);
  stored_.clear();
  for (const HeardNetwork& n : heard) {
    // The entry is zeroed first, so an SSID shorter than 32 bytes is followed by zeros. A 32-byte
    // SSID fills the field with no terminator.
    NwpWifiScanEntry e{};
    e.rf_channel = n.channel;
    e.security_mode = n.security;
    e.rssi = rssi_magnitude(n.rssi_dbm);
    e.network_type = kInfrastructure;
    std::memcpy(e.ssid, n.ssid.data(), std::min<size_t>(n.ssid.size(), 32));
    std::memcpy(e.bssid, n.bssid.data(), 6);
    stored_.push_back(e);
  }
  // The event's count is the number of entries actually stored, after filtering and capping.
  nwp_.queue_event(NwpEventWifiScanDone, bytes_of(NwpWifiScanDone{SL_STATUS_OK, uint32_t(stored_.size())}));
}

Reply WifiStation::scan_results(const NwpWifiScanResultsRequest& request) const {
  if (!started_) return status(SL_STATUS_SI91X_STATION_NOT_STARTED);
  // Results are read in pages. first is clamped so the subtraction below cannot underflow, and
  // each answer holds at most the remainder, request.max and the per-answer limit. Example: with
  // 40 stored, first 32 and max 64, the answer holds 8 entries. The header always carries the
  // total stored.
  size_t first = std::min<size_t>(request.first, stored_.size());
  size_t count = std::min<size_t>({stored_.size() - first, request.max, NWP_WIFI_SCAN_ENTRIES_PER_ANSWER});
  Reply reply = ok();
  reply.payload = bytes_of(NwpWifiScanResultsHeader{uint16_t(stored_.size()), uint16_t(count)});
  for (size_t i = 0; i < count; i++) {
    std::vector<uint8_t> entry = bytes_of(stored_[first + i]);
    reply.payload.insert(reply.payload.end(), entry.begin(), entry.end());
  }
  return reply;
}

Reply WifiStation::flush_scan_results() {
  if (!started_) return status(SL_STATUS_SI91X_STATION_NOT_STARTED);
  stored_.clear();
  return ok();
}

// Setting the same id again replaces the stored text.
Reply WifiStation::set_credential(uint32_t id, std::string value) {
  if (!started_) return status(SL_STATUS_SI91X_STATION_NOT_STARTED);
  credentials_[id] = std::move(value);
  return ok();
}

// A join searches the default channels whatever the last scan asked for, and keeps only exact SSID
// matches. It picks the strongest compatible network. If none is compatible, found is true,
// compatible is false and network is the strongest match.
WifiStation::Attempt WifiStation::search() const {
  Attempt attempt;
  std::vector<HeardNetwork> heard = air_ != nullptr ? air_->heard(kDefaultScanChannels) : std::vector<HeardNetwork>{};
  std::erase_if(heard, [&](const HeardNetwork& n) { return n.ssid != target_.ssid; });
  if (heard.empty()) return attempt;
  sort_by_strength(heard);
  attempt.found = true;
  attempt.network = heard.front();
  for (const HeardNetwork& n : heard) {
    if (compatible(target_.security, n.security)) {
      attempt.compatible = true;
      attempt.network = n;
      break;
    }
  }
  return attempt;
}

// Open networks need no handshake. SAE time is added when WPA3 is wanted, or when WPA3-transition
// is wanted and the network offers WPA3 or WPA3-transition.
uint64_t WifiStation::handshake_cycles(const HeardNetwork& network) const {
  if (target_.security == kOpen) return 0;
  bool sae = target_.security == kWpa3 ||
             (target_.security == kWpa3Transition && (network.security == kWpa3 || network.security == kWpa3Transition));
  return kKeyHandshakeCycles + (sae ? kSaeCycles : 0);
}

// An association is refused with INVALID_STATE and a running scan with BUSY. A rejoin under way
// first leaves its AP, which may already have admitted the station. Open networks get credential
// id 0. The reply's third field is set, and the real status follows through answer_later.
Reply WifiStation::join(const NwpWifiJoinRequest& request) {
  if (!started_) return status(SL_STATUS_SI91X_STATION_NOT_STARTED);
  if (request.ssid_length == 0 || request.ssid_length > 32 || request.security > NWP_WIFI_SECURITY_MAX) {
    return status(SL_STATUS_INVALID_PARAMETER);
  }
  if (enterprise(request.security)) return status(SL_STATUS_NOT_SUPPORTED);
  if (link_ == Link::Associated) return status(SL_STATUS_INVALID_STATE);
  if (scanning_) return status(SL_STATUS_BUSY);
  if (link_ == Link::Rejoining) air_->leave(network_.bssid, this);
  target_ = Target{std::string(reinterpret_cast<const char*>(request.ssid), request.ssid_length), request.security,
                   request.security == kOpen ? 0u : request.credential_id};
  enter(Link::Joining);  // ends a rejoin under way
  uint64_t epoch = epoch_;
  after(kJoinSearchCycles, [this, epoch] { join_searched(epoch); });
  return Reply{SL_STATUS_OK, {}, true};
}

// Runs kJoinSearchCycles after join(). A missing credential becomes an empty passphrase. The AP's
// admission is decided now, but its outcome reaches the host only after the association and
// handshake time. network_ is set at once, so a disconnect in between leaves the right AP.
void WifiStation::join_searched(uint64_t epoch) {
  if (epoch != epoch_) return;
  Attempt attempt = search();
  if (!attempt.found) return join_failed(SL_STATUS_SI91X_NO_AP_FOUND, NWP_WIFI_REASON_AP_NOT_FOUND);
  if (!attempt.compatible) return join_failed(SL_STATUS_SI91X_SECURITY_MISMATCH, NWP_WIFI_REASON_WRONG_CREDENTIALS);
  auto credential = credentials_.find(target_.credential_id);
  std::string passphrase = target_.security == kOpen || credential == credentials_.end() ? "" : credential->second;
  HeardNetwork network = attempt.network;
  switch (air_->associate(network.bssid, passphrase, this)) {
    case WifiAir::Admission::Gone: return join_failed(SL_STATUS_SI91X_NO_AP_FOUND, NWP_WIFI_REASON_AP_NOT_FOUND);
    case WifiAir::Admission::WrongPassphrase:
      after(kAssociateCycles + kHandshakeFailCycles, [this, epoch] {
        if (epoch == epoch_) join_failed(SL_STATUS_SI91X_WRONG_PASSPHRASE, NWP_WIFI_REASON_WRONG_CREDENTIALS);
      });
      return;
    case WifiAir::Admission::Admitted:
      network_ = network;
      after(kAssociateCycles + handshake_cycles(network), [this, epoch, network] {
        if (epoch != epoch_) return;
        associated(network);
        nwp_.answer_later(NwpQueueWlan, ok());
      });
      return;
  }
}

// The failure is reported twice: as a module-state event and as the join's delayed answer.
void WifiStation::join_failed(uint32_t failure, uint8_t reason) {
  enter(Link::Idle);
  report(NWP_WIFI_STATE_UNASSOCIATED, reason);
  nwp_.answer_later(NwpQueueWlan, status(failure));
}

// If the AP went away during the handshake, the missed-beacon timer starts at once.
void WifiStation::associated(const HeardNetwork& network) {
  network_ = network;
  enter(Link::Associated);
  rejoin_attempts_ = 0;
  report(NWP_WIFI_STATE_ASSOCIATED, NWP_WIFI_REASON_NONE);
  if (!air_->find(network.bssid)) beacons_stopped();  // went off the air during the handshake
}

// The first rejoin attempt starts immediately, under the new epoch.
void WifiStation::lose_link(uint8_t reason) {
  air_->leave(network_.bssid, this);
  enter(Link::Rejoining);
  rejoin_attempts_ = 0;
  report(NWP_WIFI_STATE_UNASSOCIATED, reason);
  rejoin_attempt(epoch_);
}

// With max_retry_attempts 3, attempts 1 to 3 run and the fourth call gives up, going idle with
// AP_NOT_FOUND.
void WifiStation::rejoin_attempt(uint64_t epoch) {
  if (epoch != epoch_) return;
  if (advanced_.max_retry_attempts != kNoRetryLimit && rejoin_attempts_ >= advanced_.max_retry_attempts) {
    enter(Link::Idle);
    report(NWP_WIFI_STATE_UNASSOCIATED, NWP_WIFI_REASON_AP_NOT_FOUND);
    return;
  }
  rejoin_attempts_++;
  // The interval to the next attempt is measured from when this attempt started, not from when it
  // ended.
  uint64_t start = nwp_.now_cycles();
  after(kJoinSearchCycles, [this, epoch, start] { rejoin_searched(epoch, start); });
}

// A network that is found but no longer compatible is treated as a wrong passphrase, which ends
// the rejoin. If the network is gone, the next attempt is due scan_interval seconds after this one
// began, but never earlier than now. With scan_interval 4, an attempt begun at t = 10 s schedules
// the next at 14 s.
void WifiStation::rejoin_searched(uint64_t epoch, uint64_t attempt_start) {
  if (epoch != epoch_) return;
  Attempt attempt = search();
  WifiAir::Admission admission = WifiAir::Admission::Gone;
  if (attempt.found && attempt.compatible) {
    auto credential = credentials_.find(target_.credential_id);
    std::string passphrase = target_.security == kOpen || credential == credentials_.end() ? "" : credential->second;
    admission = air_->associate(attempt.network.bssid, passphrase, this);
  } else if (attempt.found) {
    admission = WifiAir::Admission::WrongPassphrase;  // the network changed its security
  }
  HeardNetwork network = attempt.network;
  switch (admission) {
    case WifiAir::Admission::Gone: {
      uint64_t next = attempt_start + uint64_t{advanced_.scan_interval} * cycles_from_us(1000000);
      nwp_.schedule(std::max(next, nwp_.now_cycles()), [this, epoch] { rejoin_attempt(epoch); });
      return;
    }
    case WifiAir::Admission::WrongPassphrase:
      after(kAssociateCycles + kHandshakeFailCycles, [this, epoch] {
        if (epoch != epoch_) return;
        enter(Link::Idle);
        report(NWP_WIFI_STATE_UNASSOCIATED, NWP_WIFI_REASON_WRONG_CREDENTIALS);
      });
      return;
    // No host request is waiting during a rejoin, so success sends only the associated event, with
    // no answer_later.
    case WifiAir::Admission::Admitted:
      network_ = network;
      after(kAssociateCycles + handshake_cycles(network), [this, epoch, network] {
        if (epoch == epoch_) associated(network);
      });
      return;
  }
}

// An idle station answers OK with no event. Otherwise it leaves the AP, whether associated,
// admitted during a join or admitted during a rejoin.
Reply WifiStation::disconnect() {
  if (!started_) return status(SL_STATUS_SI91X_STATION_NOT_STARTED);
  if (link_ == Link::Idle) return ok();
  air_->leave(network_.bssid, this);  // associated, or admitted during a rejoin
  enter(Link::Idle);
  report(NWP_WIFI_STATE_UNASSOCIATED, NWP_WIFI_REASON_BY_REQUEST);
  return ok();
}

Reply WifiStation::interface_info() const {
  if (!started_) return status(SL_STATUS_SI91X_STATION_NOT_STARTED);
  if (link_ != Link::Associated) return status(SL_STATUS_SI91X_NOT_ASSOCIATED);
  NwpWifiInterfaceInfo info{};
  // A fixed value of 1 is reported, since this path is reached only when associated.
  info.state = 1;
  info.security = network_.security;
  info.channel_number = network_.channel;
  std::memcpy(info.bssid, network_.bssid.data(), 6);
  std::memcpy(info.mac_address, nwp_.identity().wifi_mac.data(), 6);
  size_t n = std::min<size_t>(network_.ssid.size(), 32);
  std::memcpy(info.ssid, network_.ssid.data(), n);
  info.ssid_length = static_cast<uint8_t>(n);
  return Reply{SL_STATUS_OK, bytes_of(info)};
}

// The live strength is read if the AP is still heard; otherwise the last known one is returned. It
// is sent as a signed dBm value, unlike the magnitudes in scan entries.
Reply WifiStation::rssi() const {
  if (!started_) return status(SL_STATUS_SI91X_STATION_NOT_STARTED);
  if (link_ != Link::Associated) return status(SL_STATUS_SI91X_NOT_ASSOCIATED);
  std::optional<HeardNetwork> now = air_->find(network_.bssid);
  int32_t dbm = now ? now->rssi_dbm : network_.rssi_dbm;
  return Reply{SL_STATUS_OK, bytes_of(dbm)};
}

Reply WifiStation::send_frame(const std::vector<uint8_t>& frame) {
  if (!started_) return status(SL_STATUS_SI91X_STATION_NOT_STARTED);
  // The size is checked before the association, so a frame of the wrong size gets
  // INVALID_PARAMETER even when not associated.
  if (frame.size() < NWP_ETHERNET_MIN_FRAME || frame.size() > NWP_ETHERNET_MAX_FRAME) {
    return status(SL_STATUS_INVALID_PARAMETER);
  }
  if (link_ != Link::Associated) return status(SL_STATUS_SI91X_NOT_ASSOCIATED);
  air_->send(network_.bssid, frame);
  return ok();
}

void WifiStation::frame_from_air(const std::vector<uint8_t>& frame) {
  // Frames heard while not associated are dropped.
  if (link_ == Link::Associated) nwp_.queue_frame(frame);
}

void WifiStation::deauthenticated() {
  if (link_ == Link::Associated) lose_link(NWP_WIFI_REASON_DEAUTHENTICATED);
}

// Each call bumps beacon_watch_, so a later call restarts the timer and the earlier callback
// returns. With beacon_missed_count 20, the link is lost after 20 beacon intervals unless the AP
// is heard again by then.
void WifiStation::beacons_stopped() {
  if (link_ != Link::Associated) return;
  uint64_t watch = ++beacon_watch_;
  uint64_t epoch = epoch_;
  after(uint64_t{advanced_.beacon_missed_count} * kBeaconIntervalCycles, [this, watch, epoch] {
    if (watch != beacon_watch_ || epoch != epoch_) return;
    if (air_->find(network_.bssid)) return;  // back on the air in time
    lose_link(NWP_WIFI_REASON_BEACON_LOST);
  });
}

}  // namespace nwp_sim
