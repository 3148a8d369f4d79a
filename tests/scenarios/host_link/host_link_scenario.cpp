#include "host_link_scenario.h"

#include <time.h>

#include <cstdio>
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
#include "world/uart_wire.h"
#include "world/world.h"

extern "C" int firmware_main();

namespace host_link_scenario {
namespace {

struct Scenario {
  LinkRun run;
  std::string log;
  ChipPeer chip;
  std::unique_ptr<vumo_host::SimWireTransport> transport;
  vumo_host::SimClock clock;
  std::unique_ptr<vumo_host::IntercomHost> host;
  bool host_started = false;
};

}  // namespace

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

namespace {

Scenario* g_scenario = nullptr;

void chip_received(const uint8_t*, size_t size, void*) {
  ChipPeer& chip = g_scenario->chip;
  chip.last_rx_us = rtos_sim::now_cycles() / (rtos_sim::kCyclesPerSecond / 1000000);
  chip.last_rx_wall = std::chrono::steady_clock::now();
  chip.last_rx_cpu_s = host_link_scenario::process_cpu_seconds();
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
  auto* intercom = static_cast<Intercom*>(quor_record_open("intercom"));
  IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdDebug, chip_received, nullptr);
  if (g_scenario->run.chip_sends == 0) return 0;
  static uint8_t message[4096];
  for (size_t i = 0; i < sizeof(message); i++) message[i] = static_cast<uint8_t>(i);
  intercom_channel_wait_until_ready(channel, QuorWaitForever);
  while (g_scenario->chip.bytes_sent < g_scenario->run.chip_sends) {
    g_scenario->chip.bytes_sent += intercom_tx(channel, message, g_scenario->run.chip_message_size, QuorWaitForever);
  }
  return 0;
}

void start_host() {
  Scenario& s = *g_scenario;
  if (s.host_started || !s.run.start_host) return;
  s.host_started = true;
  s.host->start();
}

}  // namespace

bool logged(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

void at_ms(uint64_t ms, std::function<void()> fn) {
  rtos_sim::HostScope host;
  rtos_sim::schedule_event(ms * rtos_sim::kCyclesPerTick, std::move(fn));
}

uint64_t now_ms() { return rtos_sim::now_cycles() / rtos_sim::kCyclesPerTick; }
uint64_t now_us() { return rtos_sim::now_cycles() / (rtos_sim::kCyclesPerSecond / 1000000); }

void run_firmware(LinkRun run) {
  static Scenario scenario;
  g_scenario = &scenario;
  scenario.run = std::move(run);
  rtos_sim::set_time_mode(rtos_sim::TimeMode::Virtual);
  rtos_sim::set_time_limit(scenario.run.run_ms);
  world::reset();
  static world::UartWire log_port(chip_sim::UartPort::UlpUart);
  log_port.on_chip_byte([](uint8_t byte, uint64_t) { g_scenario->log.push_back(static_cast<char>(byte)); });
  scenario.transport = std::make_unique<vumo_host::SimWireTransport>();
  scenario.host = std::make_unique<vumo_host::IntercomHost>(*scenario.transport, scenario.clock, scenario.run.host);
  scenario.host->on_state([](vumo_host::LinkState state) {
    if (state == vumo_host::LinkState::Up && g_scenario->run.on_up) g_scenario->run.on_up(*g_scenario->host);
  });
  // The host opens its handshake window when the chip's port comes up (its
  // RTS turns active), as a host waiting for the chip to boot would.
  scenario.transport->on_cts([](bool active) {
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
  rtos_sim::set_halt_hook([] {
    chip_sim::uart_finish_transmission();
    std::fprintf(stderr, "---- the firmware halted; log port ----\n%s\n", g_scenario->log.c_str());
    std::fflush(nullptr);
  });
  rtos_sim::set_stop_hook([] {
    Scenario& s = *g_scenario;
    if (rtos_sim::stop_reason() != rtos_sim::StopReason::TimeLimit) {
      ADD_FAILURE() << "the run stopped before its time limit (every task blocked for good?)";
    } else if (s.run.check) {
      s.run.check(*s.host, s.log, s.chip);
    }
    if (testing::Test::HasFailure()) std::fprintf(stderr, "---- log port ----\n%s\n", s.log.c_str());
    std::fflush(nullptr);
    _exit(testing::Test::HasFailure() ? 1 : 0);
  });
  rtos_sim::set_firmware_startup(true);
  firmware_main();
  ADD_FAILURE() << "the firmware returned";
  _exit(1);
}

}  // namespace host_link_scenario
