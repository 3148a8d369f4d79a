// The status light (channel StatusLights): the host sends one 6-byte command
// per frame and the chip never answers. Encoders are pure so that tests can
// check every byte; StatusLightsClient sends them over an IntercomHost.
//
// Command layout: id (1) | argument (1) | colour as b, g, r, a (4).
// RunPreset: the argument is the preset. SetBrightness: the argument is the
// brightness 0..100 and the colour bytes are zeros.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vumo_host/intercom_host.h"

namespace vumo_host {

constexpr size_t kLightCommandSize = 6;
constexpr uint8_t kMaxBrightness = 100;
using LightCommandBytes = std::array<uint8_t, kLightCommandSize>;

enum class LightCommand : uint8_t {
  RunPreset = 0,
  SetBrightness = 1,
};

enum class LightPreset : uint8_t {
  Off = 0,
  StaticColor = 1,
  Fade = 2,
  RainbowGradient = 3,
  Blink = 4,
};
constexpr uint8_t kLastLightPreset = static_cast<uint8_t>(LightPreset::Blink);

// `a` travels with the colour but the light does not show it.
struct LightColor {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const LightColor&) const = default;
};

// nullopt for a preset outside Off..Blink (the chip would refuse it).
std::optional<LightCommandBytes> encode_run_preset(LightPreset preset, LightColor color);
// nullopt for a brightness above 100.
std::optional<LightCommandBytes> encode_set_brightness(uint8_t brightness);

// The word a person types for a preset: off, static, fade, rainbow, blink;
// "?" for a value outside them.
const char* light_preset_word(LightPreset preset);
// One of those words, case-insensitive; nullopt otherwise.
std::optional<LightPreset> parse_light_preset(std::string_view word);
// What parse_light_preset accepts, for messages.
constexpr const char* kLightPresetWords = "off, static, fade, rainbow, blink";

// RRGGBB in hex (a leading '#' allowed) or a name: red, green, blue, white,
// orange, black (case-insensitive); alpha 255. nullopt otherwise.
std::optional<LightColor> parse_light_color(std::string_view text);
constexpr const char* kLightColorWords = "RRGGBB in hex (e.g. 00ff80) or red, green, blue, white, orange, black";
// "rrggbb", lower case (alpha left out).
std::string light_color_hex(LightColor color);

class StatusLightsClient {
 public:
  explicit StatusLightsClient(IntercomHost& host) : host_(host) {}

  // Each is one frame, sent or held as IntercomHost::send says; a value the
  // encoder refuses is Rejected and nothing goes out.
  SendResult run_preset(LightPreset preset, LightColor color = {});
  SendResult set_brightness(uint8_t brightness);

 private:
  SendResult send(const std::optional<LightCommandBytes>& command);

  IntercomHost& host_;
};

}  // namespace vumo_host
