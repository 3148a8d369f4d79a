// The phone (phone.h).
#include "world/phone.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "nwp/ble_radio.h"
#include "rtos_sim.h"

namespace world {
namespace {

using nwp_sim::le16;
using nwp_sim::put16;
using Kind = PhoneResult::Kind;

// ATT opcodes the phone sends or recognizes; for each request/response pair listed here the
// response is the request plus one.
enum : uint8_t {
  AttErrorRsp = 0x01, AttMtuReq = 0x02, AttMtuRsp = 0x03, AttFindInfoReq = 0x04, AttFindInfoRsp = 0x05,
  AttReadByTypeReq = 0x08, AttReadByTypeRsp = 0x09, AttReadReq = 0x0A, AttReadRsp = 0x0B, AttReadByGroupReq = 0x10,
  AttReadByGroupRsp = 0x11, AttWriteReq = 0x12, AttWriteRsp = 0x13, AttNotification = 0x1B, AttIndication = 0x1D,
  AttConfirmation = 0x1E, AttWriteCmd = 0x52,
};
enum : uint8_t {
  SmpPairingRequest = 0x01, SmpPairingResponse = 0x02, SmpPairingConfirm = 0x03, SmpPairingRandom = 0x04,
  SmpPairingFailed = 0x05, SmpEncryptionInformation = 0x06, SmpCentralIdentification = 0x07,
  SmpIdentityInformation = 0x08, SmpIdentityAddressInformation = 0x09, SmpSecurityRequest = 0x0B,
  SmpPairingPublicKey = 0x0C, SmpPairingDhKeyCheck = 0x0D,
};
// Link-layer control opcodes, sent with nwp_sim::kLlidControl and dispatched in on_control.
enum : uint8_t {
  LlEncReq = 0x03, LlEncRsp = 0x04, LlStartEncReq = 0x05, LlStartEncRsp = 0x06, LlFeatureReq = 0x08,
  LlFeatureRsp = 0x09, LlRejectInd = 0x0D, LlLengthReq = 0x14, LlLengthRsp = 0x15, LlPhyReq = 0x16,
  LlPhyUpdateInd = 0x18,
};
// kReasonRemoteUser goes to central_terminate on disconnect; kKeyMissing is the LlRejectInd reason
// that makes the phone drop its bond.
constexpr uint8_t kReasonRemoteUser = 0x13;
constexpr uint8_t kKeyMissing = 0x06;


}  // namespace

// The name is hashed into h, which seeds random_state_ and supplies the address, so two phones
// with the same name get the same address and IRK.
Phone::Phone(PhoneConfig config) : config_(std::move(config)) {
  rtos_sim::HostScope host;
  // A public address and an IRK of the phone's own, fixed by its name.
  uint64_t h = 1469598103934665603ull;
  for (char c : config_.name) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  random_state_ = h;
  // Byte i takes bits 8i..8i+7 of h, so address_[0] is h's lowest byte.
  for (size_t i = 0; i < 6; ++i) address_[i] = static_cast<uint8_t>(h >> (8 * i));
  address_[5] &= 0x3F;  // a public address of a made-up company
  // The IRK is drawn from the stream seeded by h, and later draws (pairing randoms, SKD) continue
  // from there, so a given name and call order reproduce the same bytes.
  random_bytes(irk_.data(), irk_.size());
  ble_air().phone_made(*this);
}

Phone::~Phone() { ble_air().phone_gone(*this); }

// One linear congruential step per byte; each byte is the state's top 8 bits.
void Phone::random_bytes(uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    random_state_ = random_state_ * 6364136223846793005ull + 1442695040888963407ull;
    out[i] = static_cast<uint8_t>(random_state_ >> 56);
  }
}

