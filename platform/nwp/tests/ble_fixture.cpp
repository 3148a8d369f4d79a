/*
 * Builds the BLE test peripheral and records what its radio reports. Every callback copies its
 * event record, status and the thread's cycle count into a vector reached through a file-scope
 * pointer. SetUp clears that pointer, and start_radio allocates the vector, registers the
 * callbacks, builds the attribute database through the SDK's calls, sets the advertising data and
 * starts advertising. serve then runs a thread that walks new events by index and answers them.
 * seen and wait_until let tests poll that list in virtual time.
 */
#include "ble_fixture.h"

#include <cstring>

#include "nwp/ble_radio.h"
#include "quor/core/kernel.h"
#include "world/world.h"

namespace sdk_test {
namespace {

// Null from SetUp until start_radio. seen() tests for null, but seen_events() and the callbacks
// dereference it and so need start_radio first.
std::vector<SeenEvent>* g_seen = nullptr;
// Backs the pointer that peer() returns, so it stays valid after the call. Each call overwrites
// it.
nwp_sim::BleAddress g_peer{};

template <typename Record>
void note(uint16_t id, uint16_t status, const Record* r) {
  std::vector<uint8_t> bytes(sizeof(Record));
  std::memcpy(bytes.data(), r, sizeof(Record));
  seen_events().push_back(SeenEvent{id, status, std::move(bytes), rtos_sim::now_cycles()});
}

void on_connect(rsi_ble_event_enhance_conn_status_t* r) { note(NwpEventBleConnected, 0, r); }
// The disconnect reason is kept in status, which the link test compares with the expected reason
// codes.
void on_disconnect(rsi_ble_event_disconnect_t* r, uint16_t reason) { note(NwpEventBleDisconnected, reason, r); }
void on_phy(rsi_ble_event_phy_update_t* r) { note(NwpEventBlePhyUpdate, 0, r); }
void on_length(rsi_ble_event_data_length_update_t* r) { note(NwpEventBleDataLength, 0, r); }
void on_features(rsi_ble_event_remote_features_t* r) { note(NwpEventBleRemoteFeatures, 0, r); }
void on_more_data(rsi_ble_event_le_dev_buf_ind_t* r) { note(NwpEventBleMoreData, 0, r); }
// The leading uint16_t argument of these two callbacks is not kept.
void on_write(uint16_t, rsi_ble_event_write_t* r) { note(NwpEventBleWrite, 0, r); }
void on_read(uint16_t, rsi_ble_read_req_t* r) { note(NwpEventBleReadRequest, 0, r); }
void on_mtu(rsi_ble_event_mtu_t* r) { note(NwpEventBleMtu, 0, r); }
void on_confirm(uint16_t s, rsi_ble_set_att_resp_t* r) { note(NwpEventBleIndicationConfirm, s, r); }
void on_pairing(rsi_bt_event_smp_resp_t* r) { note(NwpEventBlePairingRequest, 0, r); }
void on_smp_failed(uint16_t s, rsi_bt_event_smp_failed_t* r) { note(NwpEventBleSmpFailed, s, r); }
void on_encrypted(uint16_t s, rsi_bt_event_encryption_enabled_t* r) { note(NwpEventBleEncryptionEnabled, s, r); }
void on_ltk(rsi_bt_event_le_ltk_request_t* r) { note(NwpEventBleLtkRequest, 0, r); }
void on_keys(rsi_bt_event_le_security_keys_t* r) { note(NwpEventBleSecurityKeys, 0, r); }

uuid_t uuid16(uint16_t v) {
  // size 2 makes add_characteristic copy two bytes of val into the declaration.
  uuid_t u{};
  u.size = 2;
  u.val.val16 = v;
  return u;
}

// The UART service's UUIDs: 6E40000n-B5A3-F393-E0A9-E50E24DCCA9E.
uuid_t uart_uuid(uint8_t n) {
  uuid_t u{};
  u.size = 16;
  u.val.val128.data1 = 0x6E400000u | n;
  u.val.val128.data2 = 0xB5A3;
  u.val.val128.data3 = 0xF393;
  const uint8_t data4[8] = {0xA9, 0xE0, 0x0E, 0xE5, 0x9E, 0xCA, 0xDC, 0x24};
  std::memcpy(u.val.val128.data4, data4, 8);
  return u;
}

// A characteristic at h+1 (declaration), h+2 (value), h+3 (CCCD when it
// notifies or indicates); returns the last handle used.
uint16_t add_characteristic(void* service, uint16_t h, uint8_t properties, const uuid_t& uuid,
                            const std::vector<uint8_t>& value) {
  // The declaration's value is the properties byte, the value handle in little-endian order, then
  // the UUID. So data_len is 5 for a 16-bit UUID and 19 for a 128-bit one.
  rsi_ble_req_add_att_t a{};
  a.serv_handler = service;
  a.handle = static_cast<uint16_t>(h + 1);
  a.att_uuid = uuid16(RSI_BLE_CHAR_SERV_UUID);
  a.property = RSI_BLE_ATT_PROPERTY_READ;
  a.data[0] = properties;
  // Example: h = 0x0010 puts 0x12 in data[1] and 0x00 in data[2].
  a.data[1] = static_cast<uint8_t>(h + 2);
  a.data[2] = static_cast<uint8_t>((h + 2) >> 8);
  std::memcpy(&a.data[3], &uuid.val, uuid.size);
  a.data_len = static_cast<uint16_t>(3 + uuid.size);
  // EXPECT rather than ASSERT, so a failed add is reported and the remaining attributes are still
  // added.
  EXPECT_EQ(rsi_ble_add_attribute(&a), 0);
  rsi_ble_req_add_att_t v{};
  v.serv_handler = service;
  v.handle = static_cast<uint16_t>(h + 2);
  v.att_uuid = uuid;
  v.property = properties;
  v.config_bitmap = 0x11;
  std::memcpy(v.data, value.data(), value.size());
  v.data_len = static_cast<uint16_t>(value.size());
  EXPECT_EQ(rsi_ble_add_attribute(&v), 0);
  // The three uses in start_radio trace as follows: 0x12 & 0x30 = 0x10 and 0x22 & 0x30 = 0x20 both
  // add a CCCD, while 0x0C & 0x30 = 0 stops at the value handle.
  if ((properties & 0x30) == 0) return static_cast<uint16_t>(h + 2);
  rsi_ble_req_add_att_t c{};
  c.serv_handler = service;
  c.handle = static_cast<uint16_t>(h + 3);
  c.att_uuid = uuid16(RSI_BLE_CLIENT_CHAR_UUID);
  c.property = RSI_BLE_ATT_PROPERTY_READ | RSI_BLE_ATT_PROPERTY_WRITE;
  c.config_bitmap = 0x11;
  c.data_len = 2;
  EXPECT_EQ(rsi_ble_add_attribute(&c), 0);
  return static_cast<uint16_t>(h + 3);
}

}  // namespace

// Valid only after start_radio has allocated the vector.
std::vector<SeenEvent>& seen_events() { return *g_seen; }

void BleTest::SetUp() {
  SdkTest::SetUp();
  world::forget_phones();
  world::ble_air().clear();
  // Starts each test without an event list, so seen() returns null until start_radio runs.
  g_seen = nullptr;
}

void BleTest::TearDown() {
  world::ble_air().clear();
  world::forget_phones();
  SdkTest::TearDown();
}

nwp_sim::BleAddress BleTest::public_address() {
  const auto& msb = test_identity().ble_address;
  // Reverses the identity's six bytes: its last byte becomes the address's first.
  return {msb[5], msb[4], msb[3], msb[2], msb[1], msb[0]};
}

const uint8_t* BleTest::peer(world::Phone& phone) {
  g_peer = phone.address();
  return g_peer.data();
}

void BleTest::start_radio(uint8_t own_addr_type, uint8_t filter, const nwp_sim::BleAddress& direct) {
  // Must exist before the callbacks are registered, because note() appends through it.
  g_seen = new std::vector<SeenEvent>();  // the firmware heap's, for the test's life
  init();
  ASSERT_EQ(rsi_ble_gap_register_callbacks(nullptr, nullptr, on_disconnect, nullptr, on_phy, on_length, on_connect,
                                           nullptr, nullptr, nullptr),
            0);
  ASSERT_EQ(rsi_ble_gap_extended_register_callbacks(on_features, on_more_data), 0);
  ASSERT_EQ(rsi_ble_gatt_register_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, on_write,
                                            nullptr, nullptr, on_read, on_mtu, nullptr, nullptr, on_confirm),
            0);
  ASSERT_EQ(rsi_ble_smp_register_callbacks(nullptr, on_pairing, nullptr, on_smp_failed, on_encrypted, nullptr, nullptr,
                                           on_ltk, on_keys, nullptr, nullptr),
            0);
  rsi_ble_resp_add_serv_t battery{};
  ASSERT_EQ(rsi_ble_add_service(uuid16(0x180F), &battery), 0);
  // With the battery service starting at s, the declaration is at s+1, the level value at s+2 and
  // the CCCD at s+3.
  db.battery_level = static_cast<uint16_t>(battery.start_handle + 2);
  db.battery_cccd = add_characteristic(battery.serv_handler, battery.start_handle, 0x12, uuid16(0x2A19), {87});
  rsi_ble_resp_add_serv_t uart{};
  ASSERT_EQ(rsi_ble_add_service(uart_uuid(1), &uart), 0);
  // Rx occupies u+1 and u+2, and h = u+2. Tx then takes h+1 to h+3. Example: u = 20 gives Rx 22,
  // Tx 24 and a Tx CCCD at 25.
  db.uart_rx = static_cast<uint16_t>(uart.start_handle + 2);
  const uint16_t h = add_characteristic(uart.serv_handler, uart.start_handle, 0x0C, uart_uuid(2), {});
  db.uart_tx = static_cast<uint16_t>(h + 2);
  db.uart_tx_cccd = add_characteristic(uart.serv_handler, h, 0x22, uart_uuid(3), {});
  // The server answers reads from this map, not from the values given to the SDK, so both start
  // with the same bytes.
  values[db.battery_level] = {87};
  values[db.uart_tx] = {'h', 'i'};
  const uint8_t adv[] = {2, 0x01, 0x06, 3, 0x19, 0x80, 0x08, 3, 0x02, 0x0F, 0x18, 9, 0x09,
                         'V', 'U',  'M', 'O', ' ', 'B', 'a', 'r'};
  ASSERT_EQ(rsi_ble_set_advertise_data(adv, sizeof adv), 0);
  advertise(own_addr_type, filter, direct);
}

