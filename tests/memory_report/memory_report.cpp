// The memory report: boots the whole firmware, brings the host link up and
// runs it hard (1024-byte frames both ways at the wire's limit, every
// status-light preset, buttons, the switch and the encoder, Wi-Fi and its
// tunnel); after that load the host enables BLE, a phone connects and bonds
// and the host notifies it values as large as the negotiated MTU allows.
// Only then it prints
//   - the heap's low-water mark against its size,
//   - every thread's stack high-water mark against the size it asked for,
//   - lwIP's pool statistics (once the firmware starts lwIP).
// In the 32-bit build (sim32) the heap is the board's and the figures are
// the target's; the native builds print theirs for comparison. A thread's
// stack is measured on the host stack it really runs on: x86 code needs
// more than the Cortex-M code the sizes were chosen for, so a share above
// 100 % here is marked, not failed (the Cortex-M build gives the target's
// own figure). The run fails if the heap ran out or the link broke.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "FreeRTOS.h"
#include "ble_gatt.h"
#include "ble_scenario.h"
#include "host_link_scenario.h"
#include "lwip/priv/memp_priv.h"
#include "lwip/stats.h"
#include "quor/core/memmgr.h"
#include "rtos_sim.h"
#include "task.h"
#include "vumo_host/frame.h"
#include "vumo_host/status_lights_client.h"
#include "vumo_host/wifi_client.h"
#include "world/air.h"
#include "world/controls.h"
#include "world/phone.h"

