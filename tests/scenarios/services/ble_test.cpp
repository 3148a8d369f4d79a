// The BLE service as the host and a phone see it: advertising, the six
// services and their properties as discovered, values both ways with their
// acknowledgements, pairing and the stored bond, and the service's commands
// while a phone is connected; through the host library, the radio's model
// and the simulated phone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ble_scenario.h"
#include "world/phone.h"

namespace {

using namespace ble_scenario;
using host_link_scenario::logged;
using host_link_scenario::now_ms;
using vumo_host::BleService;
using vumo_host::BleStatus;
using vumo_host::BleSystemCommand;
using world::PhoneResult;

template <typename T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr const char* kPhone = "pixel";
world::Phone& phone() { return world::phone(kPhone); }

BleStatus answered_status(const vumo_host::BleFrame& frame) {
  if (frame.data.size() == 1) return static_cast<BleStatus>(frame.data[0]);
  return vumo_host::decode_ble_status(frame.data)->status;
}

TEST(BleScenario, TheDeviceAdvertisesAndThePhoneDiscoversTheSixServices) {
  BleRun r;
  r.steps = bring_up() + std::vector<Step>{system(BleSystemCommand::GetStatus)} + connect(kPhone);
  r.check = [](const std::string& log) {
    ASSERT_EQ(answers(BleSystemCommand::Enable).size(), 1u);
    EXPECT_EQ(answered_status(answers(BleSystemCommand::Enable)[0]), BleStatus::Advertising);
    EXPECT_EQ(answered_status(answers(BleSystemCommand::GetStatus)[0]), BleStatus::Advertising);
    // What the phone heard before it connected.
    world::Phone& p = phone();
    EXPECT_TRUE(p.connected());
    EXPECT_TRUE(logged(log, "New device name: Desk Bar, size: 8")) << "the name from the host's Init";
    // The six services, in the order the host's table gives them.
    std::vector<std::vector<uint8_t>> uuids;
    for (const world::GattService& s : p.services()) uuids.push_back(s.uuid);
    const std::vector<uint8_t> ga = {0x00, 0x18}, gatt = {0x01, 0x18}, dis = {0x0A, 0x18}, bas = {0x0F, 0x18};
    const std::vector<uint8_t> nus = {0x9E, 0xCA, 0xDC, 0x24, 0x0E, 0xE5, 0xA9, 0xE0,
                                      0x93, 0xF3, 0xA3, 0xB5, 0x01, 0x00, 0x40, 0x6E};
    const std::vector<uint8_t> hm10 = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                       0x00, 0x10, 0x00, 0x00, 0xE0, 0xFF, 0x00, 0x00};
    for (const auto& uuid : {ga, gatt, dis, bas, nus, hm10}) {
      EXPECT_EQ(std::count(uuids.begin(), uuids.end(), uuid), 1) << "service " << uuid.size() << "-byte UUID "
                                                                  << int(uuid[0]) << " once";
    }
    // Each characteristic with its declared properties, and a client
    // configuration where it notifies or indicates.
    struct Expect {
      uint16_t uuid16;  // or 0 with short_id for 128-bit ones
      uint16_t short_id;
      uint8_t properties;
    };
    const Expect expected[] = {
        {0x2A00, 0, 0x02}, {0x2A01, 0, 0x02}, {0x2A05, 0, 0x20}, {0x2A25, 0, 0x02}, {0x2A27, 0, 0x02},
        {0x2A26, 0, 0x02}, {0x2A19, 0, 0x12}, {0x2BED, 0, 0x12}, {0, 0x0002, 0x08}, {0, 0x0003, 0x22},
        {0, 0x0004, 0x0A}, {0, 0xFFE2, 0x0A}, {0, 0xFFE1, 0x12},
    };
    for (const Expect& e : expected) {
      const uint16_t handle = e.uuid16 != 0 ? p.handle_of(e.uuid16) : handle_of_128(p, e.short_id);
      SCOPED_TRACE(e.uuid16 != 0 ? e.uuid16 : e.short_id);
      ASSERT_NE(handle, 0) << "not discovered";
      const auto c = std::find_if(p.characteristics().begin(), p.characteristics().end(),
                                  [handle](const world::GattCharacteristic& c) { return c.value == handle; });
      ASSERT_NE(c, p.characteristics().end());
      EXPECT_EQ(c->properties, e.properties);
      EXPECT_EQ(c->cccd != 0, (e.properties & 0x30) != 0) << "a client configuration exactly where it notifies or indicates";
    }
  };
  run(std::move(r));
}

}  // namespace