// Advertising data is walked as length-type-value structures whose length byte counts the type
// byte plus the value.
std::optional<Advertised> Phone::scan() {
  rtos_sim::HostScope host;
  const auto heard = ble_air().scan();
  if (!heard) return std::nullopt;
  Advertised a;
  a.address = heard->address;
  a.random_address = heard->random_address;
  const auto& d = heard->data;
  for (size_t i = 0; i < d.size();) {
    const size_t length = d[i];
    // A zero length ends parsing, so trailing zero padding is not malformed.
    if (length == 0) break;
    // Example: d = {2, 0x01, 0x06}: length 2, 0+1+2 = 3 fits, flags becomes 6, i moves to 3 and
    // the loop ends; {5, 0x09, 'a'} needs 6 bytes but has 3, so it is marked malformed.
    if (i + 1 + length > d.size()) {
      a.malformed = true;
      break;
    }
    const uint8_t type = d[i + 1];
    const uint8_t* v = &d[i + 2];
    const size_t n = length - 1;
    // A field with an unexpected length is skipped silently; a repeated name, appearance or
    // company overwrites the earlier one, while service lists accumulate.
    if (type == 0x01 && n == 1) a.flags = v[0];
    if ((type == 0x08 || type == 0x09)) a.name.assign(reinterpret_cast<const char*>(v), n);
    if ((type == 0x02 || type == 0x03)) {
      // An odd trailing byte in a UUID list is ignored.
      for (size_t k = 0; k + 1 < n; k += 2) a.services16.push_back(le16(v + k));
    }
    if (type == 0x19 && n == 2) a.appearance = le16(v);
    if (type == 0xFF && n >= 2) a.company = le16(v);
    i += 1 + length;
  }
  // Resolution is tried only for random addresses and only with a bond; the address is reversed
  // first because the bond's IRK is kept most significant first.
  if (bond_ && a.random_address) a.resolved = smp::resolves(bond_->irk, smp::reversed(a.address));
  return a;
}

// Every queued operation passes here; it starts at once only when nothing is in progress,
// otherwise finish() starts it later through next().
void Phone::queue(Op op) {
  rtos_sim::HostScope host;
  ops_.push_back(std::move(op));
  if (!busy_) next();
}

void Phone::connect(const nwp_sim::BleAddress& advertiser) { queue(Op{Kind::Connect, 0, {}, advertiser}); }
void Phone::exchange_mtu() { queue(Op{Kind::Mtu, 0, {}, {}}); }
void Phone::discover() { queue(Op{Kind::Discover, 0, {}, {}}); }
void Phone::read(uint16_t handle) { queue(Op{Kind::Read, handle, {}, {}}); }
void Phone::write(uint16_t handle, const std::vector<uint8_t>& value) { queue(Op{Kind::Write, handle, value, {}}); }
void Phone::write_command(uint16_t handle, const std::vector<uint8_t>& value) {
  queue(Op{Kind::WriteCommand, handle, value, {}});
}
void Phone::subscribe(uint16_t handle, uint16_t cccd_value) {
  // The CCCD value is sent low byte first: 2 becomes {0x02, 0x00}.
  queue(Op{Kind::Subscribe, handle, {static_cast<uint8_t>(cccd_value), static_cast<uint8_t>(cccd_value >> 8)}, {}});
}
void Phone::pair() { queue(Op{Kind::Pair, 0, {}, {}}); }
void Phone::encrypt() { queue(Op{Kind::Encrypt, 0, {}, {}}); }
void Phone::disconnect() { queue(Op{Kind::Disconnect, 0, {}, {}}); }

// Bypasses the queue; raw_pending_ diverts the next ATT or SMP answer that is not a notification
// or indication into raw_answers_.
void Phone::send_raw(uint16_t cid, const std::vector<uint8_t>& pdu) {
  rtos_sim::HostScope host;
  raw_pending_ = true;
  l2cap(cid, pdu);
}

// Returns the first match in discovery order and compares only 2-byte UUIDs, so it gives 0 before
// discover() has run.
uint16_t Phone::handle_of(uint16_t uuid16) const {
  for (const GattCharacteristic& c : characteristics_)
    if (c.uuid.size() == 2 && le16(c.uuid.data()) == uuid16) return c.value;
  return 0;
}

// Ignored when no operation is current, so late or unexpected answers change nothing; after
// recording, it starts the next operation, which can finish at once and chain further.
void Phone::finish(bool ok, uint8_t error, std::vector<uint8_t> value) {
  if (!current_) return;
  results_.push_back(PhoneResult{current_->kind, ok, error, std::move(value), rtos_sim::now_cycles()});
  current_.reset();
  busy_ = false;
  next();
}

