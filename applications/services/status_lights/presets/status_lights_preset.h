// The status light's animations. A preset is a constant descriptor (step
// period and the functions that make, free and step its state) and a small
// zero-filled state made from the base colour.
#pragma once

#include <stdint.h>

#include "toolbox/color.h"

enum StatusLightsPreset : uint8_t {
  StatusLightsPresetOff = 0,
  StatusLightsPresetStaticColor = 1,
  StatusLightsPresetFade = 2,
  StatusLightsPresetRainbowGradient = 3,
  StatusLightsPresetBlink = 4,
  StatusLightsPresetsCount = 5,
};

struct StatusLightsPresetBase {
  int period_ms;                  // the step period
  void* (*alloc)(Color color);    // the state, from the base colour
  void (*free)(void* instance);
  void (*run)(void* instance, Color* out);  // the next colour
};

extern const StatusLightsPresetBase status_lights_preset_static_color;
extern const StatusLightsPresetBase status_lights_preset_fade;
extern const StatusLightsPresetBase status_lights_preset_rainbow_gradient;
extern const StatusLightsPresetBase status_lights_preset_blink;

// Indexed by StatusLightsPreset; Off has no descriptor (null).
extern const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetsCount];
