// Swarm runs of the host link: the whole firmware and the host library
// passing stamped messages both ways at the wire's limit, with everything
// the protocols leave free drawn from the run's seed (VUMO_SEED): the
// host's pieces and pauses, its RTS drops, the kernel's call costs, the
// random generator. Invariants are checked while the run goes on; a failure
// prints its seed, which repeats it. scripts/swarm.sh runs many seeds.
//
//   Protocol: every message arrives once, in order, both ways; the link
//             stays up on both sides; nothing is lost at the end.
//   Faults:   one fault outside the protocol (a corrupt byte either way, a
//             host that stops reading) at a drawn moment; the side that
//             sees it reports the link's documented error, and the chip
//             does not crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host_link_scenario.h"
#include "swarm_transport.h"
#include "vumo_host/frame.h"
#include "world/seed.h"

namespace {

using host_link_scenario::ChipPeer;
using host_link_scenario::LinkRun;
using host_link_scenario::logged;
using host_link_swarm::Fault;
using host_link_swarm::SwarmTransport;
using vumo_host::IntercomHost;
using vumo_host::LinkState;

constexpr uint8_t kDebug = static_cast<uint8_t>(vumo_host::Channel::Debug);
constexpr size_t kMessageSize = 1019;  // one frame each
constexpr uint64_t kMessages = 1500;   // each way: about 1.4 s at the wire's limit
constexpr uint64_t kRunMs = 5000;      // room for the RTS drops, then a quiet end
constexpr uint64_t kCheckEveryUs = 10000;

struct Swarm {
  SwarmTransport* transport = nullptr;
  Fault fault = Fault::None;
  uint64_t host_next_sequence = 0;
  uint64_t host_sequence_errors = 0;
  bool up = false;
  bool left_up = false;  // the host's link left Up
  uint64_t checks = 0;
};
Swarm g_swarm;

// The run's invariants, checked every 10 ms of simulated time from an event.
void check_while_running(IntercomHost& host, const std::string& log, const ChipPeer& chip) {
  g_swarm.checks++;
  if (g_swarm.fault != Fault::None) return;  // the fault mode checks the outcome at the end
  uint64_t t = host_link_scenario::now_us();
  EXPECT_EQ(chip.sequence_errors, 0u) << "at " << t << " µs: the chip got a message out of sequence (first at "
                                      << chip.first_sequence_error_us << " µs)";
  EXPECT_EQ(g_swarm.host_sequence_errors, 0u) << "at " << t << " µs: the host got a message out of sequence";
  EXPECT_FALSE(g_swarm.left_up) << "at " << t << " µs: the host's link went down: " << host.error();
  EXPECT_FALSE(logged(log, "Unrecoverable")) << "at " << t << " µs: the chip's link failed";
}

LinkRun swarm_run(Fault fault) {
  g_swarm.fault = fault;
  LinkRun run;
  run.run_ms = kRunMs;
  run.host.announce = {kDebug};
  run.stamp_sequence = true;
  run.chip_sends = kMessages * kMessageSize;
  run.chip_message_size = kMessageSize;
  run.watch = check_while_running;
  run.watch_period_us = kCheckEveryUs;
  run.wrap_transport = [](vumo_host::HostTransport& wire, vumo_host::HostClock& clock) {
    auto t = std::make_unique<SwarmTransport>(wire, clock, world::random_for("swarm host"));
    g_swarm.transport = t.get();
    return std::unique_ptr<vumo_host::HostTransport>(std::move(t));
  };
  run.on_up = [](IntercomHost& host) {
    g_swarm.up = true;
    host.on_state([](LinkState state) {
      if (state != LinkState::Up) g_swarm.left_up = true;
    });
    host.on_receive(kDebug, [](std::span<const uint8_t> message) {
      if (host_link_scenario::message_sequence(message) != g_swarm.host_next_sequence++) g_swarm.host_sequence_errors++;
    });
    // The messages go once the chip has opened its side of the channel.
    host.on_chip_channel_ready([&host](uint8_t channel) {
      if (channel != kDebug) return;
      std::vector<uint8_t> message(kMessageSize);
      for (uint64_t i = 0; i < kMessages; i++) {
        host_link_scenario::stamp_message(message, i);
        message[8] = static_cast<uint8_t>(i);
        ASSERT_EQ(host.send(kDebug, message).outcome, vumo_host::SendOutcome::Sent);
      }
    });
    g_swarm.transport->start_flow_control();
    if (g_swarm.fault != Fault::None) {
      world::Random r = world::random_for("swarm fault time");
      // While the messages still flow both ways (they take about 1.4 s).
      g_swarm.transport->arm_fault(g_swarm.fault, r.between(20000, 800000));
    }
  };
  return run;
}

TEST(HostLinkSwarm, EveryMessageOnceInOrderBothWays) {
  LinkRun run = swarm_run(Fault::None);
  run.check = [](IntercomHost& host, const std::string& log, const ChipPeer& chip) {
    check_while_running(host, log, chip);
    EXPECT_TRUE(g_swarm.up) << "the link never came up";
    EXPECT_EQ(host.state(), LinkState::Up) << host.error();
    EXPECT_EQ(chip.bytes_sent, kMessages * kMessageSize);
    EXPECT_EQ(g_swarm.host_next_sequence, kMessages) << "messages from the chip lost or doubled";
    EXPECT_EQ(chip.frames_received, kMessages) << "messages from the host lost or doubled";
    EXPECT_EQ(host.counters().bad_frames, 0u);
    EXPECT_GT(g_swarm.transport->rts_drops(), 10u) << "the host's flow control was never exercised";
    EXPECT_GT(g_swarm.checks, kRunMs * 1000 / kCheckEveryUs / 2) << "the invariants were not checked while running";
  };
  host_link_scenario::run_firmware(std::move(run));
}

// The fault and its moment are drawn from the run's seed too.
TEST(HostLinkSwarm, AFaultEndsTheLinkAsDocumented) {
  world::set_seed(host_link_scenario::seed_from_environment());
  static Fault fault = [] {
    world::Random r = world::random_for("swarm fault");
    const Fault kinds[] = {Fault::CorruptToChip, Fault::CorruptToHost, Fault::HostStopsReading};
    return kinds[r.below(3)];
  }();
  std::fprintf(stderr, "seed %llu: %s\n", static_cast<unsigned long long>(world::seed()),
               host_link_swarm::fault_name(fault));
  LinkRun run = swarm_run(fault);
  run.check = [](IntercomHost& host, const std::string& log, const ChipPeer&) {
    ASSERT_TRUE(g_swarm.transport->fault_done()) << "the fault never happened";
    switch (fault) {
      case Fault::CorruptToChip:
        EXPECT_TRUE(logged(log, "Corrupt frame received")) << "the chip did not report the corrupt frame";
        EXPECT_TRUE(logged(log, "Unrecoverable error encountered"));
        break;
      case Fault::CorruptToHost:
        EXPECT_EQ(host.state(), LinkState::LinkError) << "the host did not report the corrupt frame";
        EXPECT_GT(host.counters().bad_frames, 0u);
        break;
      case Fault::HostStopsReading:
        EXPECT_TRUE(logged(log, "Other side is not responding")) << "the chip did not notice the silent host";
        EXPECT_TRUE(logged(log, "Unrecoverable error encountered"));
        break;
      case Fault::None: break;
    }
    // Reaching this check at all means the chip did not halt: a crash ends
    // the process from the halt hook with the log and the run's seed.
  };
  host_link_scenario::run_firmware(std::move(run));
}

}  // namespace