namespace {

using host_link_scenario::ChipPeer;
using host_link_scenario::LinkRun;
using vumo_host::IntercomHost;

constexpr uint8_t kDebug = static_cast<uint8_t>(vumo_host::Channel::Debug);
constexpr uint8_t kStatusLights = static_cast<uint8_t>(vumo_host::Channel::StatusLights);
constexpr uint8_t kInput = static_cast<uint8_t>(vumo_host::Channel::Input);
constexpr uint8_t kWifiControl = static_cast<uint8_t>(vumo_host::Channel::WifiControl);
constexpr uint8_t kWifiData = static_cast<uint8_t>(vumo_host::Channel::WifiData);

struct ThreadFigure {
  std::string name;
  uint32_t requested = 0;  // bytes
  uint32_t peak = 0;       // bytes
};

// `before_ble`: the low-water mark once the load had run, before BLE started.
void print_heap(size_t before_ble) {
  size_t total = memmgr_get_total_heap();
  size_t low = memmgr_get_minimum_free_heap();
  std::printf("heap: %zu bytes, low-water mark %zu bytes free (peak use %zu bytes, %.1f %%); %zu free now; "
              "before BLE: %zu bytes free (peak use %zu bytes)\n",
              total, low, total - low, 100.0 * static_cast<double>(total - low) / static_cast<double>(total),
              memmgr_get_free_heap(), before_ble, total - before_ble);
  EXPECT_GT(low, 0u) << "the heap ran out";
}

void print_threads() {
  std::vector<TaskStatus_t> status(uxTaskGetNumberOfTasks() + 8);
  UBaseType_t n = uxTaskGetSystemState(status.data(), static_cast<UBaseType_t>(status.size()), nullptr);
  std::vector<ThreadFigure> figures;
  for (UBaseType_t i = 0; i < n; i++) {
    const TaskStatus_t& s = status[i];
    ThreadFigure f;
    f.name = s.pcTaskName;
    f.requested = static_cast<uint32_t>((s.pxEndOfStack - s.pxStackBase + 1) * sizeof(StackType_t));
    f.peak = rtos_sim::task_stack_peak_bytes(s.xHandle);
    figures.push_back(f);
  }
  // By name (threads of one name by their figures), so that two runs' lists
  // compare line by line whatever order the kernel keeps its tasks in.
  std::sort(figures.begin(), figures.end(), [](const ThreadFigure& a, const ThreadFigure& b) {
    return std::tie(a.name, a.requested, a.peak) < std::tie(b.name, b.requested, b.peak);
  });
  std::printf("%-24s %10s %10s %7s\n", "thread", "stack", "peak use", "share");
  bool over = false;
  for (const ThreadFigure& f : figures) {
    std::printf("%-24s %10u %10u %6.1f%%%s\n", f.name.c_str(), f.requested, f.peak,
                100.0 * f.peak / static_cast<double>(f.requested), f.peak > f.requested ? " *" : "");
    over = over || f.peak > f.requested;
  }
  if (over) std::printf("* more than the size asked for: the host's x86 frames are larger than Cortex-M frames\n");
}

void print_lwip() {
  bool started = false;
  for (int i = 0; i < MEMP_MAX; i++) started = started || lwip_stats.memp[i] != nullptr;
  if (!started) {
    std::printf("lwIP: not started by this firmware (no pools in use)\n");
    return;
  }
  std::printf("%-24s %6s %6s %6s %6s\n", "lwIP pool", "bytes", "avail", "max", "err");
  for (int i = 0; i < MEMP_MAX; i++) {
    const stats_mem* m = lwip_stats.memp[i];
    if (!m) continue;
    std::printf("%-24s %6u %6u %6u %6u\n", m->name, static_cast<unsigned>(memp_pools[i]->size), static_cast<unsigned>(m->avail), static_cast<unsigned>(m->max),
                static_cast<unsigned>(m->err));
    EXPECT_EQ(m->err, 0u) << "lwIP pool " << m->name << " ran out";
  }
  // MEM_LIBC_MALLOC: the stack's heap is the firmware's, counted above.
  std::printf("lwIP heap: none of its own, its allocations are in the heap line above\n");
}

// A status-light command on the host link.
void light(IntercomHost& host, const std::optional<vumo_host::LightCommandBytes>& command) {
  ASSERT_TRUE(command);
  EXPECT_EQ(host.send(kStatusLights, *command).outcome, vumo_host::SendOutcome::Sent);
}

// The Wi-Fi side of the run: a join, then frames through the tunnel both
// ways and IPv6 neighbour discovery for lwIP, while the rest runs.
std::unique_ptr<vumo_host::WifiControlClient> g_wifi;
std::unique_ptr<vumo_host::WifiDataClient> g_data;
world::AccessPoint* g_ap = nullptr;
uint64_t g_tunnel_frames = 0;

std::vector<uint8_t> frame(const uint8_t* dst, uint16_t ethertype, size_t size) {
  static const uint8_t peer[6] = {0x02, 0, 0, 0, 0, 0x99};
  std::vector<uint8_t> f(size, 0x5A);
  std::copy(dst, dst + 6, f.begin());
  std::copy(peer, peer + 6, f.begin() + 6);
  f[12] = static_cast<uint8_t>(ethertype >> 8);
  f[13] = static_cast<uint8_t>(ethertype);
  return f;
}

void start_wifi(IntercomHost& host) {
  world::AccessPointConfig config;
  config.ssid = "Report";
  config.passphrase = "memory-report";
  g_ap = world::air().add(config);
  g_data = std::make_unique<vumo_host::WifiDataClient>(host, [](std::span<const uint8_t>) { g_tunnel_frames++; });
  g_wifi = std::make_unique<vumo_host::WifiControlClient>(host, [&host](const vumo_host::WifiResponse& r) {
    if (r.type != vumo_host::WifiRequestType::Connect) return;
    ASSERT_EQ(r.status, vumo_host::WifiStatus::Ok) << describe(r);
    static const uint8_t broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    static const uint8_t all_nodes[6] = {0x33, 0x33, 0, 0, 0, 1};
    for (int i = 0; i < 100; i++) {
      const uint64_t at = host_link_scenario::now_ms() + 10 + i * 10;
      host_link_scenario::at_ms(at, [] {
        g_ap->lan().inject(frame(broadcast, 0x0800, 1514));  // to the host, in two pieces
        g_ap->lan().inject(frame(all_nodes, 0x86DD, 120));   // to lwIP
      });
      host_link_scenario::at_ms(at + 5, [] { g_data->send(frame(broadcast, 0x0800, 1000)); });
    }
  });
  g_wifi->connect("Report", "memory-report", vumo_host::WifiSecurityMode::Wpa2);
}

// The BLE side of the run, once the load above has run: the host enables
// BLE, the phone connects, exchanges the MTU, bonds and subscribes to HM10
// Tx, and the host notifies it kBleValues values as large as the link's MTU
// and the characteristic allow.
constexpr const char* kPhone = "phone";
constexpr int kBleValues = 200;
constexpr uint16_t kHm10Tx = 1;            // its index in the HM10 UART service
constexpr uint16_t kHm10TxShortId = 0xFFE1;  // its UUID's short form (ble_scenario::handle_of_128)
bool g_controls_done = false;
uint64_t g_chip_frames = 0;  // Debug frames the chip received (from the run's watch)
const IntercomHost* g_host = nullptr;
size_t g_ble_value_size = 0;
uint64_t g_ble_done_ms = 0;  // when the last notification reached the phone
size_t g_heap_low_before_ble = 0;  // bytes free at the heap's low-water mark when BLE started

bool load_done() {
  return g_controls_done && g_tunnel_frames >= 100 && g_chip_frames >= 2000 && g_host != nullptr &&
         g_host->counters().frames_in >= 2000;
}

// The largest value HM10 Tx holds, as the firmware's service table declares it.
size_t hm10_tx_capacity() {
  const BleServiceDescriptor* hm10 = ble_service_config[BleServiceIndexHm10Uart];
  for (uint8_t i = 0; i < hm10->char_count; i++) {
    if (hm10->char_descriptors[i].intercom_index == kHm10Tx) return hm10->char_descriptors[i].initial_data_size;
  }
  ADD_FAILURE() << "HM10 UART has no characteristic " << kHm10Tx;
  return 0;
}

// The values the phone received on HM10 Tx, in order.
std::vector<world::Received> hm10_tx_received() {
  const world::Phone& p = world::phone(kPhone);
  const uint16_t handle = ble_scenario::handle_of_128(p, kHm10TxShortId);
  std::vector<world::Received> out;
  for (const world::Received& r : p.received()) {
    if (r.handle == handle) out.push_back(r);
  }
  return out;
}

std::vector<ble_scenario::Step> ble_steps() {
  using namespace ble_scenario;
  std::vector<Step> steps = {
      wait("the load has run", load_done, 20000),
      act("note the heap's low-water mark", [] { g_heap_low_before_ble = memmgr_get_minimum_free_heap(); })};
  const auto add = [&steps](std::vector<Step> more) {
    for (Step& step : more) steps.push_back(std::move(step));
  };
  add(bring_up());
  add(connect(kPhone));
  add(pair(kPhone));
  add({notifications_on(),
       act("the phone subscribes to HM10 Tx",
           [] {
             world::Phone& p = world::phone(kPhone);
             p.subscribe(handle_of_128(p, kHm10TxShortId), 1);
             g_ble_value_size = std::min<size_t>(p.mtu() - 3, hm10_tx_capacity());
           }),
       wait("the phone is idle", [] { return world::phone(kPhone).idle(); })});
  add(set_values(vumo_host::BleService::Hm10Uart, kHm10Tx, kBleValues,
                 [](int i) { return std::vector<uint8_t>(g_ble_value_size, static_cast<uint8_t>(i)); }));
  add({wait("every value reached the phone",
            [] { return hm10_tx_received().size() >= static_cast<size_t>(kBleValues); }, 10000),
       act("note the time", [] { g_ble_done_ms = host_link_scenario::now_ms(); })});
  return steps;
}

TEST(MemoryReport, AfterTheHostLinkTheServicesAndBleRanHard) {
  LinkRun run;
  run.run_ms = 12000;
  run.host.announce = {kDebug, kStatusLights, kInput, kWifiControl, kWifiData};
  run.chip_sends = 2000ull * 1019;
  run.on_up = [](IntercomHost& host) {
    start_wifi(host);
    host.on_chip_channel_ready([&host](uint8_t channel) {
      if (channel != kDebug) return;
      std::vector<uint8_t> message(1019, 0xA5);
      for (int i = 0; i < 2000; i++) ASSERT_EQ(host.send(kDebug, message).outcome, vumo_host::SendOutcome::Sent);
    });
    using vumo_host::LightPreset;
    const vumo_host::LightColor orange{255, 128, 0, 255};
    const LightPreset presets[] = {LightPreset::StaticColor, LightPreset::Fade, LightPreset::RainbowGradient,
                                   LightPreset::Blink, LightPreset::Off};
    uint64_t at = host_link_scenario::now_ms() + 100;
    for (LightPreset p : presets) {
      host_link_scenario::at_ms(at, [&host, p, orange] { light(host, vumo_host::encode_run_preset(p, orange)); });
      at += 700;
    }
    host_link_scenario::at_ms(at, [&host] { light(host, vumo_host::encode_set_brightness(40)); });
    host_link_scenario::at_ms(at + 50, [] { world::controls::press(world::Button::Ok); });
    host_link_scenario::at_ms(at + 150, [] { world::controls::release(world::Button::Ok); });
    host_link_scenario::at_ms(at + 200, [] { world::controls::set_switch(world::SwitchPosition::Apps); });
    host_link_scenario::at_ms(at + 300, [] { world::controls::turn_encoder(-12, 2000); });
    host_link_scenario::at_ms(at + 400, [] { g_controls_done = true; });
    g_host = &host;
  };
  run.watch = [](IntercomHost&, const std::string&, const ChipPeer& chip) { g_chip_frames = chip.frames_received; };
  run.check = [](IntercomHost& host, const std::string& log, const ChipPeer& chip) {
    EXPECT_EQ(host.state(), vumo_host::LinkState::Up) << host.error();
    EXPECT_FALSE(host_link_scenario::logged(log, "Unrecoverable")) << "the link failed during the run";
    EXPECT_EQ(g_tunnel_frames, 100u) << "the tunnel lost frames";
    const auto notified = hm10_tx_received();
    EXPECT_EQ(notified.size(), static_cast<size_t>(kBleValues)) << "the phone missed notifications";
    for (size_t i = 0; i < notified.size(); i++) {
      EXPECT_EQ(notified[i].value, std::vector<uint8_t>(g_ble_value_size, static_cast<uint8_t>(i))) << "value " << i;
    }
    EXPECT_TRUE(world::phone(kPhone).bond().has_value() && world::phone(kPhone).encrypted()) << "not bonded";
    std::printf("memory report (%zu-bit build, %llu ms of device time, %llu frames to the chip, %llu from it; "
                "Wi-Fi joined, %llu tunnel frames to the host; BLE bonded at MTU %u, %zu notifications of %zu "
                "bytes, the last at %llu ms)\n",
                sizeof(void*) * 8, static_cast<unsigned long long>(host_link_scenario::now_ms()),
                static_cast<unsigned long long>(chip.frames_received),
                static_cast<unsigned long long>(host.counters().frames_in),
                static_cast<unsigned long long>(g_tunnel_frames), static_cast<unsigned>(world::phone(kPhone).mtu()),
                notified.size(), g_ble_value_size, static_cast<unsigned long long>(g_ble_done_ms));
    print_heap(g_heap_low_before_ble);
    print_threads();
    print_lwip();
    std::fflush(stdout);
  };
  ble_scenario::BleRun ble;
  ble.steps = ble_steps();
  ble_scenario::attach(run, std::move(ble));
  host_link_scenario::run_firmware(std::move(run));
}

}  // namespace
