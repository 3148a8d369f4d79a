#include "status_lights_preset.h"

namespace {

struct RainbowGradient {
  ColorHsv color;
};

// Dim (value 16) and fully saturated; the base colour plays no part.
void* alloc(Color) { return new RainbowGradient{ColorHsv{0, 255, 16, 0}}; }
void free_state(void* instance) { delete static_cast<RainbowGradient*>(instance); }

void run(void* instance, Color* out) {
  auto* rainbow = static_cast<RainbowGradient*>(instance);
  rainbow->color.h++;  // one turn of the wheel every 256 steps
  *out = color_hsv_to_rgb(rainbow->color);
}

}  // namespace

const StatusLightsPresetBase status_lights_preset_rainbow_gradient = {16, alloc, free_state, run};
