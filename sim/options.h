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
};

// Parses argv; on a bad or --help option prints usage and exits.
SimOptions parse_options(int argc, char** argv);
