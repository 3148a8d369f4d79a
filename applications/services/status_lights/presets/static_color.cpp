/*
 * Holds the base colour unchanged: each step returns the stored colour, so the 1000 ms timer keeps
 * re-sending the same output.
 */
#include "status_lights_preset.h"

namespace {

struct StaticColor {
  Color color;
};

void* alloc(Color color) { return new StaticColor{color}; }
void free_state(void* instance) { delete static_cast<StaticColor*>(instance); }
void run(void* instance, Color* out) { *out = static_cast<StaticColor*>(instance)->color; }

}  // namespace

const StatusLightsPresetBase status_lights_preset_static_color = {1000, alloc, free_state, run};
