// The GATT service objects behind the BLE service: the service table, the
// characteristic state machine and sequence numbers both ways, the phone's
// writes and their confirmation after the host's acknowledgement, and packs
// that must not be acted on.
#include <gtest/gtest.h>

#include <cstring>

#include "ble_gatt.h"
#include "ble_test_peer.h"

namespace {

using namespace ble_test;

// The helpers read the live service objects through g_ble and filter the peer's recorded radio
// calls by name ("send", "confirm", "name", "register").
class BleGattTest : public BleTest {
 protected:
  static BleServiceObject* service(uint16_t index) { return g_ble->services[index]; }
  static BleCharacteristicObject& characteristic(uint16_t service_index, uint16_t index) {
    return service(service_index)->chars[index];
  }
  static std::vector<RadioCall> calls_named(const std::string& what) {
    std::vector<RadioCall> out;
    for (const RadioCall& call : peer().calls) {
      if (call.what == what) out.push_back(call);
    }
    return out;
  }
  // The phone writes (on the worker's thread, here the test's).
  static BleWriteOutcome phone_writes(uint16_t service_index, uint16_t index, uint16_t handle, const Bytes& value) {
    // Calls the write handler directly, as the radio's event would, then pauses 5 ms before the
    // caller inspects the peer's records.
    const BleWriteOutcome outcome =
        ble_service_write_char_data_or_cccd_by_handle(service(service_index), index, handle, value.data(), value.size());
    quor_delay_ms(5);
    return outcome;
  }
};

// Each row gives service, position, name, 16-bit UUID, properties and initial size. A uuid16 of 0
// means the descriptor holds a 16-byte UUID.
TEST(BleGattTables, SixServicesWithTheirCharacteristicsAndProperties) {
  struct Row {
    uint16_t service;
    uint16_t index;
    const char* name;
    uint16_t uuid16;  // 0: a 128-bit UUID
    uint8_t properties;
    uint8_t initial_size;
  };
  const Row rows[] = {
      {0, 0, "Device Name", 0x2A00, 0x02, 0},       {0, 1, "Appearance", 0x2A01, 0x02, 0},
      {1, 0, "Service Changed", 0x2A05, 0x20, 4},   {2, 0, "Serial Number", 0x2A25, 0x02, 0},
      {2, 1, "Hardware Revision", 0x2A27, 0x02, 0}, {2, 2, "Software Revision", 0x2A26, 0x02, 0},
      {3, 0, "Battery Level", 0x2A19, 0x12, 1},     {3, 1, "Battery Status", 0x2BED, 0x12, 3},
      {4, 0, "Uart Rx", 0, 0x08, 237},              {4, 1, "Uart Tx", 0, 0x22, 237},
      {4, 2, "Uart Cnt", 0, 0x0A, 4},               {5, 0, "HM10 Rx", 0, 0x0A, 237},
      {5, 1, "HM10 Tx", 0, 0x12, 237},
  };
  const uint8_t counts[] = {2, 1, 3, 2, 3, 2};
  // Each service's index equals its position. The counts 2, 1, 3, 2, 3, 2 add up to the thirteen
  // rows, and each characteristic's intercom index equals its position within its service.
  for (uint16_t i = 0; i < BleServiceIndexCount; i++) {
    EXPECT_EQ(ble_service_config[i]->index, i);
    EXPECT_EQ(ble_service_config[i]->char_count, counts[i]);
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const BleCharacteristicDescriptor& d = ble_service_config[row.service]->char_descriptors[row.index];
    EXPECT_STREQ(d.name, row.name);
    EXPECT_EQ(d.intercom_index, row.index);
    EXPECT_EQ(d.char_properties, row.properties);
    EXPECT_EQ(d.initial_data_size, row.initial_size);
    EXPECT_EQ(d.uuid_size, row.uuid16 != 0 ? 2 : 16);
    if (row.uuid16 != 0) {
      EXPECT_EQ(d.uuid.val16, row.uuid16);
    }
  }
  // 128-bit UUIDs in their text's order.
  const uint8_t nus_tx[16] = {0x6E, 0x40, 0x00, 0x03, 0xB5, 0xA3, 0xF3, 0x93,
                              0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
  // Both 128-bit values are compared whole over 16 bytes, not field by field.
  EXPECT_EQ(memcmp(ble_service_config[4]->char_descriptors[1].uuid.val128, nus_tx, 16), 0);
  const uint8_t hm10[16] = {0x00, 0x00, 0xFF, 0xE0, 0x00, 0x00, 0x10, 0x00,
                            0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  EXPECT_EQ(memcmp(ble_service_config[5]->uuid.val128, hm10, 16), 0);
  EXPECT_EQ(ble_service_config[0]->uuid.val16, 0x1800);
  EXPECT_EQ(ble_service_config[3]->uuid.val16, 0x180F);
}

// Init with no items is answered with one Response item per characteristic (two for Battery), each
// with seq 0 and no value. The response header carries num 0, after which the service's and each
// characteristic's counters read 1.
TEST_F(BleGattTest, InitWithAnEmptyPackAnswersEveryCharacteristicAsAcknowledged) {
  run([] {
    host_sends(service_frame(BleServiceIndexBattery, BleServiceCommandInit, pack({})));
    ASSERT_EQ(peer().sent.size(), 1u);
    const BleIntercomFrameHeader header = header_of(peer().sent[0]);
    EXPECT_EQ(header.command, BleServiceCommandInit);
    EXPECT_EQ(header.frame_type, BleIntercomFrameTypeResponse);
    EXPECT_EQ(header.source, BleIntercomFrameSourceService);
    EXPECT_EQ(header.service_index, BleServiceIndexBattery);
    EXPECT_EQ(header.num, 0u);
    const std::vector<Item> items = items_of(peer().sent[0]);
    ASSERT_EQ(items.size(), 2u);
    for (uint16_t i = 0; i < 2; i++) {
      EXPECT_EQ(items[i].index, i);
      EXPECT_EQ(items[i].frame_type, BleIntercomFrameTypeResponse);
      EXPECT_EQ(items[i].seq_num, 0u);
      EXPECT_TRUE(items[i].value.empty());
    }
    EXPECT_TRUE(ble_service_is_ready(service(BleServiceIndexBattery)));
    EXPECT_EQ(characteristic(BleServiceIndexBattery, 0).sequence_num, 1u);
    EXPECT_EQ(service(BleServiceIndexBattery)->sequence_num, 1u) << "one frame sent";
  });
}

TEST_F(BleGattTest, AHostValueIsPushedToThePhoneAndAcknowledgedWithTheOwnSequenceNumber) {
  run([this] {
    host_sends(service_frame(BleServiceIndexBattery, BleServiceCommandInit, pack({})));
    // Notifications are enabled by hand so that the update below is pushed to the phone.
    characteristic(BleServiceIndexBattery, 0).cccd_value = BleCccdNotifications;
    // The host's seq 5 differs from the characteristic's 1. The mismatch is only logged: 87 is
    // still sent, and the acknowledgement carries 1, after which the counter reads 2.
    host_sends(service_frame(BleServiceIndexBattery, BleServiceCommandUpdate,
                             pack({{0, BleIntercomFrameTypeRequest, 5, {87}}})));
    EXPECT_NE(log_text().find("Battery Level - sequence mismatch 5 != 1"), std::string::npos) << log_text();
    const std::vector<RadioCall> sends = calls_named("send");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].handle, value_handle(BleServiceIndexBattery, 0));
    EXPECT_EQ(sends[0].data, Bytes{87});
    EXPECT_EQ(sends[0].cccd, BleCccdNotifications);
    ASSERT_EQ(peer().sent.size(), 2u);
    EXPECT_EQ(header_of(peer().sent[1]).command, BleServiceCommandUpdate);
    EXPECT_EQ(header_of(peer().sent[1]).frame_type, BleIntercomFrameTypeResponse);
    const std::vector<Item> items = items_of(peer().sent[1]);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].index, 0);
    EXPECT_EQ(items[0].frame_type, BleIntercomFrameTypeResponse);
    EXPECT_EQ(items[0].seq_num, 1u);
    EXPECT_EQ(characteristic(BleServiceIndexBattery, 0).sequence_num, 2u);
    EXPECT_EQ(characteristic(BleServiceIndexBattery, 0).state, BleCharacteristicStateIdle);
  });
}

