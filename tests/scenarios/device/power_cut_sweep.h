// A power cut at every flash operation of a script, on the whole device: the
// firmware runs the script once to count its flash operations K (on any of
// the device's flashes), then once per n in 1, 1 + stride, ... up to K with
// the power cut in the middle of the n-th. After each cut the device powers
// up again and the check runs on the device, knowing how many steps the
// script finished before the cut. One process, one device, K cuts and
// reboots; the sweep ends the process with the test's verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace power_cut_sweep {

struct Script {
  const char* thread_name;  // the firmware thread that runs the steps and the checks
  size_t steps;
  uint64_t stride = 1;      // cut at every stride-th operation
  // On the device, in that thread, at every start before steps or checks
  // (start what they need, wait for the records they use).
  std::function<void()> prepare;
  // On the device: step `index`; false when it failed.
  std::function<bool(size_t index)> apply;
  // On the device after a cut; `steps_done` steps had finished. Reports with fail().
  std::function<void(size_t steps_done)> check;
  // Host side, at a boot that starts a run of the script: a fresh area.
  std::function<void()> fresh;
};

struct Totals {
  bool finished = false;
  uint64_t operations = 0;   // K
  uint64_t cuts_checked = 0;
  uint64_t boots_seen = 0;
  std::string log;           // the log port's output, all runs
};

// What `make` returns, made once on the host's heap on the first call (make
// that call from the test body: the device's heap does not survive its
// resets) and kept for the process's lifetime.
template <auto make>
const auto& kept() {
  static const auto* value = new decltype(make())(make());
  return *value;
}

// Records a failed property of the current cut (at most 20 are kept).
void fail(const std::string& what);

// Runs the sweep inside the current test; `verdict` runs when it stops (with
// the totals, for the test's own expectations), then the process exits with
// the test's result. Never returns.
[[noreturn]] void run(Script script, std::function<void(const Totals&)> verdict);

}  // namespace power_cut_sweep
