// What a person types at the console and what it prints about the link
// (tools/host/console: command words, hex bytes, colours, presets, LED
// lines from the controls; the Input records and frames it describes).
//
// The input is tried as each kind of text. Checked:
// - parse_hex accepts exactly whole hex bytes with any spacing, and the
//   bytes it gives, written as hex again, parse back to themselves;
// - parse_channel gives -1 or 0..10, and the channel's number and name
//   (any case) give it back;
// - a preset or colour that parses is written back as the word or hex that
//   parses to it again;
// - an LED line that parses has levels 0..1 and reads back from the console's
//   own notation to within its rounding; its views are one line each;
// - a `wifi` line is a request the chip can take or an explanation;
// - an Input record decodes only at four bytes, and its description and a
//   frame's are one printable line.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "command_words.h"
#include "fuzz_check.h"
#include "led_view.h"
#include "vumo_host/frame.h"
#include "vumo_host/input_client.h"
#include "vumo_host/status_lights_client.h"

namespace {

void check_printable(const std::string& text) {
  for (char c : text) FUZZ_CHECK(c >= 0x20 && c < 0x7f);
}

void hex_words(const std::string& text) {
  std::vector<uint8_t> bytes;
  const bool ok = parse_hex(text, bytes);
  std::string digits;
  bool only_hex = true;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) only_hex = false;
    digits += c;
  }
  FUZZ_CHECK(ok == (only_hex && digits.size() % 2 == 0));
  if (!ok) return;
  FUZZ_CHECK(bytes.size() * 2 == digits.size());
  std::string written;
  for (uint8_t b : bytes) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X ", b);
    written += pair;
  }
  std::vector<uint8_t> again;
  FUZZ_CHECK(parse_hex(written, again) && again == bytes);
}

void channel_word(const std::string& word) {
  const int channel = parse_channel(word);
  FUZZ_CHECK(channel >= -1 && channel < vumo_host::kChannelCount);
  if (channel < 0) return;
  FUZZ_CHECK(parse_channel(std::to_string(channel)) == channel);
  std::string name(vumo_host::channel_name(static_cast<uint8_t>(channel)));
  FUZZ_CHECK(parse_channel(name) == channel);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  FUZZ_CHECK(parse_channel(name) == channel);
  check_printable(channel_label(static_cast<uint8_t>(channel)));
}

void light_words(const std::string& word) {
  if (const auto preset = vumo_host::parse_light_preset(word)) {
    FUZZ_CHECK(static_cast<uint8_t>(*preset) <= vumo_host::kLastLightPreset);
    FUZZ_CHECK(vumo_host::parse_light_preset(vumo_host::light_preset_word(*preset)) == preset);
    FUZZ_CHECK(vumo_host::encode_run_preset(*preset, {}).has_value());
  }
  if (const auto color = vumo_host::parse_light_color(word)) {
    FUZZ_CHECK(color->a == 255);
    const std::string hex = vumo_host::light_color_hex(*color);
    FUZZ_CHECK(hex.size() == 6 && vumo_host::parse_light_color(hex) == color);
    FUZZ_CHECK(vumo_host::parse_light_color("#" + hex) == color);
  }
}

void led_line(const std::string& line) {
  const auto led = parse_led_line(line);
  if (!led) return;
  for (double v : {led->r, led->g, led->b}) FUZZ_CHECK(v >= 0.0 && v <= 1.0);
  char written[96];
  std::snprintf(written, sizeof written, "led %.6f %.6f %.6f", led->r, led->g, led->b);
  const auto again = parse_led_line(written);
  FUZZ_CHECK(again && std::fabs(again->r - led->r) <= 1e-6 && std::fabs(again->g - led->g) <= 1e-6 &&
             std::fabs(again->b - led->b) <= 1e-6);
  const std::string hex = led_hex(*led);
  FUZZ_CHECK(hex.size() == 7 && hex[0] == '#');
  check_printable(led_plain_line(*led));
  FUZZ_CHECK(led_swatch_line(*led).find('\n') == std::string::npos);
}

void records(std::span<const uint8_t> bytes) {
  const auto event = vumo_host::decode_input_event(bytes);
  if (event) FUZZ_CHECK(bytes.size() == vumo_host::kInputRecordSize && !vumo_host::describe(*event).empty());
  const std::string said = describe_input_record(bytes);
  FUZZ_CHECK(said.rfind("input: ", 0) == 0);
  check_printable(said);
  const uint8_t channel = bytes.empty() ? 0 : bytes[0];
  const std::vector<uint8_t> payload(bytes.begin(), bytes.end());
  const std::string frame = describe_frame(channel, payload);
  check_printable(frame);
  // The text column shows one character per byte, between the bars.
  FUZZ_CHECK(frame.size() >= payload.size() + 2 && frame.back() == '|');
  FUZZ_CHECK(frame[frame.size() - payload.size() - 2] == '|');
}

}  // namespace

// A `wifi` line either becomes a request the chip can take (its join
// encodes) or is explained with the usage; never both, never neither.
void wifi_words(const std::string& text) {
  std::string error;
  const std::optional<WifiCommand> command = parse_wifi_command(text, error);
  if (!command) {
    FUZZ_CHECK(error.find("usage: wifi") != std::string::npos);
    return;
  }
  if (command->kind != WifiCommand::Kind::Join) return;
  FUZZ_CHECK(!command->ssid.empty() && command->ssid.size() <= vumo_host::kWifiMaxSsid);
  FUZZ_CHECK(command->passphrase.size() <= vumo_host::kWifiMaxPassphrase);
  FUZZ_CHECK(vumo_host::encode_wifi_connect(command->ssid, command->passphrase, command->mode).has_value());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  hex_words(text);
  channel_word(text);
  light_words(text);
  led_line(text);
  wifi_words(text);
  records(std::span<const uint8_t>(data, size));
  return 0;
}