TEST_F(BleGattTest, AValueLargerThanTheFirstOneIsRefusedAndTheOldOneStays) {
  run([this] {
    // Serial Number's initial size is 0. Init's 4-byte value sets its size, so the 5-byte update
    // below is refused whole.
    host_sends(service_frame(BleServiceIndexDeviceInfo, BleServiceCommandInit,
                             pack({{0, BleIntercomFrameTypeRequest, 0, {'V', 'B', '0', '1'}}})));
    const size_t sent = peer().sent.size();
    host_sends(service_frame(BleServiceIndexDeviceInfo, BleServiceCommandUpdate,
                             pack({{0, BleIntercomFrameTypeRequest, 1, {'V', 'B', '0', '0', '2'}}})));
    EXPECT_NE(log_text().find("Serial Number - Unable to set data, wrong size!"), std::string::npos) << log_text();
    EXPECT_NE(log_text().find("update decode error"), std::string::npos);
    EXPECT_EQ(peer().sent.size(), sent) << "a refused value is not acknowledged";
    const BleCharacteristicObject& serial = characteristic(BleServiceIndexDeviceInfo, 0);
    EXPECT_EQ(Bytes(serial.data, serial.data + serial.data_size), (Bytes{'V', 'B', '0', '1'}));
    EXPECT_EQ(serial.state, BleCharacteristicStateIdle);
    // Its lock is free again: a value that fits is taken.
    host_sends(service_frame(BleServiceIndexDeviceInfo, BleServiceCommandUpdate,
                             pack({{0, BleIntercomFrameTypeRequest, 1, {'V', 'B', '0', '2'}}})));
    // Same size as Init's value, so it is stored and acknowledged exactly once.
    EXPECT_EQ(Bytes(serial.data, serial.data + serial.data_size), (Bytes{'V', 'B', '0', '2'}));
    EXPECT_EQ(peer().sent.size(), sent + 1);
  });
}

