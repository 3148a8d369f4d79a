// Colours of the status lights: RGB in the LED driver's byte order, and HSV
// for presets that walk around the colour wheel.
#pragma once

#include <stdint.h>

// Byte order b, g, r, a: read as a little-endian word it is 0xAARRGGBB.
struct Color {
  uint8_t b;
  uint8_t g;
  uint8_t r;
  uint8_t a;
};
static_assert(sizeof(Color) == 4);

// Hue 0 to 255 is one full turn of the wheel; alpha is carried along.
struct ColorHsv {
  uint8_t h;
  uint8_t s;
  uint8_t v;
  uint8_t a;
};
static_assert(sizeof(ColorHsv) == 4);

// Integer conversion (no floating point), six sectors of 43 hue steps.
Color color_hsv_to_rgb(ColorHsv hsv);
