/*
 * Gives the NWP the device's identity, backs its common flash with a file in the state directory
 * (at most one directory per process), seeds its TRNG from the run's seed and powers the chip on.
 */
#include "device/radio.h"

#include "nwp/nwp.h"
#include "world/seed.h"

namespace device {

bool attach_flash_once(std::string& attached, const std::string& path, const char* what, std::string& error,
                       const std::function<bool(const std::string&)>& attach) {
  // A restart of the same device finds its file already attached and changes nothing.
  if (attached == path) return true;
  if (!attached.empty()) {
    error = std::string(what) + " is already kept in " + attached + ": one device per simulator process";
    return false;
  }
  if (!attach(path)) return false;
  attached = path;
  return true;
}

bool start_radio(const Identity& identity, const std::string& state_dir, std::string& error) {
  nwp_sim::Nwp& nwp = nwp_sim::nwp();
  nwp.set_identity(identity.radio);
  // Static, so it outlives restarts: each later call is compared with the first attached path.
  static std::string attached;
  if (!state_dir.empty() && !attach_flash_once(attached, state_dir + "/" + kRadioFlashFileName, "the radio's flash", error,
                         [&](const std::string& path) { return nwp.attach_flash_file(path, error); })) {
    return false;
  }
  // With seed 0 this passes 0, and the radio test then sees an unseeded TRNG.
  nwp.set_trng_seed(world::seeded() ? world::random_for("nwp trng").next() : 0);
  nwp.chip_power_on();
  return true;
}

}  // namespace device