// Prefixes the four-byte length-and-channel header that link_pdu checks and strips on the way in.
void Phone::l2cap(uint16_t cid, const std::vector<uint8_t>& pdu) {
  std::vector<uint8_t> frame;
  put16(frame, static_cast<uint16_t>(pdu.size()));
  put16(frame, cid);
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  ble_air().central_send(nwp_sim::kLlidStart, std::move(frame));
}

void Phone::att(const std::vector<uint8_t>& pdu) { l2cap(0x0004, pdu); }

// busy_ is set before dispatch so that a queue() reached during this operation waits instead of
// starting a second one.
void Phone::next() {
  if (busy_ || ops_.empty()) return;
  current_ = ops_.front();
  ops_.pop_front();
  busy_ = true;
  const Op& op = *current_;
  // Without a link, every operation except Connect fails at once with 0x02, and finish moves on,
  // so a whole backlog fails in turn.
  if (op.kind != Kind::Connect && !connected_) return finish(false, 0x02);  // unknown connection
  std::vector<uint8_t> pdu;
  switch (op.kind) {
    case Kind::Connect:
      if (connected_) return finish(false, 0x0B);  // connection already exists
      peer_ = op.address;
      // An accepted connection resets the per-link state: unencrypted, MTU 23, no discovery
      // results; Connect finishes as soon as the feature request is sent.
      if (ble_air().connect(*this, op.address, config_.interval, config_.timeout)) {
        connected_ = true;
        encrypted_ = false;
        mtu_ = 23;
        services_.clear();
        characteristics_.clear();
        // The first feature byte is 0x21 with data length extension and 0x01 without; the second
        // is 0x01 with 2M PHY; the other six stay zero.
        const uint8_t features[8] = {static_cast<uint8_t>(config_.data_length_extension ? 0x21 : 0x01),
                                     static_cast<uint8_t>(config_.le_2m_phy ? 0x01 : 0x00)};
        std::vector<uint8_t> req = {LlFeatureReq};
        req.insert(req.end(), features, features + 8);
        ble_air().central_send(nwp_sim::kLlidControl, req);
        return finish(true);
      }
      // busy_ stays set with Connect current until link_closed reports the outcome.
      return;  // the refusal arrives as link_closed(0x3E)
    case Kind::Mtu:
      // MTU, Read, Write and Subscribe each send one request and stay current until on_att sees
      // their answer.
      pdu = {AttMtuReq};
      put16(pdu, config_.mtu);
      return att(pdu);
    case Kind::Discover:
      services_.clear();
      characteristics_.clear();
      discovery_ = Discovery::Services;
      discovery_next_ = 1;
      return discover_step(nullptr);
    case Kind::Read:
      pdu = {AttReadReq};
      put16(pdu, op.handle);
      return att(pdu);
    case Kind::Write:
    case Kind::Subscribe: {
      uint16_t handle = op.handle;
      if (op.kind == Kind::Subscribe) {
        // Subscribe writes to value handle + 1 unless discovery found a CCCD for that value
        // handle: value 0x0010 with none found writes 0x0011.
        handle = static_cast<uint16_t>(op.handle + 1);
        for (const GattCharacteristic& c : characteristics_)
          if (c.value == op.handle && c.cccd != 0) handle = c.cccd;
      }
      pdu = {AttWriteReq};
      put16(pdu, handle);
      pdu.insert(pdu.end(), op.value.begin(), op.value.end());
      return att(pdu);
    }
    case Kind::WriteCommand:
      pdu = {AttWriteCmd};
      put16(pdu, op.handle);
      pdu.insert(pdu.end(), op.value.begin(), op.value.end());
      // A write command gets no answer, so it finishes right after sending.
      att(pdu);
      return finish(true);
    case Kind::Pair: {
      pairing_ = Pairing{};
      pairing_.active = true;
      // Bit 0x08 of this byte is what on_smp tests on both PDUs to choose Secure Connections.
      const uint8_t auth = static_cast<uint8_t>(0x01 | 0x04 | (config_.secure_connections ? 0x08 : 0));
      // Byte 6 of the device's matching response becomes keys_to_receive, whose bits the key
      // distribution clears.
      pairing_.request = {SmpPairingRequest, 0x04, 0, auth, 16, 0x02, 0x03};
      random_bytes(pairing_.local_random.data(), 16);
      // Pair stays current until send_identity, smp_fail, a Pairing Failed from the device, or
      // link_closed ends it.
      return l2cap(0x0006, std::vector<uint8_t>(pairing_.request.begin(), pairing_.request.end()));
    }
    case Kind::Encrypt:
      if (!bond_) return finish(false, 0x06);  // no key
      return start_encryption(bond_->ltk, bond_->ediv, bond_->rand);
    case Kind::Disconnect:
      // Ends in link_closed, which reports success because the current kind is Disconnect.
      ble_air().central_terminate(kReasonRemoteUser);
      return;  // ends in link_closed
  }
}

