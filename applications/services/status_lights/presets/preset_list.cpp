/*
 * Order must match the StatusLightsPreset values: entry 2 is fade because StatusLightsPresetFade
 * is 2.
 */
#include "status_lights_preset.h"

const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetsCount] = {
    nullptr,  // Off
    &status_lights_preset_static_color,
    &status_lights_preset_fade,
    &status_lights_preset_rainbow_gradient,
    &status_lights_preset_blink,
};
