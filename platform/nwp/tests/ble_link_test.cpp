// The BLE radio with a phone on the air: advertising heard by a scan, the
// connection and its events, MTU, discovery, reads and writes answered by
// the firmware, notifications against the radio's buffers, indications and
// their confirmation, and the link dropped by the NWP's reset. Timings are
// the connection interval's (30 ms, the first event 31.25 ms after the
// CONNECT_IND).
#include <cstring>

#include "ble_fixture.h"
#include "nwp/ble_radio.h"

namespace sdk_test {
namespace {

using world::Phone;
using world::PhoneResult;

// Cycles per millisecond. All the timing checks below are in cycles.
constexpr uint64_t kMs = rtos_sim::kCyclesPerSecond / 1000;
constexpr uint64_t kIntervalCycles = 30 * kMs;

// Uses the fixture unchanged. It only gives these tests their own suite name.
class BleLink : public BleTest {};

TEST_F(BleLink, ScanSeesTheAdvertisingData) {
  // Runs in a test thread, as start_radio and the phone calls require.
  run_in_thread([&] {
    start_radio();
    const auto heard = world::phone("alice").scan();
    ASSERT_TRUE(heard.has_value());
    // The defaults advertise with own_addr_type 0, so the public identity address is heard rather
    // than a random one.
    EXPECT_EQ(heard->address, public_address());
    EXPECT_FALSE(heard->random_address);
    EXPECT_EQ(heard->flags, 0x06);
    EXPECT_EQ(heard->name, "VUMO Bar");
    EXPECT_EQ(heard->appearance, 0x0880);
    EXPECT_EQ(heard->services16, std::vector<uint16_t>{0x180F});
    EXPECT_FALSE(heard->malformed);
    // Once advertising stops, a new scan hears nothing.
    ASSERT_EQ(rsi_ble_stop_advertising(), 0);
    EXPECT_FALSE(world::phone("alice").scan().has_value());
  });
}

TEST_F(BleLink, ConnectExchangeMtuDiscoverReadAndWrite) {
  run_in_thread([&] {
    start_radio();
    serve();
    Phone& p = world::phone("alice");
    const uint64_t connect_at = rtos_sim::now_cycles();
    connect(p);
    // The remote-features event is the last part of link setup awaited before the checks.
    ASSERT_TRUE(wait_until([] { return seen(NwpEventBleRemoteFeatures) != nullptr; }));
    const SeenEvent* c = seen(NwpEventBleConnected);
    ASSERT_NE(c, nullptr);
    const auto conn = record_of<rsi_ble_event_enhance_conn_status_t>(*c);
    EXPECT_EQ(std::memcmp(conn.dev_addr, p.address().data(), 6), 0);
    // 24 units of 1.25 ms are 30 ms, the same interval as kIntervalCycles.
    EXPECT_EQ(conn.conn_interval, 24);
    EXPECT_EQ(conn.role, 1);
    // The phone's feature request lands on the first connection event.
    const uint64_t first_event = connect_at + 1250 * kMs / 1000 + kIntervalCycles;
    EXPECT_GE(seen(NwpEventBleRemoteFeatures)->cycles, first_event);
    const auto features = record_of<rsi_ble_event_remote_features_t>(*seen(NwpEventBleRemoteFeatures));
    EXPECT_EQ(features.remote_features[0], 0x21);  // encryption, data length extension
    EXPECT_EQ(features.remote_features[1], 0x01);  // 2M PHY

    const uint64_t mtu_at = rtos_sim::now_cycles();
    p.exchange_mtu();
    ASSERT_TRUE(wait_idle(p));
    EXPECT_EQ(p.mtu(), 247);
    const auto mtu = record_of<rsi_ble_event_mtu_t>(*seen(NwpEventBleMtu));
    EXPECT_EQ(mtu.mtu_size, 247);
    // The request goes at one event, the answer at the next.
    EXPECT_LE(p.results().back().cycles - mtu_at, 2 * kIntervalCycles);
    // The answer lands after at least one interval, minus a cycle of slack, and within two
    // intervals (30 to 60 ms).
    EXPECT_GT(p.results().back().cycles - mtu_at, kIntervalCycles - 1);

    p.discover();
    // Discovery takes many request and response rounds, hence the longer limit.
    ASSERT_TRUE(wait_idle(p, 10000));
    ASSERT_TRUE(p.results().back().ok);
    ASSERT_EQ(p.services().size(), 2u);
    EXPECT_EQ(p.services()[0].uuid, (std::vector<uint8_t>{0x0F, 0x18}));
    const std::vector<uint8_t> uart = {0x9E, 0xCA, 0xDC, 0x24, 0x0E, 0xE5, 0xA9, 0xE0,
                                       0x93, 0xF3, 0xA3, 0xB5, 0x01, 0x00, 0x40, 0x6E};
    EXPECT_EQ(p.services()[1].uuid, uart);  // the text form's bytes, least significant first
    EXPECT_EQ(p.handle_of(0x2A19), db.battery_level);
    // Battery level, Rx and Tx. Index 1 is Rx, which has no CCCD to compare.
    ASSERT_EQ(p.characteristics().size(), 3u);
    EXPECT_EQ(p.characteristics()[0].cccd, db.battery_cccd);
    EXPECT_EQ(p.characteristics()[2].cccd, db.uart_tx_cccd);

    p.read(db.battery_level);
    p.write(db.uart_rx, {'o', 'k'});
    // The three operations complete in order, so the battery read is third from the end and the
    // write second.
    p.read(0x00F0);  // no such handle
    ASSERT_TRUE(wait_idle(p));
    const auto& r = p.results();
    EXPECT_EQ(r[r.size() - 3].value, std::vector<uint8_t>{87});
    EXPECT_TRUE(r[r.size() - 2].ok);
    // Filled in by the serve thread when it handled the write request.
    EXPECT_EQ(values[db.uart_rx], (std::vector<uint8_t>{'o', 'k'}));
    EXPECT_FALSE(r.back().ok);
    EXPECT_EQ(r.back().error, nwp_sim::AttInvalidHandle);
    // Lets the serve thread's loop end.
    serving = false;
  });
}

TEST_F(BleLink, NotificationsStopAtTheRadioBuffersThenMoreDataFollows) {
  run_in_thread([&] {
    start_radio();
    serve();
    Phone& p = world::phone("alice");
    connect(p);
    const uint8_t* addr = peer(p);
    const uint8_t level = 50;
    // Before the phone subscribes, the radio refuses.
    EXPECT_EQ(rsi_ble_notify_value(addr, db.battery_level, 1, &level), RSI_ERROR_BLE_NOT_ALLOWED);
    p.subscribe(db.battery_level, 1);
    ASSERT_TRUE(wait_idle(p));
    // With this setting three notifications are accepted and the fourth is refused as full.
    ASSERT_EQ(rsi_ble_set_wo_resp_notify_buf_info(addr, 1, 3), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rsi_ble_notify_value(addr, db.battery_level, 1, &level), 0) << i;
    EXPECT_EQ(rsi_ble_notify_value(addr, db.battery_level, 1, &level), RSI_ERROR_BLE_BUFFER_FULL);
    const uint64_t full_at = rtos_sim::now_cycles();
    ASSERT_TRUE(wait_until([] { return seen(NwpEventBleMoreData) != nullptr; }));
    const auto more = record_of<rsi_ble_event_le_dev_buf_ind_t>(*seen(NwpEventBleMoreData));
    // Once the queue drains, all three buffers are reported free, at the next connection event
    // plus at most 1 ms.
    EXPECT_EQ(more.avail_buf_cnt, 3);
    EXPECT_LE(seen(NwpEventBleMoreData)->cycles - full_at, kIntervalCycles + kMs);
    ASSERT_TRUE(wait_until([&] { return p.received().size() == 3; }));
    EXPECT_EQ(p.received()[0].value, std::vector<uint8_t>{50});
    EXPECT_FALSE(p.received()[0].indication);
    // Too long for the MTU (23 before an exchange): refused.
    const std::vector<uint8_t> long_value(21, 1);
    EXPECT_EQ(rsi_ble_notify_value(addr, db.battery_level, 21, long_value.data()), RSI_ERROR_BLE_INVALID_LENGTH);
    serving = false;
  });
}

TEST_F(BleLink, AnIndicationWaitsForThePhonesConfirmation) {
  run_in_thread([&] {
    start_radio();
    serve();
    Phone& p = world::phone("alice");
    connect(p);
    const uint8_t* addr = peer(p);
    // 2 asks for indications, where the notification test passed 1.
    p.subscribe(db.uart_tx, 2);
    ASSERT_TRUE(wait_idle(p));
    const uint8_t text[] = {'h', 'e', 'y'};
    const uint64_t sent_at = rtos_sim::now_cycles();
    ASSERT_EQ(rsi_ble_indicate_value(addr, db.uart_tx, 3, text), 0);
    // Only one indication may be outstanding, so a second is refused until the first is confirmed.
    EXPECT_EQ(rsi_ble_indicate_value(addr, db.uart_tx, 3, text), RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS);
    ASSERT_TRUE(wait_until([] { return seen(NwpEventBleIndicationConfirm) != nullptr; }));
    // Out at the next event, confirmed at the one after.
    const uint64_t took = seen(NwpEventBleIndicationConfirm)->cycles - sent_at;
    // More than one interval and at most two intervals plus 1 ms, matching the two connection
    // events.
    EXPECT_GT(took, kIntervalCycles);
    EXPECT_LE(took, 2 * kIntervalCycles + kMs);
    ASSERT_EQ(p.received().size(), 1u);
    EXPECT_TRUE(p.received()[0].indication);
    EXPECT_EQ(rsi_ble_indicate_value(addr, db.uart_tx, 3, text), 0);  // free again
    serving = false;
  });
}

TEST_F(BleLink, DisconnectionByEitherSideIsReportedWithItsReason) {
  run_in_thread([&] {
    start_radio();
    Phone& p = world::phone("alice");
    connect(p);
    p.disconnect();
    ASSERT_TRUE(wait_idle(p));
    ASSERT_NE(seen(NwpEventBleDisconnected), nullptr);
    // The phone ended the link, so the radio reports the remote side's termination.
    EXPECT_EQ(seen(NwpEventBleDisconnected)->status, RSI_BLE_REASON_REMOTE_USER_TERMINATED);
    EXPECT_EQ(rsi_ble_disconnect(peer(p)), RSI_ERROR_BLE_NOT_CONNECTED);
    // Advertising is started again so the phone's next scan hears the device.
    advertise(0, 0, {});
    // Searching from here skips the first disconnection's event.
    const size_t before = seen_events().size();
    connect(p);
    ASSERT_EQ(rsi_ble_disconnect(peer(p)), 0);
    ASSERT_TRUE(wait_until([&] { return seen(NwpEventBleDisconnected, before) != nullptr; }));
    EXPECT_EQ(seen(NwpEventBleDisconnected, before)->status, RSI_BLE_REASON_LOCAL_HOST_TERMINATED);
    ASSERT_TRUE(wait_until([&] { return !p.connected(); }));
    // The same local disconnect is seen by the phone as a remote termination.
    EXPECT_EQ(p.last_disconnect_reason(), RSI_BLE_REASON_REMOTE_USER_TERMINATED);
  });
}

TEST_F(BleLink, TheNwpResetDropsTheLinkAndTheDatabase) {
  run_in_thread([&] {
    start_radio();
    Phone& p = world::phone("alice");
    connect(p);
    const uint64_t reset_at = rtos_sim::now_cycles();
    nwp_sim::nwp().power_on_reset();
    // The phone notices after its supervision timeout (4 s).
    ASSERT_TRUE(wait_until([&] { return !p.connected(); }, 6000));
    EXPECT_EQ(p.last_disconnect_reason(), RSI_BLE_REASON_CONNECTION_TIMEOUT);
    // At least 4000 ms of virtual time have passed, so the link was not dropped before the
    // supervision timeout.
    EXPECT_GE(rtos_sim::now_cycles() - reset_at, 4000 * kMs);
    EXPECT_FALSE(nwp_sim::ble_radio().connected());
    // After the reset the radio has no link and no advertising to hear.
    EXPECT_FALSE(p.scan().has_value());
  });
}

TEST_F(BleLink, CallsRefuseWhatDoesNotFit) {
  run_in_thread([&] {
    start_radio();
    // Not a connected peer, so every link call with it fails.
    const uint8_t nobody[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t value = 1;
    struct Case {
      const char* what;
      int32_t status;
      int32_t expected;
    };
    rsi_ble_req_adv_t bad{};
    bad.status = RSI_BLE_START_ADV;
    bad.adv_type = UNDIR_CONN;
    bad.adv_int_min = 0x10;  // below 20 ms
    bad.adv_int_max = 0x20;
    bad.adv_channel_map = 7;
    ASSERT_EQ(rsi_ble_stop_advertising(), 0);
    // Each call runs while the array is being built, in order. The loop only compares the results,
    // labelling a failure with its case.
    const Case cases[] = {
        {"notify without a link", rsi_ble_notify_value(nobody, db.battery_level, 1, &value),
         RSI_ERROR_BLE_NOT_CONNECTED},
        {"disconnect without a link", rsi_ble_disconnect(nobody), RSI_ERROR_BLE_NOT_CONNECTED},
        {"write response without a link", rsi_ble_gatt_write_response(nobody, 0), RSI_ERROR_BLE_NOT_CONNECTED},
        {"interval too short", rsi_ble_start_advertising_with_values(&bad), int32_t(SL_STATUS_INVALID_PARAMETER)},
        {"advertising data too long", rsi_ble_set_advertise_data(nobody, 32), int32_t(SL_STATUS_INVALID_PARAMETER)},
        {"null address", rsi_ble_disconnect(nullptr), int32_t(SL_STATUS_NULL_POINTER)},
        {"resolving list bad process", rsi_ble_resolvlist(9, 0, nobody, nobody, nobody),
         int32_t(SL_STATUS_INVALID_PARAMETER)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
    uint8_t size = 0;
    // The size query succeeds and reports the SDK's own constant.
    EXPECT_EQ(rsi_ble_get_resolving_list_size(&size), 0);
    EXPECT_EQ(size, RSI_BLE_RESOLVING_LIST_SIZE);
  });
}

}  // namespace
}  // namespace sdk_test