TEST_F(BleGattTest, APhoneWriteReachesTheHostAndIsConfirmedOnlyAfterItsAcknowledgement) {
  run([this] {
    // After Init's response (num 0), the phone's write is the service's second frame, so it goes
    // out with num 1 and item seq 1.
    host_sends(service_frame(BleServiceIndexNordicUart, BleServiceCommandInit, pack({})));
    const uint16_t handle = value_handle(BleServiceIndexNordicUart, 0);
    EXPECT_EQ(phone_writes(BleServiceIndexNordicUart, 0, handle, {'h', 'i'}), BleWriteOutcomePending);
    ASSERT_EQ(peer().sent.size(), 2u);
    const BleIntercomFrameHeader header = header_of(peer().sent[1]);
    EXPECT_EQ(header.command, BleServiceCommandUpdate);
    EXPECT_EQ(header.frame_type, BleIntercomFrameTypeRequest);
    EXPECT_EQ(header.num, 1u);
    const std::vector<Item> items = items_of(peer().sent[1]);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].frame_type, BleIntercomFrameTypeRequest);
    EXPECT_EQ(items[0].value, (Bytes{'h', 'i'}));
    EXPECT_EQ(items[0].seq_num, 1u);
    EXPECT_TRUE(calls_named("confirm").empty()) << "confirmed before the host acknowledged";
    EXPECT_EQ(characteristic(BleServiceIndexNordicUart, 0).state, BleCharacteristicStateWaitResponse);
    // A second write waits for the first's acknowledgement and is refused.
    EXPECT_EQ(phone_writes(BleServiceIndexNordicUart, 0, handle, {'x'}), BleWriteOutcomeRejected);
    // The host's Response with the matching seq 1 triggers the radio confirm on the same handle,
    // returns Rx to Idle and advances its counter to 2.
    host_sends(service_frame(BleServiceIndexNordicUart, BleServiceCommandUpdate,
                             pack({{0, BleIntercomFrameTypeResponse, 1, {}}}), BleIntercomFrameTypeResponse));
    const std::vector<RadioCall> confirms = calls_named("confirm");
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].handle, handle);
    EXPECT_EQ(characteristic(BleServiceIndexNordicUart, 0).state, BleCharacteristicStateIdle);
    EXPECT_EQ(characteristic(BleServiceIndexNordicUart, 0).sequence_num, 2u);
    EXPECT_EQ(peer().sent.size(), 2u) << "an acknowledgement is not answered";
  });
}

