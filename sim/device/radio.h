// Puts a device's radio together before the firmware boots: the NWP answers
// with the device's identity, keeps its common flash in the device's state
// directory and draws its TRNG from the run's seed.
#pragma once

#include <functional>
#include <string>

#include "device/identity.h"

namespace device {

// The common flash's file in a device's state directory.
constexpr const char* kRadioFlashFileName = "nwp_flash.bin";

// Gives the NWP `identity`, backs its common flash with the file in
// `state_dir` (once per process; an empty `state_dir` keeps it in memory), seeds its TRNG from the run's seed and
// powers it on (call after rtos_sim::reset and world::reset). Returns false
// with `error` set when the flash file cannot be used.
// Backs a flash with its file `path` once per process (`attached` remembers
// which): a second device in the same process is refused with `error`.
bool attach_flash_once(std::string& attached, const std::string& path, const char* what, std::string& error,
                       const std::function<bool(const std::string&)>& attach);

bool start_radio(const Identity& identity, const std::string& state_dir, std::string& error);

}  // namespace device
