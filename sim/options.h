// Command-line options of the simulator program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rtos_sim.h"

struct SimOptions {
  rtos_sim::TimeMode time_mode = rtos_sim::TimeMode::Real;
  std::string log_path;             // empty: standard output
  std::optional<double> run_for_s;  // stop after this much simulated time
  // USART0 (the host link) served as an RFC 2217 serial port on
  // 127.0.0.1:PORT (0: any free port, printed); unset: not served.
  std::optional<uint16_t> serial_tcp_port;
  // Boot only once a client of that port has turned its RTS on.
  bool serial_wait = false;
  // The control interface (buttons, switch, encoder, LED) served as text
  // commands on 127.0.0.1:PORT (0: any free port, printed); unset: not served.
  std::optional<uint16_t> control_tcp_port;
  // The run's seed (world/seed.h): 0 is the nominal run.
  uint64_t seed = 0;
  // The device's state directory (its flash files); empty: a fresh
  // temporary one, removed at the end.
  std::string state_dir;
  // The device's serial (VB and 8 digits) for a new state directory; empty:
  // the directory's own, or a new random one.
  std::string serial;
  // The network behind the access points on this Linux TAP device; empty:
  // an in-process network that drops what the station sends.
  std::string lan_tap;
  // Start with the default access points (see default_access_points.h).
  bool default_access_points = true;
  // A new radio flash starts with the test product's key store (as a
  // factory leaves it); false: erased, as the chip comes from its maker,
  // for provisioning.
  bool product_key_store = true;
};

// Parses argv; on a bad or --help option prints usage and exits.
SimOptions parse_options(int argc, char** argv);
