/*
 * The board's control lines as one constant table that the input service walks by index up to
 * input_pins_count. Each row ties a pin declared in resources.cpp to its name, its wake edge and
 * its button or switch position.
 */
#include "quor_hal/input_pins.h"

#include "quor_hal/resources.h"

// Buttons wake on both edges, so both press and release are seen. Switch positions wake only on
// the falling edge, when their active-low line becomes selected.
const InputPin input_pins[] = {
    {&gpio_sw_ok, "Ok", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonOk}},
    {&gpio_sw_back, "Back", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonBack}},
    {&gpio_sw_start_pause, "Start/Pause", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonStart}},
    {&gpio_sw_vumo, "Switch Vumo", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionVumo}},
    {&gpio_sw_status, "Switch Status", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionStatus}},
    {&gpio_sw_off, "Switch Off", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionOff}},
    {&gpio_sw_apps, "Switch Apps", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionApps}},
    {&gpio_sw_settings, "Switch Settings", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionSettings}},
};
const size_t input_pins_count = sizeof input_pins / sizeof input_pins[0];
// Adding or removing a row breaks the build until this count is changed to match.
static_assert(sizeof input_pins / sizeof input_pins[0] == 8, "eight input lines");