// Non-control payloads must carry a length that equals the bytes after the 4-byte header:
// {3,0,4,0,0x0B,0xAA,0xBB} passes as a Read Response on channel 4; anything else is dropped.
void Phone::link_pdu(uint8_t llid, const std::vector<uint8_t>& payload) {
  rtos_sim::HostScope host;
  if (llid == nwp_sim::kLlidControl) return on_control(payload);
  if (payload.size() < 4 || le16(payload.data()) != payload.size() - 4) return;
  const uint16_t cid = le16(payload.data() + 2);
  const std::vector<uint8_t> pdu(payload.begin() + 4, payload.end());
  // Notifications and indications skip the raw capture so they still reach received_; only one
  // answer is captured per send_raw.
  if (raw_pending_ && (cid == 4 || cid == 6) && !pdu.empty() && pdu[0] != AttNotification && pdu[0] != AttIndication) {
    raw_pending_ = false;
    raw_answers_.push_back(pdu);
    return;
  }
  if (cid == 0x0004) on_att(pdu);
  if (cid == 0x0006) on_smp(pdu);
}

void Phone::link_closed(uint8_t reason) {
  rtos_sim::HostScope host;
  // Read before the state is cleared, since finish() resets current_.
  const bool was_connecting = current_ && current_->kind == Kind::Connect;
  connected_ = false;
  encrypted_ = false;
  last_reason_ = reason;
  pairing_ = Pairing{};
  // Only the Connect ends with the HCI reason; finish then runs next(), which fails later
  // non-Connect operations with 0x02.
  if (was_connecting) return finish(false, reason);
  // A current Disconnect counts as success; any other current operation fails with the reason.
  if (current_) finish(current_->kind == Kind::Disconnect, reason);
  // What waited needs a link: each ends failed.
  while (!ops_.empty() && ops_.front().kind != Kind::Connect) {
    current_ = ops_.front();
    ops_.pop_front();
    busy_ = true;
    finish(false, reason);
  }
}

// Answers the device's PHY and length requests, completes encryption, and reacts to rejections;
// every other control PDU is ignored.
void Phone::on_control(const std::vector<uint8_t>& pdu) {
  if (pdu.empty()) return;
  switch (pdu[0]) {
    case LlPhyReq: {
      // Both sides take what both can: 2M when this phone has it.
      const uint8_t phy = config_.le_2m_phy && (pdu[1] & 0x02) ? 0x02 : 0x01;
      ble_air().central_send(nwp_sim::kLlidControl, {LlPhyUpdateInd, phy, phy, 6, 0});
      return;
    }
    case LlLengthReq: {
      std::vector<uint8_t> rsp = {LlLengthRsp};
      // The same octet and time figures are offered for both directions: 251/2120 with data length
      // extension, 27/328 without.
      const uint16_t octets = config_.data_length_extension ? 251 : 27;
      const uint16_t time = config_.data_length_extension ? 2120 : 328;
      put16(rsp, octets);
      put16(rsp, time);
      put16(rsp, octets);
      put16(rsp, time);
      ble_air().central_send(nwp_sim::kLlidControl, rsp);
      return;
    }
    case LlStartEncReq:
      // The key during pairing is the one start_encryption stored; otherwise the bond's LTK;
      // without a bond, an empty Block.
      ble_air().central_set_key(pairing_.active ? pairing_.key_for_link : bond_ ? bond_->ltk : smp::Block{});
      ble_air().central_send(nwp_sim::kLlidControl, {LlStartEncRsp});
      encrypted_ = true;
      // Only an Encrypt ends here; a Pair continues until key distribution completes.
      if (current_ && current_->kind == Kind::Encrypt) finish(true);
      return;
    case LlRejectInd: {
      const uint8_t reason = pdu.size() > 1 ? pdu[1] : 0;
      // The device lost the key: the bond is worthless, the next security
      // request pairs afresh.
      if (reason == kKeyMissing) bond_.reset();
      // A reject during Pair leaves the Pair current.
      if (current_ && current_->kind == Kind::Encrypt) finish(false, reason);
      return;
    }
    default:
      return;  // feature and length answers, unknown responses
  }
}

