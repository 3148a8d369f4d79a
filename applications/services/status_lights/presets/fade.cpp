#include "status_lights_preset.h"

namespace {

struct Fade {
  uint8_t tick;
  Color color;
};

void* alloc(Color color) { return new Fade{0, color}; }
void free_state(void* instance) { delete static_cast<Fade*>(instance); }

// A triangle over 256 steps: the level rises 1..128, then falls 127..0. Only
// the components that are at least half on in the base colour take part, so
// the fade keeps the colour's hue family without mixing in dim components.
void run(void* instance, Color* out) {
  auto* fade = static_cast<Fade*>(instance);
  const uint8_t t = fade->tick++;
  const uint8_t level = t < 128 ? static_cast<uint8_t>(t + 1) : static_cast<uint8_t>(255 - t);
  *out = fade->color;
  out->r = fade->color.r >= 128 ? level : 0;
  out->g = fade->color.g >= 128 ? level : 0;
  out->b = fade->color.b >= 128 ? level : 0;
}

}  // namespace

const StatusLightsPresetBase status_lights_preset_fade = {10, alloc, free_state, run};
