// Harness for the BLE radio's tests: the SDK's harness with an empty BLE
// air and no phones, a small peripheral built through the SDK's calls (a
// battery service with a readable, notifying level, a 128-bit UART service
// with a writable Rx and an indicating Tx), the radio's events as the
// callbacks saw them (with the thread's clock), and a server thread that
// answers the phone's reads and writes as the firmware does.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "chip/nwp_commands.h"
#include "rsi_ble_apis.h"
#include "sdk_fixture.h"
#include "world/ble_air.h"
#include "world/phone.h"

namespace sdk_test {

struct SeenEvent {
  uint16_t id;  // NwpEventBle*
  uint16_t status;
  std::vector<uint8_t> record;
  uint64_t cycles;
};

// Handles of the test peripheral's database.
struct TestDatabase {
  uint16_t battery_level = 0, battery_cccd = 0;
  uint16_t uart_rx = 0, uart_tx = 0, uart_tx_cccd = 0;
};

class BleTest : public SdkTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // In a test thread: sl_wifi_init, the callbacks, the database, the
  // advertising data ("VUMO Bar"), then advertising with `own_addr_type`
  // and `filter` (direct address: `peer`).
  void start_radio(uint8_t own_addr_type = 0, uint8_t filter = 0, const nwp_sim::BleAddress& peer = {});
  // Connects the phone to what it hears now and waits for the link.
  void connect(world::Phone& phone);
  // Starts advertising again with `own_addr_type` and `filter`.
  static void advertise(uint8_t own_addr_type, uint8_t filter, const nwp_sim::BleAddress& direct);
  // Starts the thread that answers reads (from `values`) and write
  // requests, pairing requests (no input or output, MITM flag) and LTK
  // requests (with the bond's key, else negatively and asking to pair),
  // and keeps the first pairing's records.
  void serve();
  // Waits (virtual time, 1 ms steps) until `done` or `limit_ms` passed.
  static bool wait_until(const std::function<bool()>& done, uint32_t limit_ms = 5000);
  static bool wait_idle(world::Phone& phone, uint32_t limit_ms = 5000);
  // The first event `id` seen from index `from` on (null: none).
  static const SeenEvent* seen(uint16_t id, size_t from = 0);
  template <typename Record>
  static Record record_of(const SeenEvent& e) {
    Record r;
    std::memcpy(&r, e.record.data(), sizeof r);
    return r;
  }
  // The phone's address as the radio's calls want it.
  static const uint8_t* peer(world::Phone& phone);
  static nwp_sim::BleAddress public_address();

  // What the server keeps of a pairing, as the firmware's bond does.
  std::optional<rsi_bt_event_encryption_enabled_t> bond_encryption;
  std::optional<rsi_bt_event_le_security_keys_t> bond_keys;

  TestDatabase db;
  std::map<uint16_t, std::vector<uint8_t>> values;  // what the server answers reads with
  bool serving = false;
};

// Every BLE event the callbacks saw since SetUp.
std::vector<SeenEvent>& seen_events();

}  // namespace sdk_test
