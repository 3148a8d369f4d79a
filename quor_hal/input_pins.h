// The input lines of the device's controls, as the input service reads
// them: one row per line with its pin, the edge that wakes the service, and
// what the line stands for. Every line is active low: it reads 0 while its
// button is held or its switch position is selected.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "quor_hal/gpio.h"

enum InputDevice : uint8_t {
  InputDeviceButton = 0,
  InputDeviceSwitch = 1,
  InputDeviceEncoder = 2,
};

enum InputButton : uint8_t {
  InputButtonOk = 0,
  InputButtonBack = 1,
  InputButtonStart = 2,
};

enum InputButtonMask : uint8_t {
  InputButtonMaskOk = 1,
  InputButtonMaskBack = 2,
  InputButtonMaskStart = 4,
};

enum InputSwitchPosition : uint8_t {
  InputSwitchPositionVumo = 0,
  InputSwitchPositionStatus = 1,
  InputSwitchPositionOff = 2,
  InputSwitchPositionApps = 3,
  InputSwitchPositionSettings = 4,
};

struct InputPin {
  const GpioPin* gpio;
  const char* name;
  GpioCondition cond;
  InputDevice device;
  union {
    InputButton button;       // for InputDeviceButton
    InputSwitchPosition pos;  // for InputDeviceSwitch
  };
};

extern const InputPin input_pins[];
extern const size_t input_pins_count;
