// The host link handshake on the simulated chip's USART0: the presence rule
// on CTS, the one 2000 ms window, and the character exchange against a small
// peer on the wire.
#include "intercom_sync.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "model/uart_model.h"
#include "quor/core/kernel.h"
#include "quor_hal/clock.h"
#include "quor_hal/hal.h"
#include "rtos_sim.h"
#include "runtime_fixture.h"
#include "test_peer.h"
#include "version/version.h"
#include "world/world.h"

namespace intercom_test {
namespace {

QuorHalSerialHandle g_usart0 = {QuorHalSerialIdUsart0, true};

void bring_up_link_port() {
  quor_hal_init_early();
  quor_hal_clock_init();
  quor_hal_serial_init(&g_usart0, 11250000);
  quor_hal_serial_set_hw_flow_control(&g_usart0, QuorHalSerialHwFlowControlRtsCts);
}

// ---- the presence counter ----

TEST(IntercomSyncPresence, NineLowOneHighTwoLowIsPresentOnTheLastSample) {
  // CTS high means the other side does not assert its RTS.
  const bool cts_high[] = {false, false, false, false, false, false, false, false, false, true, false, false};
  const uint8_t expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 9, 10};
  uint8_t counter = 0;
  for (size_t i = 0; i < sizeof cts_high; i++) {
    counter = intercom_sync_presence_step(counter, cts_high[i]);
    EXPECT_EQ(counter, expected[i]) << "sample " << i;
    if (i + 1 < sizeof cts_high) {
      EXPECT_LT(counter, IntercomSyncPresenceCount) << "present too early at " << i;
    }
  }
  EXPECT_EQ(counter, IntercomSyncPresenceCount);
}

TEST(IntercomSyncPresence, TheCounterNeverGoesBelowZero) {
  EXPECT_EQ(intercom_sync_presence_step(0, true), 0);
  EXPECT_EQ(intercom_sync_presence_step(1, true), 0);
  EXPECT_EQ(intercom_sync_presence_step(0, false), 1);
}

class IntercomSync : public runtime_test::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    world::reset();  // the UARTs too
    for (QuorHalSerial& s : quor_hal_serial) s = {};
  }
  // In SetUp's host context: the peer's memory is the host's.
  void make_peer(PeerOptions options) { peer.emplace(std::move(options)); }

  struct Handshake {
    bool synced;
    uint32_t took_ms;
  };
  // The whole handshake on a fresh link port, with how long it took.
  Handshake handshake() {
    Handshake h{false, 0};
    run_in_thread([&] {
      bring_up_link_port();
      uint32_t start = quor_get_tick();
      h.synced = intercom_sync_serial(&g_usart0);
      h.took_ms = quor_get_tick() - start;
    });
    return h;
  }

  std::optional<TestPeer> peer;
};

TEST_F(IntercomSync, PresenceOnTheWireFollowsTheCounterSampleByMillisecond) {
  make_peer({.present = true, .echo = false});
  uint32_t start = 0, done = 0;
  bool present = false;
  run_in_thread([&] {
    bring_up_link_port();
    quor_delay_ms(1);  // samples start on a tick boundary
    start = quor_get_tick();
    // Samples 0..8 low, sample 9 high, 10 and 11 low.
    uint64_t origin = rtos_sim::now_cycles();
    TestPeer* p = &*peer;
    {
      rtos_sim::HostScope host;
      rtos_sim::schedule_event(origin + 85 * rtos_sim::kCyclesPerTick / 10, [p] { p->set_rts(false); });
      rtos_sim::schedule_event(origin + 95 * rtos_sim::kCyclesPerTick / 10, [p] { p->set_rts(true); });
    }
    present = intercom_sync_wait_for_other_side(&g_usart0, start);
    done = quor_get_tick();
  });
  EXPECT_TRUE(present);
  EXPECT_EQ(done - start, 11u) << "counter 9, 8, 9, 10 over samples 8..11";
}

TEST_F(IntercomSync, CtsPermanentlyHighFailsWhenTheWindowEnds) {
  make_peer({.present = false});
  Handshake h = handshake();
  EXPECT_FALSE(h.synced);
  EXPECT_EQ(h.took_ms, IntercomSyncWindowMs);
  EXPECT_NE(log_text().find("[E][IntercomSync] No presence signal from the other side\r\n"), std::string::npos)
      << log_text();
  EXPECT_EQ(peer->echoed(), 0u) << "nothing was sent without the other side";
}

TEST_F(IntercomSync, AnEchoingPeerCompletesTheExchangeAndWrongCharactersAreSkipped) {
  // Before each answer the peer sends bytes that are never the expected one
  // (the hash is hexadecimal), as leftovers of an earlier attempt would be.
  make_peer({.present = true, .echo = true, .noise = "zq!"});
  Handshake h = handshake();
  EXPECT_TRUE(h.synced) << log_text();
  EXPECT_TRUE(peer->synced());
  EXPECT_LT(h.took_ms, IntercomSyncWindowMs);
  EXPECT_EQ(log_text().find("IntercomSync"), std::string::npos) << "no error line: " << log_text();
}

TEST_F(IntercomSync, APeerOfAnotherBuildRunsOutOfTimeWithTheMismatchMessage) {
  make_peer({.present = true, .echo = false, .noise = ""});
  Handshake h = handshake();
  EXPECT_FALSE(h.synced);
  EXPECT_GE(h.took_ms, IntercomSyncWindowMs);
  EXPECT_LE(h.took_ms, IntercomSyncWindowMs + 1);
  EXPECT_NE(log_text().find("[E][IntercomSync] Handshake failure, possible version mismatch\r\n"), std::string::npos)
      << log_text();
}

TEST_F(IntercomSync, TheControlStringIsTheBuildsVersionHash) {
  EXPECT_STREQ(intercom_get_control_string(), version_get_githash(version_get()));
  EXPECT_GT(strlen(intercom_get_control_string()), 0u);
}

}  // namespace
}  // namespace intercom_test
