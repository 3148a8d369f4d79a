/*
 * Runs one whole-firmware test: run_firmware keeps the LinkRun in a single static Scenario,
 * reached through g_scenario by captureless callbacks on both sides. It sets virtual time, the
 * seed and the world, collects log-port bytes into the scenario's log, builds the host on the
 * simulated wire (wrapped if the run asks), then installs hooks before the device starts. The
 * start hook has the kernel's timer task create the chip peer thread, which opens Debug, records
 * what arrives in ChipPeer and can send stamped messages. The host starts at the chip's first
 * active RTS, and the stop hook runs the check and ends the process with the test's result.
 */
#include "host_link_scenario.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "FreeRTOS.h"
#include "intercom.h"
#include "model/uart_model.h"
#include "quor/core/record.h"
#include "quor/core/thread.h"
#include "rtos_sim.h"
#include "timers.h"
#include "vumo_host/sim_transport.h"
#include "world/seed.h"
#include "world/uart_wire.h"
#include "device/device.h"
#include "world/world.h"

extern "C" int firmware_main();

namespace host_link_scenario {
namespace {

struct Scenario {
  LinkRun run;
  std::string log;
  ChipPeer chip;
  std::unique_ptr<vumo_host::SimWireTransport> transport;
  std::unique_ptr<vumo_host::HostTransport> wrapped;  // run.wrap_transport's, if any
  vumo_host::SimClock clock;
  bool chip_setup_done = false;
  // The sequence the next message from the host should carry; it advances on every arrival, so
  // after one lost message every later arrival also counts as an error.
  uint64_t chip_next_sequence = 0;
  std::unique_ptr<vumo_host::IntercomHost> host;
  // Makes start_host act once: RTS turns active again after each chip restart, but the host
  // library handles its own re-handshake.
  bool host_started = false;
};

}  // namespace

double process_cpu_seconds() {
  timespec t{};
  // CLOCK_PROCESS_CPUTIME_ID counts the processor time of all of the process's threads, not wall
  // time.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

namespace {

Scenario* g_scenario = nullptr;

void chip_received(const uint8_t* data, size_t size, void*) {
  ChipPeer& chip = g_scenario->chip;
  if (g_scenario->run.stamp_sequence) {
    // Firmware context: count, never report from here (no host allocation).
    if (message_sequence(std::span<const uint8_t>(data, size)) != g_scenario->chip_next_sequence++ &&
        chip.sequence_errors++ == 0) {
      chip.first_sequence_error_us = rtos_sim::now_cycles() / (rtos_sim::kCyclesPerSecond / 1000000);
    }
  }
  // Cycles divided by cycles per µs; for example, with 80 000 000 cycles per second, 160 000
  // cycles are 2000 µs.
  chip.last_rx_us = rtos_sim::now_cycles() / (rtos_sim::kCyclesPerSecond / 1000000);
  chip.last_rx_wall = std::chrono::steady_clock::now();
  chip.last_rx_cpu_s = host_link_scenario::process_cpu_seconds();
  // On the first frame the first_* fields copy the last_* ones, so with a single frame both pairs
  // are equal.
  if (chip.frames_received == 0) {
    chip.first_rx_us = chip.last_rx_us;
    chip.first_rx_wall = chip.last_rx_wall;
    chip.first_rx_cpu_s = chip.last_rx_cpu_s;
  }
  chip.frames_received++;
  g_scenario->chip.bytes_received += size;
}

// Firmware code: the chip-side user of the Debug channel.
int32_t chip_peer(void*) {
  if (g_scenario->run.chip_setup) g_scenario->run.chip_setup();
  g_scenario->chip_setup_done = true;
  auto* intercom = static_cast<Intercom*>(quor_record_open("intercom"));
  IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdDebug, chip_received, nullptr);
  // With nothing to send, the thread returns but the channel stays open, so chip_received still
  // counts what the host sends.
  if (g_scenario->run.chip_sends == 0) return 0;
  static uint8_t message[4096];
  for (size_t i = 0; i < sizeof(message); i++) message[i] = static_cast<uint8_t>(i);
  intercom_channel_wait_until_ready(channel, QuorWaitForever);
  uint64_t sequence = 0;
  // bytes_sent adds what intercom_tx returns, so the total ends at or above chip_sends.
  while (g_scenario->chip.bytes_sent < g_scenario->run.chip_sends) {
    if (g_scenario->run.stamp_sequence) stamp_message(std::span<uint8_t>(message, sizeof message), sequence++);
    g_scenario->chip.bytes_sent += intercom_tx(channel, message, g_scenario->run.chip_message_size, QuorWaitForever);
  }
  return 0;
}

void watch_again() {
  Scenario& s = *g_scenario;
  // Schedules the next watch one period from now; each watch reschedules itself, so the chain
  // stops only when the process ends in the stop hook.
  rtos_sim::schedule_event(rtos_sim::now_cycles() + s.run.watch_period_us * (rtos_sim::kCyclesPerSecond / 1000000),
                           [] {
                             Scenario& s = *g_scenario;
                             s.run.watch(*s.host, s.log, s.chip);
                             watch_again();
                           });
}

void start_host() {
  Scenario& s = *g_scenario;
  if (s.host_started || !s.run.start_host) return;
  s.host_started = true;
  s.host->start();
}

}  // namespace

uint64_t seed_from_environment() {
  const char* text = std::getenv("VUMO_SEED");
  uint64_t seed = 0;
  // An unset VUMO_SEED gives seed 0; text that does not parse ends the process with status 2
  // rather than running with some other seed.
  if (text && !world::parse_seed(text, seed)) {
    std::fprintf(stderr, "VUMO_SEED must be a number (decimal or 0x hex), not '%s'\n", text);
    std::exit(2);
  }
  return seed;
}

uint64_t message_sequence(std::span<const uint8_t> message) {
  uint64_t sequence = 0;
  // Copies the first 8 bytes in the host's byte order; a shorter message reads as sequence 0.
  if (message.size() >= sizeof sequence) std::memcpy(&sequence, message.data(), sizeof sequence);
  return sequence;
}

void stamp_message(std::span<uint8_t> message, uint64_t sequence) {
  if (message.size() >= sizeof sequence) std::memcpy(message.data(), &sequence, sizeof sequence);
}

bool logged(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

void at_ms(uint64_t ms, std::function<void()> fn) {
  rtos_sim::HostScope host;
  // The time is absolute since reset, not relative to now; ticks are counted as ms here, as now_ms
  // also does.
  rtos_sim::schedule_event(ms * rtos_sim::kCyclesPerTick, std::move(fn));
}

bool chip_setup_done() { return g_scenario->chip_setup_done; }
vumo_host::HostClock& host_clock() { return g_scenario->clock; }

uint64_t now_ms() { return rtos_sim::now_cycles() / rtos_sim::kCyclesPerTick; }
uint64_t now_us() { return rtos_sim::now_cycles() / (rtos_sim::kCyclesPerSecond / 1000000); }

void run_firmware(LinkRun run) {
  // Static, so the scenario outlives every reset of the device within this one process.
  static Scenario scenario;
  g_scenario = &scenario;
  scenario.run = std::move(run);
  rtos_sim::set_time_mode(rtos_sim::TimeMode::Virtual);
  rtos_sim::set_time_limit(scenario.run.run_ms);
  world::set_seed(scenario.run.seed);
  world::reset();
  static world::UartWire log_port(chip_sim::UartPort::UlpUart);
  log_port.on_chip_byte([](uint8_t byte, uint64_t) { g_scenario->log.push_back(static_cast<char>(byte)); });
  scenario.transport = std::make_unique<vumo_host::SimWireTransport>();
  vumo_host::HostTransport* host_transport = scenario.transport.get();
  if (scenario.run.wrap_transport) {
    scenario.wrapped = scenario.run.wrap_transport(*scenario.transport, scenario.clock);
    host_transport = scenario.wrapped.get();
  }
  // The host is built before at_boot runs, because at_boot and the state callbacks get this host.
  scenario.host = std::make_unique<vumo_host::IntercomHost>(*host_transport, scenario.clock, scenario.run.host);
  // on_up runs after on_state for the same change, at every transition to Up, including after a
  // chip restart.
  scenario.host->on_state([](vumo_host::LinkState state) {
    if (g_scenario->run.on_state) g_scenario->run.on_state(state);
    if (state == vumo_host::LinkState::Up && g_scenario->run.on_up) g_scenario->run.on_up(*g_scenario->host);
  });
  // The host opens its handshake window when the chip's port comes up (its
  // RTS turns active), as a host waiting for the chip to boot would.
  scenario.host->on_chip_rts([](bool active) {
    if (active) start_host();
  });
  // The chip-side peer thread is firmware: it is created by the kernel's
  // timer task once the scheduler runs, so that its memory is the
  // firmware's (zero-filled) heap, not the simulator's.
  rtos_sim::set_start_hook([] {
    xTimerPendFunctionCall(
        [](void*, uint32_t) {
          QuorThread* peer = quor_thread_alloc_ex("ScenarioPeer", 2048, chip_peer, nullptr);
          quor_thread_start(peer);
        },
        nullptr, 0, 0);
  });
  if (scenario.run.at_boot) scenario.run.at_boot(*scenario.host);
  if (scenario.run.watch) {
    rtos_sim::HostScope host;
    watch_again();
  }
  // The halt hook flushes the UART first, so the printed log includes the last bytes the firmware
  // sent.
  rtos_sim::set_halt_hook([] {
    chip_sim::uart_finish_transmission();
    device::remove_temporary_state();
    std::fprintf(stderr, "---- the firmware halted (seed %llu: VUMO_SEED=%llu repeats this run); log port ----\n%s\n",
                 static_cast<unsigned long long>(g_scenario->run.seed),
                 static_cast<unsigned long long>(g_scenario->run.seed), g_scenario->log.c_str());
    std::fflush(nullptr);
  });
  rtos_sim::set_stop_hook([] {
    Scenario& s = *g_scenario;
    // Any stop other than the time limit fails the test, and then the run's check is skipped.
    if (rtos_sim::stop_reason() != rtos_sim::StopReason::TimeLimit) {
      ADD_FAILURE() << "the run stopped before its time limit (every task blocked for good?)";
    } else if (s.run.check) {
      s.run.check(*s.host, s.log, s.chip);
    }
    if (testing::Test::HasFailure()) {
      std::fprintf(stderr, "---- failed with seed %llu (VUMO_SEED=%llu repeats this run); log port ----\n%s\n",
                   static_cast<unsigned long long>(s.run.seed), static_cast<unsigned long long>(s.run.seed),
                   s.log.c_str());
    }
    std::fflush(nullptr);
    device::remove_temporary_state();
    // _exit skips static destructors and atexit handlers, so the firmware's process-wide state is
    // never torn down.
    _exit(testing::Test::HasFailure() ? 1 : 0);
  });
  std::string error;
  if (!device::start(scenario.run.state_dir, scenario.run.serial, error)) {
    ADD_FAILURE() << error;
    _exit(1);
  }
  // device::run goes on through resets; the process normally ends in the stop hook, so returning
  // here is a failure.
  device::run(firmware_main);  // through every reset of the run, to its end in the stop hook
  ADD_FAILURE() << "the firmware returned";
  _exit(1);
}

}  // namespace host_link_scenario
