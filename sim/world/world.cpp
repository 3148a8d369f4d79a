#include "world/world.h"

#include "model/pins.h"

namespace world {

void reset() { chip_sim::reset_pads(); }

}  // namespace world
