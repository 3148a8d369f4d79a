// Boots the whole firmware in this process, in virtual time, with the host
// link library on the USART0 wire and the log port captured; a firmware
// thread beside the services opens the Debug channel so that the chip side
// announces, sends and receives something. Each test is its own process
// (the firmware has process-wide state), and ends in the run's stop hook.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vumo_host/intercom_host.h"

namespace host_link_scenario {

struct ChipPeer {
  // What the firmware thread on the Debug channel saw and did.
  uint64_t bytes_received = 0;
  uint64_t frames_received = 0;
  uint64_t bytes_sent = 0;
  // Simulated times of the first and the last frame received, in µs.
  uint64_t first_rx_us = 0;
  uint64_t last_rx_us = 0;
  // The wall clock and the process's processor time, in seconds, at the
  // same two moments (for speed measurements).
  std::chrono::steady_clock::time_point first_rx_wall, last_rx_wall;
  double first_rx_cpu_s = 0, last_rx_cpu_s = 0;
  // With LinkRun::stamp_sequence: messages that arrived out of sequence
  // (lost, doubled or reordered), and when the first did (µs).
  uint64_t sequence_errors = 0;
  uint64_t first_sequence_error_us = 0;
};

// Processor time this process has used, in seconds: on a shared machine a
// steadier measure of the simulator's speed than the wall clock.
double process_cpu_seconds();

// What seed a run takes when its LinkRun names none: VUMO_SEED from the
// environment (decimal or 0x hex), else 0, the nominal run.
uint64_t seed_from_environment();

struct LinkRun {
  vumo_host::HostOptions host;
  // The run's seed (world/seed.h); printed with a failure, so that the same
  // run can be repeated.
  uint64_t seed = seed_from_environment();
  // Each message either side sends on the Debug channel starts with its
  // 8-byte sequence number (0, 1, ...), and the chip checks what arrives.
  bool stamp_sequence = false;
  // Puts a transport of the test's between the host library and the wire
  // (called once, on the core, before the host exists).
  std::function<std::unique_ptr<vumo_host::HostTransport>(vumo_host::HostTransport& wire,
                                                          vumo_host::HostClock& clock)>
      wrap_transport;
  uint64_t run_ms = 5000;
  // The device's state directory (its flash files); empty: a fresh one.
  std::string state_dir;
  // The device's serial for a new state directory; empty: a random one.
  std::string serial;
  // False: never start the host (it stays absent and silent).
  bool start_host = true;
  // Bytes the chip-side thread sends on the Debug channel once it is ready
  // (0: none), in messages of `chip_message_size`.
  uint64_t chip_sends = 0;
  size_t chip_message_size = 1019;
  // Called on the core after the world's power-on reset, before the
  // firmware boots: set controls as at power-up, schedule actions (at_ms),
  // watch the LED.
  std::function<void(vumo_host::IntercomHost&)> at_boot;
  // Firmware code run on the chip-side peer thread before anything else it
  // does (keys written to the key storage, for example); it must not use
  // the host's heap. chip_setup_done() tells the host side when it returned.
  std::function<void()> chip_setup;
  // Called on the core at every change of the host's link state.
  std::function<void(vumo_host::LinkState)> on_state;
  // Called on the core once the host's link is up (again after a restart).
  std::function<void(vumo_host::IntercomHost&)> on_up;
  // Called every `watch_period_us` of simulated time while the run goes on
  // (invariants), with what `check` gets.
  std::function<void(vumo_host::IntercomHost& host, const std::string& log, const ChipPeer& chip)> watch;
  uint64_t watch_period_us = 10000;
  // Called when the run ends, with the log port's text.
  std::function<void(vumo_host::IntercomHost& host, const std::string& log, const ChipPeer& chip)> check;
  // A further check of the log, for table cases.
  std::function<void(const std::string& log)> check_extra;
};

// Reads the sequence number a stamped message starts with (0 when shorter).
uint64_t message_sequence(std::span<const uint8_t> message);
// Writes `sequence` into the first 8 bytes of `message`.
void stamp_message(std::span<uint8_t> message, uint64_t sequence);

// Whether the log holds `text`.
bool logged(const std::string& log, const std::string& text);

// Runs `fn` on the core (as a hardware event: world and host actions, not
// firmware code) once `ms` of simulated time have passed since reset.
void at_ms(uint64_t ms, std::function<void()> fn);
// Whether LinkRun::chip_setup has returned (true when there is none).
bool chip_setup_done();
// The host side's clock (simulated time), for clients with time-outs.
vumo_host::HostClock& host_clock();

// Simulated time since reset, in ms and µs.
uint64_t now_ms();
uint64_t now_us();

// Runs the firmware for `run.run_ms` of simulated time; never returns: the
// process ends with the test's outcome.
[[noreturn]] void run_firmware(LinkRun run);

}  // namespace host_link_scenario
