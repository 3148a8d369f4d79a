// The BLE radio's figures in simulated time, through the SDK's calls and a
// phone on the air: notifications per simulated second at the negotiated
// MTU (247) for two connection intervals, with the radio's buffers at 10 and
// the sender waiting for the more-data event when they are full; and how
// long pairing takes (LE Secure Connections and legacy, from the phone's
// Pairing Request to its last key). Also the host time each simulated
// second costs.
//
//   build/sim/platform/nwp/bench/ble_bench
#include <chrono>
#include <cstdio>

#include "ble_fixture.h"
#include "quor/core/kernel.h"

namespace sdk_test {
namespace {

constexpr uint64_t kMs = rtos_sim::kCyclesPerSecond / 1000;

class BleBench : public BleTest {
 protected:
  // The radio advertising and served, and a phone "bench" connected to it.
  void open(world::Phone& p) {
    start_radio();
    serve();
    connect(p);
  }

  // Notifications of MTU - 3 bytes for `seconds` of simulated time.
  void notifications(uint16_t interval, uint32_t seconds) {
    run_in_thread([&] {
      world::PhoneConfig config;
      config.name = "bench";
      config.interval = interval;
      world::Phone p(config);
      open(p);
      p.exchange_mtu();
      p.subscribe(db.battery_level, 1);
      ASSERT_TRUE(wait_idle(p));
      const uint8_t* addr = peer(p);
      ASSERT_EQ(rsi_ble_set_wo_resp_notify_buf_info(addr, 1, 10), 0);
      const std::vector<uint8_t> value(p.mtu() - 3u, 0x5A);
      const uint64_t start = rtos_sim::now_cycles();
      const auto wall_start = std::chrono::steady_clock::now();
      const size_t before = p.received().size();
      size_t more_seen = 0;
      while (rtos_sim::now_cycles() - start < seconds * 1000 * kMs) {
        const int32_t s = rsi_ble_notify_value(addr, db.battery_level, static_cast<uint16_t>(value.size()), value.data());
        if (s == RSI_ERROR_BLE_BUFFER_FULL) {
          wait_until([&] {
            size_t n = 0;
            for (const SeenEvent& e : seen_events()) n += e.id == NwpEventBleMoreData;
            if (n > more_seen) {
              more_seen = n;
              return true;
            }
            return false;
          });
        } else {
          ASSERT_EQ(s, 0);
        }
      }
      const double simulated = static_cast<double>(rtos_sim::now_cycles() - start) / rtos_sim::kCyclesPerSecond;
      const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
      const double per_second = static_cast<double>(p.received().size() - before) / simulated;
      std::printf("notifications, MTU %u, interval %.2f ms: %.1f per simulated second (%.1f kbit/s of values); "
                  "%.1f simulated seconds per wall second\n",
                  p.mtu(), interval * 1.25, per_second, per_second * value.size() * 8 / 1000, simulated / wall.count());
      serving = false;
    });
  }

  void pairing(bool secure_connections) {
    run_in_thread([&] {
      world::PhoneConfig config;
      config.name = "bench";
      config.secure_connections = secure_connections;
      world::Phone p(config);
      open(p);
      const uint64_t start = rtos_sim::now_cycles();
      const auto wall_start = std::chrono::steady_clock::now();
      p.pair();
      ASSERT_TRUE(wait_idle(p, 10000));
      ASSERT_TRUE(p.results().back().ok);
      const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
      std::printf("pairing, %s: %.2f ms simulated (%.2f ms of host time)\n",
                  secure_connections ? "LE Secure Connections" : "legacy",
                  static_cast<double>(p.results().back().cycles - start) / kMs, wall.count() * 1000);
      serving = false;
    });
  }
};

TEST_F(BleBench, NotificationsAt30ms) { notifications(24, 10); }
TEST_F(BleBench, NotificationsAt7_5ms) { notifications(6, 10); }
TEST_F(BleBench, PairingSecureConnections) { pairing(true); }
TEST_F(BleBench, PairingLegacy) { pairing(false); }

}  // namespace
}  // namespace sdk_test