void Phone::on_att(const std::vector<uint8_t>& pdu) {
  if (pdu.empty()) return;
  const uint8_t opcode = pdu[0];
  // Notifications and indications are recorded whatever operation is current; they need at least
  // an opcode and a two-byte handle.
  if (opcode == AttNotification || opcode == AttIndication) {
    if (pdu.size() < 3) return;
    received_.push_back(Received{opcode == AttIndication, le16(&pdu[1]),
                                 std::vector<uint8_t>(pdu.begin() + 3, pdu.end()), rtos_sim::now_cycles()});
    if (opcode == AttIndication && config_.confirm_indications) att({AttConfirmation});
    return;
  }
  if (!current_) return;
  const Kind kind = current_->kind;
  // During discovery every ATT answer, errors included, drives the walk.
  if (kind == Kind::Discover) return discover_step(&pdu);
  // An Error Response of exactly 5 bytes reports its error code from byte 4; any other size
  // reports 0.
  if (opcode == AttErrorRsp) return finish(false, pdu.size() == 5 ? pdu[4] : 0);
  if (kind == Kind::Mtu && opcode == AttMtuRsp && pdu.size() == 3) {
    // The MTU is clamped between 23 and the configured offer: with 247 offered, 185 gives 185, 20
    // gives 23, and 512 gives 247.
    mtu_ = std::max<uint16_t>(23, std::min(config_.mtu, le16(&pdu[1])));
    return finish(true);
  }
  // An answer that does not fit the current kind is ignored, and that operation stays current.
  if (kind == Kind::Read && opcode == AttReadRsp) return finish(true, 0, std::vector<uint8_t>(pdu.begin() + 1, pdu.end()));
  if ((kind == Kind::Write || kind == Kind::Subscribe) && opcode == AttWriteRsp) return finish(true);
}