TEST_F(BleGattTest, AClientConfigurationWriteCompletesAtOnceAndChangesOnlyIt) {
  run([this] {
    host_sends(service_frame(BleServiceIndexNordicUart, BleServiceCommandInit, pack({})));
    const BleCharacteristicObject& tx = characteristic(BleServiceIndexNordicUart, 1);
    const Bytes before(tx.data, tx.data + tx.data_size);
    // Writing the two bytes to Tx's client-configuration handle sets cccd_value to
    // BleCccdIndications and completes without a round trip to the host. The value and the state
    // stay as they were.
    EXPECT_EQ(phone_writes(BleServiceIndexNordicUart, 1, cccd_handle(BleServiceIndexNordicUart, 1), {0x02, 0x00}),
              BleWriteOutcomeCompleted);
    EXPECT_EQ(tx.cccd_value, BleCccdIndications);
    EXPECT_EQ(Bytes(tx.data, tx.data + tx.data_size), before);
    EXPECT_EQ(tx.state, BleCharacteristicStateIdle);
    EXPECT_EQ(peer().sent.size(), 1u) << "nothing goes to the host";
  });
}

TEST_F(BleGattTest, PhoneWritesOutsideTheServiceAreRefusedWithoutTouchingAValue) {
  run([this] {
    host_sends(service_frame(BleServiceIndexNordicUart, BleServiceCommandInit, pack({})));
    const uint16_t rx = value_handle(BleServiceIndexNordicUart, 0);
    struct Case {
      const char* name;
      uint16_t index;
      uint16_t handle;
      Bytes value;
    };
    // Each case breaks one rule: no bytes, an index past the three characteristics, the service's
    // own handle, Cnt's handle given for Rx at index 0, and 5 bytes where Cnt holds 4 (its initial
    // size).
    const Case cases[] = {
        {"empty", 0, rx, {}},
        {"index beyond", 3, rx, {1}},
        {"handle at the service start", 0, service(BleServiceIndexNordicUart)->handle, {1}},
        {"another characteristic's handle", 0, value_handle(BleServiceIndexNordicUart, 2), {1}},
        {"longer than the capacity", 2, value_handle(BleServiceIndexNordicUart, 2), {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(phone_writes(BleServiceIndexNordicUart, c.index, c.handle, c.value), BleWriteOutcomeRejected);
    }
    // No refused write leaves a characteristic waiting, and no frame beyond the Init response
    // reaches the host.
    for (uint16_t i = 0; i < 3; i++) EXPECT_EQ(characteristic(BleServiceIndexNordicUart, i).state, BleCharacteristicStateIdle);
    EXPECT_EQ(peer().sent.size(), 1u);
  });
}

TEST_F(BleGattTest, AFrameWithResultZeroMarksTheServiceNotReady) {
  run([] {
    host_sends(service_frame(BleServiceIndexBattery, BleServiceCommandInit, pack({})));
    // The last two arguments send the update as a Request with result 0. The service then reports
    // not ready with its error text, and 50 is not stored, so data[0] keeps its initial 0.
    host_sends(service_frame(BleServiceIndexBattery, BleServiceCommandUpdate,
                             pack({{0, BleIntercomFrameTypeRequest, 1, {50}}}), BleIntercomFrameTypeRequest, 0));
    EXPECT_FALSE(ble_service_is_ready(service(BleServiceIndexBattery)));
    EXPECT_STREQ(ble_service_get_error(service(BleServiceIndexBattery)), "Error, frame_type: 1, cmd: 4");
    EXPECT_EQ(characteristic(BleServiceIndexBattery, 0).data[0], 0) << "the value was not taken";
  });
}

TEST_F(BleGattTest, MalformedPacksAreRefusedWhole) {
  // Every case starts from a valid pack and breaks it. Truncation cuts bytes off the end, the
  // first byte is the item count (raised to 2 for one item), and extra appends a trailing byte.
  auto truncated = [](Bytes bytes, size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
  };
  Bytes extra = pack({{0, BleIntercomFrameTypeRequest, 1, {9}}});
  extra.push_back(0);
  Bytes count_too_high = pack({{0, BleIntercomFrameTypeRequest, 1, {9}}});
  count_too_high[0] = 2;
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"no count", Bytes{1, 0}},
      {"index beyond the service", pack({{0, BleIntercomFrameTypeRequest, 1, {9}}, {2, BleIntercomFrameTypeRequest, 0, {1}}})},
      {"value past the end", truncated(pack({{0, BleIntercomFrameTypeRequest, 1, {9, 9}}}), 1)},
      {"item header past the end", truncated(pack({{0, BleIntercomFrameTypeRequest, 1, {}}}), 2)},
      {"count beyond the items", count_too_high},
      {"bytes after the last item", extra},
  };
  run([&] {
    host_sends(service_frame(BleServiceIndexBattery, BleServiceCommandInit, pack({})));
    // Every pack is checked alone and then sent. Even where the first item is well formed, nothing
    // is applied, no Battery value goes to the phone and no answer goes back to the host.
    for (const auto& [name, data] : cases) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(ble_service_pack_valid(service(BleServiceIndexBattery), data.data(), data.size()));
      host_sends(service_frame(BleServiceIndexBattery, BleServiceCommandUpdate, data));
      EXPECT_EQ(characteristic(BleServiceIndexBattery, 0).data[0], 0) << "the first item was applied";
      EXPECT_EQ(characteristic(BleServiceIndexBattery, 0).state, BleCharacteristicStateIdle);
    }
    EXPECT_EQ(peer().sent.size(), 1u);
    EXPECT_TRUE(calls_named("send").empty());
  });
}

