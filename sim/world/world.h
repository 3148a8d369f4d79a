// The world outside the simulated chip, as one object per simulation: what
// is wired to the board's pins and the chip's wires.
#pragma once

namespace world {

// Forgets every outside drive on the pads (between runs in one process).
void reset();

}  // namespace world
