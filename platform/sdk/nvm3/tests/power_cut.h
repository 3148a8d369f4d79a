// The power-cut sweep, for any way of reaching the flash: a script runs
// once to count its flash operations K; then for every n in 1..K a fresh
// area, the power cut at operation n (a seeded tear), the script until the
// cut, power back on, the store opened again and checked: every object as
// before the interrupted call, except the call's own object, which may also
// be as after it; then the rest of the script runs on, checked at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "model/nor_flash.h"
#include "nvm3.h"
#include "nvm3_model.h"

namespace nvm3_test {

// One device for the sweep: a fresh erased area each time, its rail, and a
// restart (power on, chip reset).
struct SweepDevice {
  std::function<void()> fresh_area;
  std::function<nvm3_Init_t()> init;
  std::function<chip_sim::PowerRail&()> rail;
  std::function<void()> restart;
};

struct SweepResult {
  uint64_t operations = 0;  // K
  uint64_t cuts = 0;        // runs cut and checked
};

// Runs the sweep over `script` and reports failures through gtest.
// `stride` > 1 samples every stride-th operation instead of all.
SweepResult power_cut_sweep(const SweepDevice& device, const std::vector<Step>& script, uint64_t stride = 1);

}  // namespace nvm3_test
