// The BLE service as the host and a phone see it: advertising, the six
// services and their properties as discovered, values both ways with their
// acknowledgements, pairing and the stored bond, and the service's commands
// while a phone is connected; through the host library, the radio's model
// and the simulated phone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ble_scenario.h"
#include "ble_worker.h"
#include "device/device.h"
#include "nvm.h"
#include "quor/core/record.h"
#include "rtos_sim.h"
#include "world/phone.h"

namespace {

using namespace ble_scenario;
using host_link_scenario::logged;
using host_link_scenario::now_ms;
using vumo_host::BleService;
using vumo_host::BleStatus;
using vumo_host::BleSystemCommand;
using world::PhoneResult;
namespace smp = nwp_sim::smp;

template <typename T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr const char* kPhone = "pixel";
world::Phone& phone() { return world::phone(kPhone); }

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

uint64_t ms_of(uint64_t cycles) { return cycles / rtos_sim::kCyclesPerTick; }

// The chip's acknowledgement of a host value for `service` (an Update
// Response), first at or after `from_ms`; -1 when none.
int64_t acknowledged_ms(BleService service, uint64_t from_ms) {
  return first_event_ms(from_ms, [service](const vumo_host::BleEvent& e) {
    return e.kind == vumo_host::BleEvent::Kind::Service && e.frame.service_index == static_cast<uint16_t>(service) &&
           e.frame.type == vumo_host::BleFrameType::Response &&
           e.frame.command == static_cast<uint8_t>(vumo_host::BleServiceCommand::Update);
  });
}

// What the phone received on `handle`, in order.
std::vector<world::Received> received_on(uint16_t handle) {
  std::vector<world::Received> out;
  for (const world::Received& r : phone().received()) {
    if (r.handle == handle) out.push_back(r);
  }
  return out;
}

uint16_t uart_rx() { return handle_of_128(phone(), 0x0002); }
uint16_t uart_tx() { return handle_of_128(phone(), 0x0003); }
uint16_t hm10_tx() { return handle_of_128(phone(), 0xFFE1); }
uint16_t battery_level() { return phone().handle_of(0x2A19); }

Step phone_idle(uint64_t limit_ms = 5000) {
  return wait("the phone is idle", [] { return phone().idle(); }, limit_ms);
}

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

// Shared by the tests below: when the host sent its value, and when the
// phone's write was acknowledged.
uint64_t g_mark_ms = 0;

TEST(BleScenario, HostValuesReachThePhoneAsNotificationAndIndication) {
  BleRun r;
  r.steps = bring_up() + connect(kPhone) + pair(kPhone) +
            std::vector<Step>{
                notifications_on(),
                act("the phone subscribes", [] {
                  phone().subscribe(battery_level(), 1);
                  phone().subscribe(uart_tx(), 2);
                }),
                phone_idle(),
                act("the host sets the battery level", [] {
                  g_mark_ms = now_ms();
                  client().set_value(BleService::Battery, 0, std::vector<uint8_t>{55});
                }),
                wait("the phone is notified", [] { return !received_on(battery_level()).empty(); }),
                act("the host sets Uart Tx", [] {
                  g_mark_ms = now_ms();
                  client().set_value(BleService::NordicUart, 1, std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'});
                }),
                wait("the chip acknowledges Uart Tx", [] { return acknowledged_ms(BleService::NordicUart, g_mark_ms) >= 0; }),
            };
  r.check = [](const std::string& log) {
    const auto level = received_on(battery_level());
    ASSERT_EQ(level.size(), 1u);
    EXPECT_FALSE(level[0].indication);
    EXPECT_EQ(level[0].value, std::vector<uint8_t>{55});
    const auto tx = received_on(uart_tx());
    ASSERT_EQ(tx.size(), 1u);
    EXPECT_TRUE(tx[0].indication);
    EXPECT_EQ(tx[0].value, (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    // The host hears its indication acknowledged only once the phone confirmed it.
    EXPECT_GE(static_cast<uint64_t>(acknowledged_ms(BleService::NordicUart, g_mark_ms)), ms_of(tx[0].cycles));
    EXPECT_FALSE(logged(log, "Notification drop"));
    EXPECT_FALSE(logged(log, "Indicate timeout expired"));
  };
  run(std::move(r));
}

TEST(BleScenario, APhoneWriteIsConfirmedOnlyAfterTheHostsAcknowledgementAndACccdWriteAtOnce) {
  BleRun r;
  r.auto_acknowledge = false;
  static uint64_t subscribed_at = 0;
  r.steps = bring_up() + connect(kPhone) +
            std::vector<Step>{
                act("the phone subscribes to Uart Tx", [] {
                  subscribed_at = now_ms();
                  phone().subscribe(uart_tx(), 2);
                }),
                phone_idle(),
                act("the phone writes Uart Rx", [] { phone().write(uart_rx(), {'h', 'i'}); }),
                wait("the host hears the phone's value",
                     [] { return client().awaiting_acknowledgement(BleService::NordicUart, 0); }),
                pause(500),
                act("the host acknowledges", [] {
                  EXPECT_EQ(last_result(phone(), PhoneResult::Kind::Write), nullptr)
                      << "the phone's write was answered before the host acknowledged it";
                  g_mark_ms = now_ms();
                  client().acknowledge(BleService::NordicUart, 0);
                }),
                phone_idle(),
            };
  r.check = [](const std::string&) {
    const PhoneResult* subscribe = last_result(phone(), PhoneResult::Kind::Subscribe);
    ASSERT_NE(subscribe, nullptr);
    EXPECT_TRUE(subscribe->ok);
    // Answered at once: within a few connection events (30 ms each), not after a host round trip.
    EXPECT_LT(ms_of(subscribe->cycles) - subscribed_at, 200u);
    const PhoneResult* write = last_result(phone(), PhoneResult::Kind::Write);
    ASSERT_NE(write, nullptr);
    EXPECT_TRUE(write->ok);
    EXPECT_GE(ms_of(write->cycles), g_mark_ms) << "answered before the host's acknowledgement";
    // The value reached the host once, as the phone wrote it.
    size_t values = 0;
    for (const Got& got : service_frames(BleService::NordicUart)) {
      for (const vumo_host::BleItem& item : got.event.items) {
        if (item.type != vumo_host::BleFrameType::Request) continue;
        values++;
        EXPECT_EQ(item.index, 0);
        EXPECT_EQ(item.value, (std::vector<uint8_t>{'h', 'i'}));
      }
    }
    EXPECT_EQ(values, 1u) << "the client configuration's write is not the host's business";
  };
  run(std::move(r));
}

TEST(BleScenario, NotificationsWaitForTheRadiosBuffersAndAllArriveInOrder) {
  constexpr int kValues = 40;
  BleRun r;
  r.steps = bring_up() + connect(kPhone) + pair(kPhone) +
            std::vector<Step>{notifications_on(), act("subscribe", [] { phone().subscribe(hm10_tx(), 1); }),
                              phone_idle()} +
            set_values(BleService::Hm10Uart, 1, kValues,
                       [](int i) { return std::vector<uint8_t>(20, static_cast<uint8_t>(i)); }) +
            std::vector<Step>{wait("every value reached the phone",
                                   [] { return received_on(hm10_tx()).size() >= static_cast<size_t>(kValues); },
                                   10000)};
  r.check = [](const std::string& log) {
    const auto got = received_on(hm10_tx());
    ASSERT_EQ(got.size(), static_cast<size_t>(kValues));
    for (int i = 0; i < kValues; i++) EXPECT_EQ(got[i].value, std::vector<uint8_t>(20, static_cast<uint8_t>(i)));
    EXPECT_GT(ble_worker_get()->transport->set.buffer_full_waits, 0u) << "the radio's buffers were never full";
    EXPECT_FALSE(logged(log, "Notify timeout"));
    EXPECT_FALSE(logged(log, "failed to put in queue"));
  };
  run(std::move(r));
}

// The chip's reset, as the bonded phone sees it: the link goes and the
// host link comes up again.
std::vector<Step> reboot() {
  return {
      act("the chip resets", [] { device::reset(); }),
      wait("the link is up again", [] { return link_ups() >= 2; }, 10000),
      wait("the phone lost the link", [] { return !phone().connected(); }, 10000),
  };
}

constexpr const char* kStranger = "stranger";
world::Phone& stranger() { return world::phone(kStranger); }
smp::Block g_bond_ltk{};  // the bonded phone's key, noted before the reboot
uint16_t g_battery_handle = 0;  // discovered before the reboot (a bonded phone keeps it)
std::optional<world::Advertised> g_stranger_heard;

// Pairs a phone, and after a reset of the chip the device advertises for
// its bonded phone only: a phone without the bond hears an address it cannot
// resolve and its connection request is not taken (the accept list), while
// the bonded phone finds the device at its private address, reconnects and
// encrypts with the key stored before the reset.
TEST(BleScenario, TheBondIsStoredAndAfterARebootOnlyTheBondedPhoneIsAccepted) {
  BleRun r;
  r.run_ms = 40000;
  r.steps = bring_up() + connect(kPhone) + pair(kPhone) +
            std::vector<Step>{act("note the bond's key and the battery level's handle", [] {
              ASSERT_TRUE(phone().bond().has_value());
              g_bond_ltk = phone().bond()->ltk;
              g_battery_handle = battery_level();
            })} +
            reboot() + bring_up() +
            std::vector<Step>{
                wait("the stranger hears the device", [] { return stranger().scan().has_value(); }),
                act("the stranger connects to what it heard", [] {
                  g_stranger_heard = stranger().scan();
                  stranger().connect(g_stranger_heard->address);
                }),
                wait("the stranger's connection request ended",
                     [] { return last_result(stranger(), PhoneResult::Kind::Connect) != nullptr; }),
            } +
            reconnect_bonded(kPhone) +
            std::vector<Step>{
                // A key other than the device's would end the link at the
                // first encrypted PDU (a MIC failure): a read proves the key.
                act("the bonded phone reads over the encrypted link", [] { phone().read(g_battery_handle); }),
                phone_idle(),
            };
  r.check = [](const std::string& log) {
    const auto enables = answers(BleSystemCommand::Enable);
    ASSERT_EQ(enables.size(), 2u);
    EXPECT_EQ(answered_status(enables[0]), BleStatus::Advertising) << "no bond at first";
    EXPECT_EQ(answered_status(enables[1]), BleStatus::Connectable) << "the stored bond was loaded after the reset";
    EXPECT_TRUE(logged(log, "Security data saved"));
    EXPECT_TRUE(logged(log, "RPA keys saved"));
    EXPECT_FALSE(logged(log, "Wrong entity size"));
    // The stranger: a private address it cannot resolve, and no link.
    ASSERT_TRUE(g_stranger_heard.has_value());
    EXPECT_TRUE(g_stranger_heard->random_address);
    EXPECT_FALSE(g_stranger_heard->resolved);
    const PhoneResult* refused = last_result(stranger(), PhoneResult::Kind::Connect);
    ASSERT_NE(refused, nullptr);
    EXPECT_FALSE(refused->ok) << "the device took a phone it has no bond with";
    EXPECT_EQ(refused->error, 0x3E) << "the connection was never established";
    EXPECT_FALSE(stranger().connected());
    EXPECT_FALSE(stranger().bond().has_value());
    // The host heard the bonded phone only: once at pairing, once after the reboot.
    const auto reports = connection_reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].status, BleStatus::Connected);
    EXPECT_EQ(reports[1].address, reports[0].address);
    EXPECT_EQ(reports[1].address.size(), 17u);
    // The bonded phone: its stored key, the same as the device's record, and
    // no second pairing.
    EXPECT_TRUE(logged(log, "Encryption start with previously paired device"));
    const PhoneResult* encrypt = last_result(phone(), PhoneResult::Kind::Encrypt);
    ASSERT_NE(encrypt, nullptr);
    EXPECT_TRUE(encrypt->ok);
    EXPECT_TRUE(phone().encrypted());
    ASSERT_TRUE(phone().bond().has_value());
    EXPECT_EQ(phone().bond()->ltk, g_bond_ltk) << "the phone paired afresh";
    const auto pairings = std::count_if(phone().results().begin(), phone().results().end(),
                                        [](const PhoneResult& p) { return p.kind == PhoneResult::Kind::Pair; });
    EXPECT_EQ(pairings, 1);
    smp::Block stored{};
    std::memcpy(stored.data(), ble_worker_get()->device->security_data.ltk.localltk, stored.size());
    EXPECT_EQ(stored, g_bond_ltk) << "the link's key is not the one the device stored";
    const PhoneResult* read = last_result(phone(), PhoneResult::Kind::Read);
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->ok) << "the encrypted link failed: error " << int(read->error);
    EXPECT_EQ(read->value, std::vector<uint8_t>{77}) << "the host's battery level";
    EXPECT_TRUE(phone().connected());
  };
  run(std::move(r));
}

// The IRK the phone received with its first bond (it keeps it), and the
// device's private address once the second bond is made.
smp::Block g_first_irk{};
nwp_sim::BleAddress g_private_address{};

TEST(BleScenario, ForgettingTheBondOpensAdvertisingAgain) {
  BleRun r;
  r.steps = bring_up() + connect(kPhone) + pair(kPhone) +
            std::vector<Step>{
                act("note the IRK the phone received", [] {
                  ASSERT_TRUE(phone().bond().has_value());
                  g_first_irk = phone().bond()->irk;
                }),
                act("the phone disconnects", [] { phone().disconnect(); }),
                wait("the host hears it", [] {
                  return !connection_reports().empty() && connection_reports().back().status != BleStatus::Connected;
                }),
                system(BleSystemCommand::ForgetPairing),
                system(BleSystemCommand::GetStatus),
                wait("the phone hears an open advertisement", [] { return phone().scan() && !phone().scan()->resolved; }),
                act("the formerly bonded phone connects and tries its key", [] {
                  phone().connect(phone().scan()->address);
                  phone().encrypt();
                }),
                wait("its encryption ended", [] { return last_result(phone(), PhoneResult::Kind::Encrypt) != nullptr; }),
                // Refused, the phone drops its old bond and pairs afresh
                // when the device asks it to: the advertising is open.
                wait("the host hears the phone connected with a new bond", [] {
                  return connection_reports().size() >= 3 && connection_reports().back().status == BleStatus::Connected;
                }, 10000),
                // Bonded again, the device advertises at a private address
                // made from the IRK it distributed this time.
                act("the phone disconnects again", [] { phone().disconnect(); }),
                wait("the phone hears the device at an address its new bond resolves", [] {
                  const auto heard = phone().scan();
                  return heard && heard->random_address && heard->resolved;
                }),
                act("note the private address", [] { g_private_address = phone().scan()->address; }),
            };
  r.check = [](const std::string& log) {
    const auto reports = connection_reports();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[1].status, BleStatus::Connectable) << "disconnected while bonded";
    EXPECT_EQ(reports[2].status, BleStatus::Connected) << "bonded afresh";
    EXPECT_EQ(reports[3].status, BleStatus::Connectable) << "disconnected while bonded afresh";
    ASSERT_EQ(answers(BleSystemCommand::ForgetPairing).size(), 1u);
    EXPECT_EQ(answers(BleSystemCommand::ForgetPairing)[0].result, 1) << "the stored bond was deleted";
    EXPECT_EQ(answered_status(answers(BleSystemCommand::GetStatus)[0]), BleStatus::Advertising);
    EXPECT_TRUE(logged(log, "Security data removed"));
    EXPECT_TRUE(logged(log, "Not paired device")) << "the old key was refused";
    EXPECT_FALSE(last_result(phone(), PhoneResult::Kind::Encrypt)->ok);
    EXPECT_EQ(count_of(log, "RPA keys saved"), 2u) << "the first bond and the new one";
    // A forgotten bond's IRK must not follow the device: the new bond has a
    // fresh one, and only it resolves the device's address now.
    ASSERT_TRUE(phone().bond().has_value());
    const smp::Block second_irk = phone().bond()->irk;
    EXPECT_NE(second_irk, g_first_irk) << "the device distributed the forgotten bond's IRK again";
    const smp::Address address = smp::reversed(g_private_address);
    EXPECT_TRUE(smp::resolves(second_irk, address));
    EXPECT_FALSE(smp::resolves(g_first_irk, address)) << "the forgotten bond's IRK still finds the device";
  };
  run(std::move(r));
}

