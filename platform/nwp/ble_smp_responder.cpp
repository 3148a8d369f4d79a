// The radio's Security Manager as responder (ble_radio.h): Just Works
// pairing, LE Secure Connections when the phone offers it (P-256 ECDH,
// f4/f5/f6) and legacy pairing otherwise (c1/s1, an LTK, EDIV and Rand of
// its own), then the key distribution (LTK and identity, the phone's
// identity). A PDU of the wrong size or out of turn fails the pairing with
// a Pairing Failed PDU and an SMP-failed event; nothing of it is used.
#include <cstring>

#include "chip/nwp_commands.h"
#include "nwp/ble_radio.h"
#include "rsi_ble_apis.h"
#include "sl_status.h"

namespace nwp_sim {
namespace {

// SMP opcodes as they appear in byte 0 of each PDU. They also index kSizes in on_smp.
enum : uint8_t {
  SmpPairingRequest = 0x01,
  SmpPairingResponse = 0x02,
  SmpPairingConfirm = 0x03,
  SmpPairingRandom = 0x04,
  SmpPairingFailed = 0x05,
  SmpEncryptionInformation = 0x06,
  SmpCentralIdentification = 0x07,
  SmpIdentityInformation = 0x08,
  SmpIdentityAddressInformation = 0x09,
  SmpSecurityRequest = 0x0B,
  SmpPairingPublicKey = 0x0C,
  SmpPairingDhKeyCheck = 0x0D,
};
// These are the AuthReq bits (bonding, MITM, Secure Connections), followed by the key distribution
// bits for the encryption key and the identity key.
constexpr uint8_t kAuthBonding = 0x01;
constexpr uint8_t kAuthMitm = 0x04;
constexpr uint8_t kAuthSecureConnections = 0x08;
constexpr uint8_t kKeyEnc = 0x01;
constexpr uint8_t kKeyId = 0x02;


}  // namespace

// Byte 0 is the address type (1 random, 0 public), followed by the six address bytes in reverse
// order. This 7-byte form is what f5 and f6 take.
smp::TypedAddress BleRadio::typed(const BleAddress& address, bool random) const {
  smp::TypedAddress t{};
  t[0] = random ? 1 : 0;
  for (size_t i = 0; i < 6; ++i) t[1 + i] = address[5 - i];
  return t;
}

// Every SMP PDU goes out on L2CAP fixed channel 0x0006, the Security Manager channel.
void BleRadio::smp_send(std::vector<uint8_t> pdu) { send_l2cap(0x0006, pdu); }

void BleRadio::smp_fail(uint8_t reason) {
  Link& l = *link_;
  // Pairing state is reset before anything is sent, so a later PDU of this attempt arrives in Idle
  // and a new Pairing Request can start over.
  l.pairing = Pairing{};
  smp_send({SmpPairingFailed, reason});
  rsi_bt_event_smp_failed_t e{};
  std::memcpy(e.dev_addr, l.peer.data(), 6);
  // The local application learns of the failure with the same reason code that was sent to the
  // peer.
  event(NwpEventBleSmpFailed, reason, &e, sizeof e);
}

void BleRadio::on_smp(const std::vector<uint8_t>& pdu) {
  if (pdu.empty()) {
    refuse(6, "empty SMP PDU");
    return smp_fail(RSI_SMP_INVALID_PARAMETERS);
  }
  // Gives the exact PDU length for each opcode, indexed by opcode; a zero marks an opcode that is
  // never accepted. For example, index 12, the public key, needs 65 bytes: the opcode and two
  // 32-byte coordinates.
  static constexpr uint8_t kSizes[] = {0, 7, 7, 17, 17, 2, 17, 11, 17, 8, 17, 2, 65, 17, 2};
  const uint8_t code = pdu[0];
  if (code >= sizeof kSizes || kSizes[code] == 0 || pdu.size() != kSizes[code]) {
    refuse(6, "SMP PDU");
    // An unknown opcode reports pairing not supported, while a known one with the wrong length
    // reports invalid parameters.
    return smp_fail(code >= sizeof kSizes || kSizes[code] == 0 ? RSI_SMP_PAIRING_NOT_SUPPORTED
                                                               : RSI_SMP_INVALID_PARAMETERS);
  }
  Pairing& p = link_->pairing;
  switch (code) {
    case SmpPairingRequest: {
      // A request is taken only once per attempt: from Idle, and before pair_response has
      // answered.
      if (p.state != SmpState::Idle || p.responded) {
        refuse(6, "pairing request out of turn");
        return smp_fail(RSI_SMP_UNSPECIFIED_REASON);
      }
      // Requires IO capability at most 4, an OOB flag of 0 or 1, and a maximum key size from 7 to
      // 16.
      if (pdu[1] > 4 || pdu[2] > 1 || pdu[4] < 7 || pdu[4] > 16) {
        refuse(6, "pairing request fields");
        return smp_fail(RSI_SMP_INVALID_PARAMETERS);
      }
      // The whole 7-byte request is kept because c1 and the DHKey check read it later.
      std::memcpy(p.request.data(), pdu.data(), 7);
      p.requested = true;
      rsi_bt_event_smp_resp_t e{};
      std::memcpy(e.dev_addr, link_->peer.data(), 6);
      e.io_cap = pdu[1];
      e.oob = pdu[2];
      e.auth_req = pdu[3];
      e.min_req_key_size = pdu[4];
      e.ini_key_distri = pdu[5];
      e.resp_key_distri = pdu[6];
      // The application answers through pair_response. Until then the state stays Idle, so any
      // further PDU but Pairing Failed fails as out of turn.
      event(NwpEventBlePairingRequest, 0, &e, sizeof e);
      return;
    }
    case SmpPairingConfirm:
      // Each step is accepted only in the state the previous step set; otherwise the switch falls
      // through to the out-of-turn failure below.
      if (p.state == SmpState::WaitConfirm) return smp_legacy_confirm(pdu);
      break;
    case SmpPairingRandom:
      if (p.state == SmpState::WaitRandom) return smp_random(pdu);
      break;
    case SmpPairingPublicKey:
      if (p.state == SmpState::WaitPublicKey) return smp_public_key(pdu);
      break;
    case SmpPairingDhKeyCheck:
      if (p.state == SmpState::WaitDhKeyCheck) return smp_dhkey_check(pdu);
      break;
    case SmpIdentityInformation:
    case SmpIdentityAddressInformation:
      // Identity PDUs are taken only while keys are awaited and the identity key was asked of the
      // peer.
      if (p.state == SmpState::WaitKeys && (p.keys_expected & kKeyId) != 0) return smp_identity(pdu);
      break;
    case SmpPairingFailed: {
      const uint8_t reason = pdu[1];
      // A failure from the peer resets pairing without sending a Pairing Failed back.
      link_->pairing = Pairing{};
      rsi_bt_event_smp_failed_t e{};
      std::memcpy(e.dev_addr, link_->peer.data(), 6);
      event(NwpEventBleSmpFailed, reason, &e, sizeof e);
      return;
    }
    default:
      break;
  }
  // Reached by any opcode outside its state, and by opcodes this responder never takes, such as
  // Pairing Response or Security Request.
  refuse(6, "SMP PDU out of turn");
  smp_fail(RSI_SMP_UNSPECIFIED_REASON);
}

uint32_t BleRadio::pair_response(const BleAddress& peer, uint8_t io_capability, uint8_t mitm) {
  if (!link_to(peer)) return static_cast<uint32_t>(RSI_ERROR_BLE_NOT_CONNECTED);
  Pairing& p = link_->pairing;
  // Valid only after a stored request and before a response, so a second call is refused.
  if (!p.requested || p.responded) return static_cast<uint32_t>(RSI_ERROR_BLE_INVALID_STATE);
  if (io_capability > 4 || mitm > 1) return SL_STATUS_INVALID_PARAMETER;
  const uint8_t peer_auth = p.request[3];
  // Secure Connections is used exactly when the peer's AuthReq sets its bit; otherwise pairing is
  // legacy.
  p.secure_connections = (peer_auth & kAuthSecureConnections) != 0;
  const uint8_t auth = static_cast<uint8_t>(kAuthBonding | (mitm ? kAuthMitm : 0) |
                                            (p.secure_connections ? kAuthSecureConnections : 0));
  // The keys we send are those the peer asked for, limited to the identity key under Secure
  // Connections (where f5 yields the LTK) and to encryption plus identity key otherwise. For
  // example, a request of 0x07 gives 0x02 or 0x03.
  const uint8_t responder_keys = static_cast<uint8_t>(p.request[6] & (p.secure_connections ? kKeyId : kKeyEnc | kKeyId));
  // The response sets no OOB and a maximum key size of 16, and of the peer's own keys it asks only
  // for the identity key.
  p.response = {SmpPairingResponse, io_capability, 0, auth, 16, static_cast<uint8_t>(p.request[5] & kKeyId),
                responder_keys};
  p.responded = true;
  // keys_expected records what the peer still owes before pairing can complete.
  p.keys_expected = p.response[5];
  p.tk = {};  // Just Works
  // Our random is drawn here because both the legacy confirm and the Secure Connections confirm
  // use it.
  random_bytes(p.local_random.data(), 16);
  p.state = p.secure_connections ? SmpState::WaitPublicKey : SmpState::WaitConfirm;
  smp_send(std::vector<uint8_t>(p.response.begin(), p.response.end()));
  return SL_STATUS_OK;
}

uint32_t BleRadio::pair_request(const BleAddress& peer, uint8_t io_capability, uint8_t mitm) {
  if (!link_to(peer)) return static_cast<uint32_t>(RSI_ERROR_BLE_NOT_CONNECTED);
  if (io_capability > 4 || mitm > 1) return SL_STATUS_INVALID_PARAMETER;
  if (link_->pairing.state != SmpState::Idle) return static_cast<uint32_t>(RSI_ERROR_BLE_INVALID_STATE);
  // Only asks the peer to start pairing, always advertising bonding and Secure Connections. The
  // state stays Idle, so the peer's Pairing Request is still accepted.
  smp_send({SmpSecurityRequest, static_cast<uint8_t>(kAuthBonding | (mitm ? kAuthMitm : 0) | kAuthSecureConnections)});
  return SL_STATUS_OK;
}

void BleRadio::smp_legacy_confirm(const std::vector<uint8_t>& pdu) {
  Link& l = *link_;
  Pairing& p = l.pairing;
  // The initiator's confirm is kept to be checked once its random arrives.
  p.mconfirm = smp::block_of_pdu(pdu);
  // The peer is the initiator and the local device the responder; bytes 1-6 of each typed form
  // supply the six address bytes for c1.
  const smp::TypedAddress ia = typed(l.peer, l.peer_random), ra = typed(l.local, l.local_random);
  const smp::Address ia6 = {ia[1], ia[2], ia[3], ia[4], ia[5], ia[6]};
  const smp::Address ra6 = {ra[1], ra[2], ra[3], ra[4], ra[5], ra[6]};
  // Our confirm is c1 over our own random, sent in reply to the peer's.
  smp_send(smp::pdu_with(SmpPairingConfirm, smp::c1(p.tk, p.local_random, p.request, p.response, ia[0], ia6, ra[0], ra6)));
  p.state = SmpState::WaitRandom;
}

void BleRadio::smp_random(const std::vector<uint8_t>& pdu) {
  Link& l = *link_;
  Pairing& p = l.pairing;
  p.peer_random = smp::block_of_pdu(pdu);
  const smp::TypedAddress a = typed(l.peer, l.peer_random), b = typed(l.local, l.local_random);
  if (!p.secure_connections) {
    const smp::Address ia6 = {a[1], a[2], a[3], a[4], a[5], a[6]};
    const smp::Address ra6 = {b[1], b[2], b[3], b[4], b[5], b[6]};
    // Recomputing the peer's confirm from its now revealed random must give the value it committed
    // to earlier.
    if (smp::c1(p.tk, p.peer_random, p.request, p.response, a[0], ia6, b[0], ra6) != p.mconfirm) {
      return smp_fail(RSI_SMP_CONFIRM_VALUE_FAILED);
    }
    smp_send(smp::pdu_with(SmpPairingRandom, p.local_random));
    // The STK takes our random as r1 and the peer's as r2.
    p.stk_or_ltk = smp::s1(p.tk, p.local_random, p.peer_random);
    // Legacy pairing also draws a separate LTK, Rand and EDIV, which smp_distribute_keys sends
    // later.
    random_bytes(p.dist_ltk.data(), 16);
    random_bytes(p.dist_rand.data(), 8);
    uint8_t ediv[2];
    random_bytes(ediv, 2);
    // EDIV is built little-endian; for example, bytes 0x34 0x12 give 0x1234.
    p.dist_ediv = static_cast<uint16_t>(ediv[0] | ediv[1] << 8);
    p.state = SmpState::WaitEncryption;
    return;
  }
  smp_send(smp::pdu_with(SmpPairingRandom, p.local_random));
  // The DH key comes from the stored peer key and our private key. smp_public_key already failed
  // the pairing if dh_key returned nothing for this pair.
  const auto dh = smp::dh_key(p.local_key.private_key, p.peer_x, p.peer_y);
  // f5 takes the peer's random and address first as the initiator's, then ours.
  const smp::MacKeyAndLtk keys = smp::f5(*dh, p.peer_random, p.local_random, a, b);
  p.mac_key = keys.mac_key;
  p.stk_or_ltk = keys.ltk;
  p.state = SmpState::WaitDhKeyCheck;
}

void BleRadio::smp_public_key(const std::vector<uint8_t>& pdu) {
  Pairing& p = link_->pairing;
  for (size_t i = 0; i < 32; ++i) {
    // The PDU carries X in bytes 1-32 and Y in bytes 33-64, each least significant first.
    // Reversing gives most-significant-first keys; for example, peer_x[0] = pdu[32].
    p.peer_x[i] = pdu[32 - i];
    p.peer_y[i] = pdu[64 - i];
  }
  // A new key pair is made for each pairing.
  p.local_key = smp::make_key_pair([this](uint8_t* out, size_t n) { random_bytes(out, n); });
  if (p.peer_x == p.local_key.public_x || !smp::dh_key(p.local_key.private_key, p.peer_x, p.peer_y)) {
    refuse(6, "public key off the curve");
    return smp_fail(RSI_SMP_DHKEY_CHECK_FAILED);
  }
  std::vector<uint8_t> key = {SmpPairingPublicKey};
  for (size_t i = 0; i < 32; ++i) key.push_back(p.local_key.public_x[31 - i]);
  for (size_t i = 0; i < 32; ++i) key.push_back(p.local_key.public_y[31 - i]);
  smp_send(key);
  // Sends the confirm f4(our X, peer X, our random, 0), with z set to 0.
  smp_send(smp::pdu_with(SmpPairingConfirm, smp::f4(p.local_key.public_x, p.peer_x, p.local_random, 0)));
  p.state = SmpState::WaitRandom;
}

void BleRadio::smp_dhkey_check(const std::vector<uint8_t>& pdu) {
  Link& l = *link_;
  Pairing& p = l.pairing;
  const smp::TypedAddress a = typed(l.peer, l.peer_random), b = typed(l.local, l.local_random);
  // Each IOcap triplet is AuthReq, OOB flag, IO capability, taken from the request for the peer
  // and from the response for us.
  const std::array<uint8_t, 3> io_a = {p.request[3], p.request[2], p.request[1]};
  const std::array<uint8_t, 3> io_b = {p.response[3], p.response[2], p.response[1]};
  // The peer's check value uses its random first and its address as a1, with r as the zero block.
  if (smp::f6(p.mac_key, p.peer_random, p.local_random, smp::Block{}, io_a, a, b) != smp::block_of_pdu(pdu)) {
    return smp_fail(RSI_SMP_DHKEY_CHECK_FAILED);
  }
  // Our check value swaps the randoms, the addresses and the IOcap triplet to our side.
  smp_send(smp::pdu_with(SmpPairingDhKeyCheck, smp::f6(p.mac_key, p.local_random, p.peer_random, smp::Block{}, io_b, b, a)));
  p.state = SmpState::WaitEncryption;
}

void BleRadio::smp_distribute_keys() {
  Pairing& p = link_->pairing;
  const uint8_t keys = p.response[6];
  // The LTK with EDIV and Rand goes out only in legacy pairing, and only if the encryption key bit
  // was agreed.
  if (!p.secure_connections && (keys & kKeyEnc) != 0) {
    smp_send(smp::pdu_with(SmpEncryptionInformation, p.dist_ltk));
    // Central Identification carries EDIV little-endian, followed by the 8-byte Rand.
    std::vector<uint8_t> ident = {SmpCentralIdentification, static_cast<uint8_t>(p.dist_ediv),
                                  static_cast<uint8_t>(p.dist_ediv >> 8)};
    ident.insert(ident.end(), p.dist_rand.begin(), p.dist_rand.end());
    smp_send(ident);
  }
  if ((keys & kKeyId) != 0) {
    smp_send(smp::pdu_with(SmpIdentityInformation, local_irk_));
    const auto& msb = nwp_.identity().ble_address;
    // Sends identity address type 0 and the address reversed to least significant first.
    smp_send({SmpIdentityAddressInformation, 0, msb[5], msb[4], msb[3], msb[2], msb[1], msb[0]});
  }
  // If the peer owes no identity, pairing completes now; otherwise smp_identity completes it.
  if ((p.keys_expected & kKeyId) == 0) smp_keys_done();
}

void BleRadio::smp_identity(const std::vector<uint8_t>& pdu) {
  Pairing& p = link_->pairing;
  if (pdu[0] == SmpIdentityInformation) {
    // The IRK is only stored; completion waits for the identity address.
    p.peer_irk = smp::block_of_pdu(pdu);
    return;
  }
  p.peer_identity_type = pdu[1];
  std::memcpy(p.peer_identity.data(), pdu.data() + 2, 6);
  // The address PDU ends the key exchange even if no IRK arrived before it.
  p.keys_expected = 0;
  smp_keys_done();
}

void BleRadio::smp_keys_done() {
  Link& l = *link_;
  Pairing& p = l.pairing;
  rsi_bt_event_le_security_keys_t e{};
  std::memcpy(e.dev_addr, l.peer.data(), 6);
  std::memcpy(e.local_irk, local_irk_.data(), 16);
  // remote_irk is whatever is stored, left zero-filled from the reset Pairing when the peer sent
  // none.
  std::memcpy(e.remote_irk, p.peer_irk.data(), 16);
  e.Identity_addr_type = p.peer_identity_type;
  // Falls back to the connection address while no identity address has been stored.
  const BleAddress identity = p.peer_identity != BleAddress{} ? p.peer_identity : l.peer;
  std::memcpy(e.Identity_addr, identity.data(), 6);
  e.dev_addr_type = l.peer_random ? 1 : 0;
  // Pairing is reset before the event, so a handler sees the link back in Idle.
  l.pairing = Pairing{};
  event(NwpEventBleSecurityKeys, 0, &e, sizeof e);
}

}  // namespace nwp_sim
