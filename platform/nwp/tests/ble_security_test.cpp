// Pairing, bonding and privacy between the radio and a phone: LE Secure
// Connections and legacy pairing with key distribution, encryption with the
// bond's key on reconnection (the LTK request), the device's private address
// resolved by the bonded phone only, the accept list that keeps a stranger
// out, and malformed ATT and SMP PDUs answered with errors and never acted on.
#include <cstring>

#include "ble_fixture.h"
#include "nwp/ble_radio.h"
#include "quor/core/kernel.h"

namespace sdk_test {
namespace {

using world::Phone;
namespace smp = nwp_sim::smp;

constexpr uint64_t kMs = rtos_sim::kCyclesPerSecond / 1000;
const uint8_t kLocalIrk[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                               0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};

class BleSecurity : public BleTest {
 protected:
  // Pairs `p` from a fresh connection and checks both sides' records.
  void pair_and_check(Phone& p, bool secure_connections) {
    ASSERT_EQ(rsi_ble_set_local_irk_value(kLocalIrk), 0);
    connect(p);
    p.pair();
    ASSERT_TRUE(wait_idle(p, 10000));
    ASSERT_TRUE(p.results().back().ok) << int(p.results().back().error);
    ASSERT_TRUE(wait_until([&] { return bond_keys.has_value(); }));
    ASSERT_TRUE(p.bond().has_value());
    EXPECT_TRUE(p.encrypted());
    EXPECT_EQ(p.bond()->secure_connections, secure_connections);
    EXPECT_EQ(bond_encryption->sc_enable, secure_connections ? 1 : 0);
    EXPECT_EQ(std::memcmp(bond_encryption->localltk, p.bond()->ltk.data(), 16), 0);
    EXPECT_EQ(p.bond()->ediv, bond_encryption->localediv);
    EXPECT_EQ(p.bond()->identity, public_address());
    EXPECT_EQ(std::memcmp(p.bond()->irk.data(), kLocalIrk, 16), 0);
    EXPECT_EQ(std::memcmp(bond_keys->Identity_addr, p.address().data(), 6), 0);
    EXPECT_EQ(std::memcmp(bond_keys->local_irk, kLocalIrk, 16), 0);
    EXPECT_EQ(seen(NwpEventBleSmpFailed), nullptr);
  }
  // Disconnects, advertises again, reconnects and encrypts with the bond.
  void reconnect(Phone& p, size_t& from) {
    p.disconnect();
    ASSERT_TRUE(wait_idle(p));
    advertise(0, 0, {});
    from = seen_events().size();
    connect(p);
    p.encrypt();
    ASSERT_TRUE(wait_idle(p));
  }
};

TEST_F(BleSecurity, SecureConnectionsPairingBondsAndTheBondEncryptsTheNextLink) {
  run_in_thread([&] {
    start_radio();
    serve();
    Phone& p = world::phone("alice");
    const uint64_t pairing_from = rtos_sim::now_cycles();
    pair_and_check(p, true);
    // Request, keys, confirm, randoms, DHKey checks, encryption and keys, each
    // on connection events of 30 ms.
    const uint64_t took = p.results().back().cycles - pairing_from;
    EXPECT_LT(took, 600 * kMs);
    size_t from = 0;
    reconnect(p, from);
    EXPECT_TRUE(p.results().back().ok);
    const SeenEvent* ltk = seen(NwpEventBleLtkRequest, from);
    ASSERT_NE(ltk, nullptr);
    const auto request = record_of<rsi_bt_event_le_ltk_request_t>(*ltk);
    EXPECT_EQ(request.localediv, 0);  // a Secure Connections key has none
    EXPECT_TRUE(p.encrypted());
    EXPECT_TRUE(p.connected());
    serving = false;
  });
}

TEST_F(BleSecurity, LegacyPairingDistributesAnLtkWithEdivAndRand) {
  run_in_thread([&] {
    start_radio();
    serve();
    world::PhoneConfig old;
    old.name = "old-phone";
    old.secure_connections = false;
    Phone p(old);
    pair_and_check(p, false);
    EXPECT_NE(std::memcmp(bond_encryption->localrand, "\0\0\0\0\0\0\0\0", 8), 0);
    size_t from = 0;
    reconnect(p, from);
    EXPECT_TRUE(p.results().back().ok);
    const auto request = record_of<rsi_bt_event_le_ltk_request_t>(*seen(NwpEventBleLtkRequest, from));
    EXPECT_EQ(request.localediv, bond_encryption->localediv);
    EXPECT_EQ(std::memcmp(request.localrand, bond_encryption->localrand, 8), 0);
    p.disconnect();
    ASSERT_TRUE(wait_idle(p));
    serving = false;
  });
}

TEST_F(BleSecurity, AWrongKeyEndsTheLinkAndARefusedKeyEndsInAFreshPairing) {
  run_in_thread([&] {
    start_radio();
    serve();
    Phone& p = world::phone("alice");
    pair_and_check(p, true);
    const smp::Block first_ltk = p.bond()->ltk;
    // A device answering with another key: the first encrypted packet fails.
    bond_encryption->localltk[0] ^= 1;
    size_t from = 0;
    reconnect(p, from);
    ASSERT_TRUE(wait_until([&] { return !p.connected(); }));
    EXPECT_EQ(p.last_disconnect_reason(), RSI_BLE_REASON_MIC_FAILURE);
    ASSERT_NE(seen(NwpEventBleDisconnected, from), nullptr);
    EXPECT_EQ(seen(NwpEventBleDisconnected, from)->status, RSI_BLE_REASON_MIC_FAILURE);
    // The device forgot the bond: its LTK request is answered negatively and
    // it asks to pair; the phone drops its key and pairs afresh.
    bond_encryption.reset();
    bond_keys.reset();
    advertise(0, 0, {});
    from = seen_events().size();
    connect(p);
    p.encrypt();
    ASSERT_TRUE(wait_until([&] { return bond_keys.has_value() && p.bond().has_value(); }, 10000));
    ASSERT_TRUE(wait_idle(p));
    // The encryption failed for want of the key (0x06), then the pairing the
    // device asked for succeeded.
    const auto& r = p.results();
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[r.size() - 2].kind, world::PhoneResult::Kind::Encrypt);
    EXPECT_FALSE(r[r.size() - 2].ok);
    EXPECT_EQ(r[r.size() - 2].error, 0x06);
    EXPECT_EQ(r.back().kind, world::PhoneResult::Kind::Pair);
    EXPECT_TRUE(r.back().ok);
    EXPECT_NE(p.bond()->ltk, first_ltk);
    EXPECT_EQ(std::memcmp(bond_encryption->localltk, p.bond()->ltk.data(), 16), 0);
    EXPECT_TRUE(p.encrypted());
    serving = false;
  });
}

TEST_F(BleSecurity, ThePrivateAddressResolvesForTheBondedPhoneAndTheAcceptListKeepsAStrangerOut) {
  run_in_thread([&] {
    start_radio();
    serve();
    Phone& alice = world::phone("alice");
    pair_and_check(alice, true);
    alice.disconnect();
    ASSERT_TRUE(wait_idle(alice));
    const nwp_sim::BleAddress identity = alice.address();
    ASSERT_EQ(rsi_ble_resolvlist(RSI_BLE_ADD_TO_RESOLVE_LIST, 0, identity.data(), bond_keys->remote_irk, kLocalIrk), 0);
    ASSERT_EQ(rsi_ble_set_addr_resolution_enable(1, 900), 0);
    ASSERT_EQ(rsi_ble_set_privacy_mode(0, identity.data(), RSI_BLE_NETWORK_PRIVACY_MODE), 0);
    ASSERT_EQ(rsi_ble_clear_acceptlist(), 0);
    ASSERT_EQ(rsi_ble_addto_acceptlist(identity.data(), 0), 0);
    advertise(3, ALLOW_SCAN_REQ_WHITE_LIST_CONN_REQ_WHITE_LIST, identity);
    EXPECT_EQ(rsi_ble_clear_acceptlist(), RSI_ERROR_BLE_INVALID_STATE);  // not while it filters

    Phone& bob = world::phone("bob");
    const auto bob_heard = bob.scan();
    ASSERT_TRUE(bob_heard.has_value());
    EXPECT_TRUE(bob_heard->random_address);
    EXPECT_NE(bob_heard->address, public_address());
    EXPECT_FALSE(bob_heard->resolved);
    const uint64_t tried_at = rtos_sim::now_cycles();
    bob.connect(bob_heard->address);
    ASSERT_TRUE(wait_idle(bob));
    EXPECT_FALSE(bob.results().back().ok);
    EXPECT_EQ(bob.results().back().error, 0x3E);
    // Six intervals from the CONNECT_IND without an answer (the call's own
    // kernel cost lies between the two clocks).
    EXPECT_GE(bob.results().back().cycles - tried_at, 6 * 30 * kMs);
    EXPECT_LT(bob.results().back().cycles - tried_at, 6 * 30 * kMs + kMs / 10);
    EXPECT_FALSE(nwp_sim::ble_radio().connected());

    const auto alice_heard = alice.scan();
    ASSERT_TRUE(alice_heard.has_value());
    EXPECT_TRUE(alice_heard->resolved);
    alice.connect(alice_heard->address);
    alice.encrypt();
    ASSERT_TRUE(wait_idle(alice));
    EXPECT_TRUE(alice.encrypted());
    serving = false;
  });
}

TEST_F(BleSecurity, MalformedPdusAreAnsweredWithErrorsAndNeverActedOn) {
  run_in_thread([&] {
    start_radio();
    Phone& p = world::phone("mallory");
    connect(p);
    struct Case {
      const char* what;
      uint16_t cid;
      std::vector<uint8_t> pdu;
      std::vector<uint8_t> answer;
    };
    const uint8_t lo = static_cast<uint8_t>(db.uart_rx);
    const std::vector<Case> cases = {
        {"read without a handle", 4, {0x0A}, {0x01, 0x0A, 0, 0, 0x04}},
        {"write request cut short", 4, {0x12, lo}, {0x01, 0x12, 0, 0, 0x04}},
        {"unknown request", 4, {0x3F, 1, 2}, {0x01, 0x3F, 0, 0, 0x06}},
        {"write of a read-only value", 4, {0x12, static_cast<uint8_t>(db.battery_level), 0, 9},
         {0x01, 0x12, static_cast<uint8_t>(db.battery_level), 0, 0x03}},
        {"CCCD of three bytes", 4, {0x12, static_cast<uint8_t>(db.battery_cccd), 0, 1, 0, 0},
         {0x01, 0x12, static_cast<uint8_t>(db.battery_cccd), 0, 0x0D}},
        {"find information backwards", 4, {0x04, 5, 0, 1, 0}, {0x01, 0x04, 5, 0, 0x01}},
        {"pairing request with a bad I/O capability", 6, {0x01, 9, 0, 0x0D, 16, 2, 3}, {0x05, 0x0A}},
        {"pairing confirm out of turn", 6, std::vector<uint8_t>(17, 0x03), {0x05, 0x08}},
        {"public key cut short", 6, {0x0C, 1, 2, 3}, {0x05, 0x0A}},
        {"unknown SMP code", 6, {0x2F}, {0x05, 0x05}},
    };
    for (const Case& c : cases) {
      const size_t answers = p.raw_answers().size();
      p.send_raw(c.cid, c.pdu);
      ASSERT_TRUE(wait_until([&] { return p.raw_answers().size() > answers; })) << c.what;
      EXPECT_EQ(p.raw_answers().back(), c.answer) << c.what;
    }
    // All but the backwards range, a well-formed request answered with an error.
    EXPECT_EQ(nwp_sim::ble_radio().refused_pdus(), cases.size() - 1);
    // Nothing reached the firmware but the failed pairings.
    for (const SeenEvent& e : seen_events()) {
      EXPECT_TRUE(e.id == NwpEventBleConnected || e.id == NwpEventBleRemoteFeatures || e.id == NwpEventBleSmpFailed)
          << std::hex << e.id;
    }
    // A write command that breaks the rules gets no answer and no event.
    p.send_raw(4, {0x52, static_cast<uint8_t>(db.battery_level), 0, 1});
    quor_delay_ms(100);
    EXPECT_EQ(seen(NwpEventBleWrite), nullptr);
    EXPECT_TRUE(p.connected());
  });
}

}  // namespace
}  // namespace sdk_test
