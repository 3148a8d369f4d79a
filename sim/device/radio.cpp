#include "device/radio.h"

#include "nwp/nwp.h"
#include "world/seed.h"

namespace device {

bool start_radio(const Identity& identity, const std::string& state_dir, std::string& error) {
  nwp_sim::Nwp& nwp = nwp_sim::nwp();
  nwp.set_identity(identity.radio);
  static std::string attached;
  std::string path = state_dir + "/" + kRadioFlashFileName;
  if (attached != path) {
    if (!attached.empty()) {
      error = "the radio's flash is already kept in " + attached + ": one device per simulator process";
      return false;
    }
    if (!nwp.attach_flash_file(path, error)) return false;
    attached = path;
  }
  nwp.set_trng_seed(world::seeded() ? world::random_for("nwp trng").next() : 0);
  nwp.chip_power_on();
  return true;
}

}  // namespace device
