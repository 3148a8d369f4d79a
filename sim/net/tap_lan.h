// The network behind the simulated access points on a Linux TAP device
// (vumo-sim --lan tap:NAME): every frame the device's station sends through
// an access point comes out of the TAP, and every frame Linux sends on the
// TAP goes to the access points' networks (the one the station is
// associated with takes it). Real IP stacks (a Matter controller, the far
// end of the host's tunnel) then reach the device.
//
// A host thread waits on the TAP and posts each frame to the simulated core;
// frames toward Linux are written from the core (a TAP write does not
// block). Access points added later are attached too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sim_net {

class TapLan {
 public:
  // Opens (or creates) TAP `name` and brings it up. On the core, before the
  // firmware runs. Null with `error` saying why otherwise.
  static std::unique_ptr<TapLan> start(const std::string& name, std::string& error);
  virtual ~TapLan() = default;

  virtual const std::string& name() const = 0;
  // Frames each way so far, and frames Linux did not take.
  virtual uint64_t frames_to_linux() const = 0;
  virtual uint64_t frames_from_linux() const = 0;
};

}  // namespace sim_net
