#include "status_lights_preset.h"

namespace {

struct Blink {
  Color color;
  bool is_on;  // the last step showed the colour
};

void* alloc(Color color) { return new Blink{color, false}; }
void free_state(void* instance) { delete static_cast<Blink*>(instance); }

// On for one period, off (black) for the next, starting on.
void run(void* instance, Color* out) {
  auto* blink = static_cast<Blink*>(instance);
  *out = blink->is_on ? Color{0, 0, 0, 255} : blink->color;
  blink->is_on = !blink->is_on;
}

}  // namespace

const StatusLightsPresetBase status_lights_preset_blink = {500, alloc, free_state, run};
