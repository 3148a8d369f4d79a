#include "model/guest_error.h"

#include <cstdio>
#include <utility>

#include "model/bus.h"
#include "rtos_sim.h"

namespace chip_sim {
namespace {

GuestErrorHandler& handler() {
  static GuestErrorHandler h;
  return h;
}

// The driver is wrong, so the run is: say where and when (to find the
// moment in the log), and stop before the access does anything.
[[noreturn]] void halt_on(const std::string& report) {
  uint64_t cycles = rtos_sim::now_cycles();
  uint64_t us = rtos_sim::ns_from_cycles(cycles) / 1000u;
  std::fprintf(stderr,
               "vumo-sim: guest error: %s\n"
               "vumo-sim: at %llu.%06llu s of simulated time (cycle %llu); a real chip would ignore or misread "
               "that access: fix the driver that made it\n",
               report.c_str(), static_cast<unsigned long long>(us / 1000000u),
               static_cast<unsigned long long>(us % 1000000u), static_cast<unsigned long long>(cycles));
  std::fflush(stderr);
  rtos_sim::halt(kGuestErrorExitStatus);
}

}  // namespace

GuestErrorHandler set_guest_error_handler(GuestErrorHandler h) { return std::exchange(handler(), std::move(h)); }

void report_guest_error(const Model& block, uint32_t offset, const char* register_name, const char* what) {
  rtos_sim::HostScope host;  // the report is the simulator's, whoever made the access
  char line[256];
  if (register_name) {
    std::snprintf(line, sizeof line, "%s+0x%02X (%s): %s", block.name(), offset, register_name, what);
  } else {
    std::snprintf(line, sizeof line, "%s+0x%02X: %s", block.name(), offset, what);
  }
  std::string report(line);
  if (!handler()) halt_on(report);
  handler()(report);
}

GuestErrorRecorder::GuestErrorRecorder()
    : previous_(set_guest_error_handler([this](const std::string& report) { reports_.push_back(report); })) {}

GuestErrorRecorder::~GuestErrorRecorder() { set_guest_error_handler(std::move(previous_)); }

std::vector<std::string> GuestErrorRecorder::take() { return std::exchange(reports_, {}); }

}  // namespace chip_sim