// Discovery runs three walks (services, characteristics, descriptors), each from discovery_next_
// to 0xFFFF; nullptr sends the current phase's first request, and an answer either continues after
// its last handle or moves to the next phase.
void Phone::discover_step(const std::vector<uint8_t>* answer) {
  std::vector<uint8_t> req;
  if (answer != nullptr) {
    const std::vector<uint8_t>& a = *answer;
    const bool done = a[0] == AttErrorRsp;
    uint16_t last = 0;
    // Byte 1 gives the size of each entry: start handle, end handle, then the UUID in the
    // remaining bytes; a trailing partial entry is ignored.
    if (!done && discovery_ == Discovery::Services && a[0] == AttReadByGroupRsp && a.size() >= 2 && a[1] >= 6) {
      for (size_t i = 2; i + a[1] <= a.size(); i += a[1]) {
        services_.push_back(GattService{le16(&a[i]), le16(&a[i + 2]), std::vector<uint8_t>(&a[i + 4], &a[i] + a[1])});
        last = le16(&a[i + 2]);
      }
    } else if (!done && discovery_ == Discovery::Characteristics && a[0] == AttReadByTypeRsp && a.size() >= 2 &&
               a[1] >= 7) {
      for (size_t i = 2; i + a[1] <= a.size(); i += a[1]) {
        // Each entry holds the declaration handle, the properties byte, the value handle, and then
        // the UUID; 7 bytes is the smallest entry with a 2-byte UUID.
        characteristics_.push_back(GattCharacteristic{le16(&a[i]), le16(&a[i + 3]), a[i + 2],
                                                      std::vector<uint8_t>(&a[i + 5], &a[i] + a[1]), 0});
        last = le16(&a[i]);
      }
    } else if (!done && discovery_ == Discovery::Descriptors && a[0] == AttFindInfoRsp && a.size() >= 2) {
      // Format 1 entries are a handle plus a 16-bit UUID (4 bytes); any other format is read as
      // 18-byte entries, which are never matched as CCCDs.
      const size_t entry = a[1] == 1 ? 4 : 18;
      for (size_t i = 2; i + entry <= a.size(); i += entry) {
        const uint16_t handle = le16(&a[i]);
        if (entry == 4 && le16(&a[i + 2]) == 0x2902) {
          for (GattCharacteristic& c : characteristics_)
            if (c.value < handle && (c.cccd == 0 || c.cccd > handle) && handle - c.value <= 2) c.cccd = handle;
        }
        last = handle;
      }
    }
    // last stays 0 when the answer added nothing; 0xFFFF ends the range, since last + 1 would wrap
    // to 0.
    if (done || last == 0 || last == 0xFFFF) {
      if (discovery_ == Discovery::Services) {
        discovery_ = Discovery::Characteristics;
        discovery_next_ = 1;
      } else if (discovery_ == Discovery::Characteristics) {
        discovery_ = Discovery::Descriptors;
        discovery_next_ = 1;
      } else {
        return finish(true);
      }
    } else {
      // Example: last 0x0010 makes the next request start at 0x0011.
      discovery_next_ = static_cast<uint16_t>(last + 1);
    }
  }
  switch (discovery_) {
    case Discovery::Services:
      req = {AttReadByGroupReq};
      put16(req, discovery_next_);
      put16(req, 0xFFFF);
      put16(req, 0x2800);
      break;
    case Discovery::Characteristics:
      req = {AttReadByTypeReq};
      put16(req, discovery_next_);
      put16(req, 0xFFFF);
      put16(req, 0x2803);
      break;
    case Discovery::Descriptors:
      req = {AttFindInfoReq};
      put16(req, discovery_next_);
      put16(req, 0xFFFF);
      break;
  }
  att(req);
}

// The type byte comes first, followed by the address in the reverse of its stored byte order; the
// phone's own type is always 0.
smp::TypedAddress Phone::own_typed() const {
  return {0, address_[5], address_[4], address_[3], address_[2], address_[1], address_[0]};
}
smp::TypedAddress Phone::peer_typed() const {
  return {static_cast<uint8_t>(peer_random_ ? 1 : 0), peer_[5], peer_[4], peer_[3], peer_[2], peer_[1], peer_[0]};
}

// Tells the device why pairing failed, clears all pairing state, and ends a current Pair with that
// reason.
void Phone::smp_fail(uint8_t reason) {
  l2cap(0x0006, {SmpPairingFailed, reason});
  pairing_ = Pairing{};
  if (current_ && current_->kind == Kind::Pair) finish(false, reason);
}

// key_for_link is kept for the LlStartEncReq answer; the request carries rand, ediv, then 12 fresh
// random bytes; a fresh pairing passes ediv 0 and a zero rand.
void Phone::start_encryption(const smp::Block& key, uint16_t ediv, const std::array<uint8_t, 8>& rand) {
  pairing_.key_for_link = key;
  std::vector<uint8_t> req = {LlEncReq};
  req.insert(req.end(), rand.begin(), rand.end());
  put16(req, ediv);
  std::vector<uint8_t> skd(12);
  random_bytes(skd.data(), skd.size());
  req.insert(req.end(), skd.begin(), skd.end());
  ble_air().central_send(nwp_sim::kLlidControl, req);
}

// Runs once the expected keys have arrived: it sends the phone's IRK and its type-0 identity
// address, then commits the pairing's bond and ends the Pair.
void Phone::send_identity() {
  l2cap(0x0006, smp::pdu_with(SmpIdentityInformation, irk_));
  std::vector<uint8_t> ident = {SmpIdentityAddressInformation, 0};
  ident.insert(ident.end(), address_.begin(), address_.end());
  l2cap(0x0006, ident);
  bond_ = pairing_.bond;
  pairing_ = Pairing{};
  if (current_ && current_->kind == Kind::Pair) finish(true);
}