TEST(BleScenario, ADamagedBondRecordIsIgnoredAndPairingWorks) {
  BleRun r;
  static bool written = false;
  r.chip_setup = [] {
    auto* nvm = static_cast<Nvm*>(quor_record_open("nvm"));
    static uint8_t damaged[117];
    memset(damaged, 0x5A, sizeof damaged);
    written = nvm_write(nvm, NvmKeyBlePairingData, damaged, sizeof damaged);
    quor_record_close("nvm");
  };
  r.steps = std::vector<Step>{wait("the damaged record is stored", host_link_scenario::chip_setup_done)} + bring_up() +
            connect(kPhone) + pair(kPhone);
  r.check = [](const std::string& log) {
    ASSERT_TRUE(written);
    EXPECT_TRUE(logged(log, "Wrong entity size 117 != 118")) << log;
    EXPECT_EQ(answered_status(answers(BleSystemCommand::Enable)[0]), BleStatus::Advertising) << "treated as no bond";
    EXPECT_TRUE(logged(log, "RPA keys saved")) << "a new bond replaced it";
  };
  run(std::move(r));
}

TEST(BleScenario, DisableAndEnableWhileAPhoneIsConnected) {
  BleRun r;
  r.steps = bring_up() + connect(kPhone) + pair(kPhone) +
            std::vector<Step>{
                system(BleSystemCommand::Disable),
                wait("the phone lost the link", [] { return !phone().connected(); }),
                system(BleSystemCommand::GetStatus),
                system(BleSystemCommand::Enable),
            } +
            reconnect_bonded(kPhone);
  r.check = [](const std::string& log) {
    EXPECT_EQ(answers(BleSystemCommand::Disable).size(), 1u);
    EXPECT_EQ(answered_status(answers(BleSystemCommand::GetStatus)[0]), BleStatus::Ready);
    EXPECT_EQ(answered_status(answers(BleSystemCommand::Enable).back()), BleStatus::Connectable);
    EXPECT_TRUE(logged(log, "BLE Stopped"));
    EXPECT_EQ(phone().last_disconnect_reason(), 0x13) << "the device ended the link";
  };
  run(std::move(r));
}

}  // namespace