// The 8-byte name in Generic Access's Init reaches the radio's single name call unchanged, and the
// service becomes ready.
TEST_F(BleGattTest, TheDeviceNameFromInitBecomesTheAdvertisedName) {
  run([] {
    const Bytes name = {'D', 'e', 's', 'k', ' ', 'B', 'a', 'r'};
    host_sends(service_frame(BleServiceIndexGenericAccess, BleServiceCommandInit,
                             pack({{0, BleIntercomFrameTypeRequest, 0, name}})));
    const std::vector<RadioCall> names = calls_named("name");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].data, name) << "bounded by the value's size, not by a terminator";
    EXPECT_TRUE(ble_service_is_ready(service(BleServiceIndexGenericAccess)));
  });
}

TEST_F(BleGattTest, ARepeatedInitLeavesRunningCharacteristicsOutAndDoesNotRegisterAgain) {
  run([this] {
    host_sends(service_frame(BleServiceIndexNordicUart, BleServiceCommandInit, pack({})));
    // Leaves Rx waiting for the host's acknowledgement when the second Init arrives.
    phone_writes(BleServiceIndexNordicUart, 0, value_handle(BleServiceIndexNordicUart, 0), {'a'});
    // The second Init answers nothing and registers nothing. The service is registered with the
    // radio once, stays ready, and no encode-state error is logged.
    host_sends(service_frame(BleServiceIndexNordicUart, BleServiceCommandInit, pack({})));
    size_t registers = 0;
    for (const RadioCall& call : peer().calls) registers += call.what == "register";
    EXPECT_EQ(registers, 1u);
    EXPECT_TRUE(ble_service_is_ready(service(BleServiceIndexNordicUart)));
    EXPECT_EQ(peer().sent.size(), 2u) << "Init, the write; nothing to answer for the second Init";
    EXPECT_EQ(log_text().find("Wrong encode state"), std::string::npos);
  });
}

}  // namespace