void Phone::on_smp(const std::vector<uint8_t>& pdu) {
  if (pdu.empty()) return;
  Pairing& p = pairing_;
  const uint8_t code = pdu[0];
  if (code == SmpSecurityRequest) {
    // A security request is ignored while pairing is in progress.
    if (p.active) return;
    // With a bond, an Encrypt is put at the front unless one is running; otherwise a Pair, if
    // configured, goes to the front, starting now when idle or after the current operation.
    if (bond_ && (!current_ || current_->kind != Kind::Encrypt)) {
      ops_.push_front(Op{Kind::Encrypt, 0, {}, {}});
    } else if (config_.pair_on_security_request) {
      ops_.push_front(Op{Kind::Pair, 0, {}, {}});
    }
    if (!busy_) next();
    return;
  }
  if (code == SmpPairingFailed) {
    pairing_ = Pairing{};
    if (current_ && current_->kind == Kind::Pair) finish(false, pdu.size() > 1 ? pdu[1] : 0);
    return;
  }
  // Every other SMP code is handled only during a pairing this phone started.
  if (!p.active) return;
  const smp::TypedAddress a = own_typed(), b = peer_typed();
  const smp::Address ia = {a[1], a[2], a[3], a[4], a[5], a[6]}, ra = {b[1], b[2], b[3], b[4], b[5], b[6]};
  switch (code) {
    case SmpPairingResponse: {
      if (pdu.size() != 7) return smp_fail(0x0A);
      std::memcpy(p.response.data(), pdu.data(), 7);
      // Secure Connections is used only when both the request and the response set bit 0x08.
      p.sc = (p.request[3] & 0x08) && (p.response[3] & 0x08);
      p.keys_to_receive = p.response[6];
      if (!p.sc) {
        // Legacy pairing answers at once with its confirm value, computed by c1 over the local
        // random, both pairing PDUs and both typed addresses.
        return l2cap(0x0006, smp::pdu_with(SmpPairingConfirm, smp::c1(smp::Block{}, p.local_random, p.request, p.response,
                                                                a[0], ia, b[0], ra)));
      }
      // Secure Connections makes a new key pair from the phone's random stream and sends each
      // coordinate with its bytes reversed.
      p.key = smp::make_key_pair([this](uint8_t* out, size_t n) { random_bytes(out, n); });
      std::vector<uint8_t> key = {SmpPairingPublicKey};
      for (size_t i = 0; i < 32; ++i) key.push_back(p.key.public_x[31 - i]);
      for (size_t i = 0; i < 32; ++i) key.push_back(p.key.public_y[31 - i]);
      return l2cap(0x0006, key);
    }
    case SmpPairingPublicKey:
      if (pdu.size() != 65) return smp_fail(0x0A);
      for (size_t i = 0; i < 32; ++i) {
        // Bytes 1..32 hold x and 33..64 hold y, each reversed, so peer_x[0] is pdu[32].
        p.peer_x[i] = pdu[32 - i];
        p.peer_y[i] = pdu[64 - i];
      }
      // An unusable public key fails with 0x0B; the shared key is computed again when the random
      // arrives.
      if (!smp::dh_key(p.key.private_key, p.peer_x, p.peer_y)) return smp_fail(0x0B);
      return;
    case SmpPairingConfirm:
      if (pdu.size() != 17) return smp_fail(0x0A);
      p.peer_confirm = smp::block_of_pdu(pdu);
      // The local random is revealed only after the device has committed to its confirm value.
      return l2cap(0x0006, smp::pdu_with(SmpPairingRandom, p.local_random));
    case SmpPairingRandom: {
      if (pdu.size() != 17) return smp_fail(0x0A);
      p.peer_random = smp::block_of_pdu(pdu);
      if (!p.sc) {
        // Legacy: the device's confirm is recomputed from its revealed random; a mismatch fails
        // with 0x04, and a match encrypts with the s1 key.
        if (smp::c1(smp::Block{}, p.peer_random, p.request, p.response, a[0], ia, b[0], ra) != p.peer_confirm) {
          return smp_fail(0x04);
        }
        return start_encryption(smp::s1(smp::Block{}, p.peer_random, p.local_random), 0, {});
      }
      // Secure Connections: the device's commitment is checked with f4; f5 then derives the MAC
      // key and the LTK, which is also stored in the bond.
      if (smp::f4(p.peer_x, p.key.public_x, p.peer_random, 0) != p.peer_confirm) return smp_fail(0x04);
      const auto dh = smp::dh_key(p.key.private_key, p.peer_x, p.peer_y);
      const smp::MacKeyAndLtk keys = smp::f5(*dh, p.local_random, p.peer_random, a, b);
      p.mac_key = keys.mac_key;
      p.key_for_link = keys.ltk;
      p.bond.ltk = keys.ltk;
      p.bond.secure_connections = true;
      // The IO bytes are taken from the request in reverse order: byte 3, 2, 1.
      const std::array<uint8_t, 3> io_a = {p.request[3], p.request[2], p.request[1]};
      return l2cap(0x0006, smp::pdu_with(SmpPairingDhKeyCheck,
                                  smp::f6(p.mac_key, p.local_random, p.peer_random, smp::Block{}, io_a, a, b)));
    }
    case SmpPairingDhKeyCheck: {
      if (pdu.size() != 17) return smp_fail(0x0A);
      const std::array<uint8_t, 3> io_b = {p.response[3], p.response[2], p.response[1]};
      // The device's check swaps both the randoms and the addresses; a mismatch fails with 0x0B.
      if (smp::f6(p.mac_key, p.peer_random, p.local_random, smp::Block{}, io_b, b, a) != smp::block_of_pdu(pdu)) {
        return smp_fail(0x0B);
      }
      return start_encryption(p.key_for_link, 0, {});
    }
    case SmpEncryptionInformation:
      // Key PDUs with the wrong size are ignored and do not fail the pairing.
      if (pdu.size() == 17) p.bond.ltk = smp::block_of_pdu(pdu);
      return;
    case SmpCentralIdentification:
      if (pdu.size() != 11) return;
      p.bond.ediv = le16(&pdu[1]);
      std::memcpy(p.bond.rand.data(), &pdu[3], 8);
      // Example: with keys_to_receive 0x03, both Central Identification (bit 0x01) and Identity
      // Address Information (bit 0x02) must arrive before send_identity runs.
      p.keys_to_receive &= static_cast<uint8_t>(~0x01);
      if (p.keys_to_receive == 0) send_identity();
      return;
    case SmpIdentityInformation:
      if (pdu.size() == 17) p.bond.irk = smp::block_of_pdu(pdu);
      return;
    case SmpIdentityAddressInformation:
      if (pdu.size() != 8) return;
      p.bond.identity_type = pdu[1];
      std::memcpy(p.bond.identity.data(), &pdu[2], 6);
      p.keys_to_receive &= static_cast<uint8_t>(~0x02);
      if (p.keys_to_receive == 0) send_identity();
      return;
    default:
      return;
  }
}

// ---- Phones by name ---------------------------------------------------------

namespace {
// The map is allocated on the heap and never deleted, so no destructor runs at program exit.
std::map<std::string, std::unique_ptr<Phone>>& registry() {
  static auto* phones = new std::map<std::string, std::unique_ptr<Phone>>();
  return *phones;
}
}  // namespace

Phone& phone(const std::string& name) {
  rtos_sim::HostScope host;
  // operator[] inserts an empty slot, so the first use of a name creates a phone with the default
  // config and that name.
  auto& slot = registry()[name];
  if (!slot) {
    PhoneConfig config;
    config.name = name;
    slot = std::make_unique<Phone>(config);
  }
  return *slot;
}

std::vector<std::string> phone_names() {
  std::vector<std::string> names;
  for (const auto& [name, _] : registry()) names.push_back(name);
  return names;
}

// Destroying each phone runs ~Phone, which calls phone_gone for it.
void forget_phones() {
  rtos_sim::HostScope host;
  registry().clear();
}

}  // namespace world