void BleTest::connect(world::Phone& p) {
  const auto heard = p.scan();
  // A single scan. The helper fails if nothing is heard at that moment.
  ASSERT_TRUE(heard.has_value());
  p.connect(heard->address);
  ASSERT_TRUE(wait_idle(p));
  ASSERT_TRUE(p.connected());
}

void BleTest::advertise(uint8_t own_addr_type, uint8_t filter, const nwp_sim::BleAddress& direct) {
  rsi_ble_req_adv_t a{};
  a.status = RSI_BLE_START_ADV;
  a.adv_type = UNDIR_CONN;
  a.filter_type = filter;
  std::memcpy(a.direct_addr, direct.data(), 6);
  a.adv_int_min = 256;
  a.adv_int_max = 512;
  a.own_addr_type = own_addr_type;
  a.adv_channel_map = 7;
  ASSERT_EQ(rsi_ble_start_advertising_with_values(&a), 0);
}

void BleTest::serve() {
  serving = true;
  start_thread("BleServe", [this] {
    // next marks how far the list has been handled, so each event is answered once and in order.
    size_t next = 0;
    while (serving) {
      while (next < seen_events().size()) {
        // Taken by value because callbacks append to the vector from other threads, and a
        // reallocation would leave a reference dangling.
        const SeenEvent e = seen_events()[next++];
        if (e.id == NwpEventBleReadRequest) {
          const auto r = record_of<rsi_ble_read_req_t>(e);
          // std::map's operator[] inserts an empty value for an unknown handle, so such a read is
          // answered with zero bytes.
          const std::vector<uint8_t>& v = values[r.handle];
          rsi_ble_gatt_read_response(r.dev_addr, r.type, r.handle, r.offset, static_cast<uint16_t>(v.size()),
                                     v.data());
        } else if (e.id == NwpEventBleWrite) {
          const auto w = record_of<rsi_ble_event_write_t>(e);
          // Only write requests are stored and acknowledged. Other write kinds are recorded but
          // not answered.
          if (w.pkt_type == RSI_BLE_WRITE_REQUEST) {
            values[w.handle].assign(w.att_value, w.att_value + w.length);
            rsi_ble_gatt_write_response(w.dev_addr, 0);
          }
        } else if (e.id == NwpEventBlePairingRequest) {
          const auto r = record_of<rsi_bt_event_smp_resp_t>(e);
          rsi_ble_smp_pair_response(r.dev_addr, RSI_BLE_IO_NO_INPUT_NO_OUTPUT, 1);
        } else if (e.id == NwpEventBleLtkRequest) {
          const auto r = record_of<rsi_bt_event_le_ltk_request_t>(e);
          if (bond_encryption) {
            // With a bond, the reply sets bit 0 and copies sc_enable into bit 7. Without one, the
            // request is refused and pairing is asked for.
            rsi_ble_ltk_req_reply(r.dev_addr, static_cast<uint8_t>(1 | bond_encryption->sc_enable << 7),
                                  bond_encryption->localltk);
          } else {
            rsi_ble_ltk_req_reply(r.dev_addr, 0, nullptr);
            rsi_ble_smp_pair_request(r.dev_addr, RSI_BLE_IO_NO_INPUT_NO_OUTPUT, 1);
          }
        } else if (e.id == NwpEventBleEncryptionEnabled && !bond_encryption) {
          bond_encryption = record_of<rsi_bt_event_encryption_enabled_t>(e);
        } else if (e.id == NwpEventBleSecurityKeys) {
          bond_keys = record_of<rsi_bt_event_le_security_keys_t>(e);
        }
      }
      // Polls every virtual millisecond. Setting serving to false ends the loop after the current
      // pass.
      quor_delay_ms(1);
    }
  });
}

bool BleTest::wait_until(const std::function<bool()>& done, uint32_t limit_ms) {
  // At most limit_ms checks one millisecond apart, plus a final check, so a condition that becomes
  // true right at the limit still counts.
  for (uint32_t i = 0; i < limit_ms; ++i) {
    if (done()) return true;
    quor_delay_ms(1);
  }
  return done();
}

bool BleTest::wait_idle(world::Phone& phone, uint32_t limit_ms) {
  return wait_until([&] { return phone.idle(); }, limit_ms);
}

const SeenEvent* BleTest::seen(uint16_t id, size_t from) {
  // Linear search from from. The pointer it returns is valid only until the vector next grows.
  if (g_seen == nullptr) return nullptr;
  for (size_t i = from; i < g_seen->size(); ++i)
    if ((*g_seen)[i].id == id) return &(*g_seen)[i];
  return nullptr;
}

}  // namespace sdk_test
