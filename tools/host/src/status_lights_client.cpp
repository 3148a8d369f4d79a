/*
 * Builds the six-byte commands for the status lights channel and parses the words users type.
 * Preset names and colour names are matched case-insensitively against small tables. A colour can
 * also be given as six hex digits, with or without a leading '#'. The client sends encoded
 * commands; out-of-range input is reported as Rejected and is never sent.
 */
#include "vumo_host/status_lights_client.h"

#include <cctype>

#include "vumo_host/frame.h"
#include "vumo_host/intercom_host.h"

namespace vumo_host {
namespace {

struct PresetWord {
  LightPreset preset;
  const char* word;
};
// Used both for printing and for parsing, so a preset missing from this table prints as "?" and
// cannot be typed.
constexpr PresetWord kPresetWords[] = {
    {LightPreset::Off, "off"},   {LightPreset::StaticColor, "static"}, {LightPreset::Fade, "fade"},
    {LightPreset::RainbowGradient, "rainbow"}, {LightPreset::Blink, "blink"},
};

struct ColorName {
  const char* name;
  LightColor color;
};
constexpr ColorName kColorNames[] = {
    {"red", {255, 0, 0}},     {"green", {0, 255, 0}},      {"blue", {0, 0, 255}},
    {"white", {255, 255, 255}}, {"orange", {255, 165, 0}}, {"black", {0, 0, 0}},
};

// Characters are cast to unsigned char before tolower, which avoids undefined behaviour for
// negative char values.
bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// The colour goes on the wire in b, g, r, a order. Any preset above kLastLightPreset is refused.
std::optional<LightCommandBytes> encode_run_preset(LightPreset preset, LightColor color) {
  if (static_cast<uint8_t>(preset) > kLastLightPreset) return std::nullopt;
  return LightCommandBytes{static_cast<uint8_t>(LightCommand::RunPreset), static_cast<uint8_t>(preset),
                           color.b, color.g, color.r, color.a};
}

std::optional<LightCommandBytes> encode_set_brightness(uint8_t brightness) {
  // Brightness above kMaxBrightness is refused; the last four bytes are zero.
  if (brightness > kMaxBrightness) return std::nullopt;
  return LightCommandBytes{static_cast<uint8_t>(LightCommand::SetBrightness), brightness, 0, 0, 0, 0};
}

const char* light_preset_word(LightPreset preset) {
  for (const auto& p : kPresetWords) {
    if (p.preset == preset) return p.word;
  }
  return "?";
}

std::optional<LightPreset> parse_light_preset(std::string_view word) {
  for (const auto& p : kPresetWords) {
    if (same_word(word, p.word)) return p.preset;
  }
  return std::nullopt;
}

// Names are tried first, then hex. For example, "#FF8000" loses its '#' and yields r 255, g 128
// and b 0. Alpha keeps LightColor's default.
std::optional<LightColor> parse_light_color(std::string_view text) {
  for (const auto& c : kColorNames) {
    if (same_word(text, c.name)) return c.color;
  }
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  uint8_t rgb[3];
  for (size_t i = 0; i < 3; i++) {
    const int hi = hex_digit(text[2 * i]);
    const int lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    rgb[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return LightColor{rgb[0], rgb[1], rgb[2]};
}

// Lower-case hex without '#', in r, g, b order; alpha is not included.
std::string light_color_hex(LightColor color) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (uint8_t v : {color.r, color.g, color.b}) {
    hex += digits[v >> 4];
    hex += digits[v & 15];
  }
  return hex;
}

SendResult StatusLightsClient::run_preset(LightPreset preset, LightColor color) {
  return send(encode_run_preset(preset, color));
}

SendResult StatusLightsClient::set_brightness(uint8_t brightness) { return send(encode_set_brightness(brightness)); }

SendResult StatusLightsClient::send(const std::optional<LightCommandBytes>& command) {
  // A failed encoding reports Rejected with a zero second field and sends nothing.
  if (!command) return {SendOutcome::Rejected, 0};
  return host_.send(static_cast<uint8_t>(Channel::StatusLights), *command);
}

}  // namespace vumo_host
