/*
 * Converts an 8-bit HSV colour to RGB with integer arithmetic only: hue picks one of six sectors
 * of 43 steps, and shifted products give the minimum, falling and rising channels.
 */
#include "toolbox/color.h"

// One sixth of the 256-step hue circle.
constexpr uint32_t kHueSectorWidth = 43;

Color color_hsv_to_rgb(ColorHsv hsv) {
  Color rgb{};
  rgb.a = hsv.a;
  // With no saturation the colour is a grey at the value level.
  if (hsv.s == 0) {
    rgb.r = rgb.g = rgb.b = hsv.v;
    return rgb;
  }

  const uint32_t v = hsv.v;
  const uint32_t s = hsv.s;
  // Example: h = 100 gives sector 2 and remainder (100 - 86) * 6 = 84.
  const uint32_t sector = hsv.h / kHueSectorWidth;
  // Position inside the sector, scaled to 0..252.
  const uint32_t remainder = (hsv.h - sector * kHueSectorWidth) * 6;

  // Dividing by 256 through >> 8 makes results slightly lower than a division by 255 would.
  const auto p = static_cast<uint8_t>((v * (255 - s)) >> 8);
  const auto q = static_cast<uint8_t>((v * (255 - ((s * remainder) >> 8))) >> 8);
  const auto t = static_cast<uint8_t>((v * (255 - ((s * (255 - remainder)) >> 8))) >> 8);
  const auto value = static_cast<uint8_t>(v);

  switch (sector) {
    case 0:
      rgb.r = value, rgb.g = t, rgb.b = p;
      break;
    case 1:
      rgb.r = q, rgb.g = value, rgb.b = p;
      break;
    case 2:
      rgb.r = p, rgb.g = value, rgb.b = t;
      break;
    case 3:
      rgb.r = p, rgb.g = q, rgb.b = value;
      break;
    case 4:
      rgb.r = t, rgb.g = p, rgb.b = value;
      break;
    // Hues 215 to 255 fall here, only 41 steps, so the remainder reaches 240 at most.
    default:  // 5, the last and slightly narrower sector
      rgb.r = value, rgb.g = p, rgb.b = q;
      break;
  }
  return rgb;
}
