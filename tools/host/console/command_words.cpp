#include "command_words.h"

#include <cctype>
#include <optional>

#include "vumo_host/frame.h"
#include "vumo_host/input_client.h"

namespace {

std::string hex_bytes(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytes) {
    if (!hex.empty()) hex += ' ';
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string channel_label(uint8_t channel) {
  return std::string(vumo_host::channel_name(channel)) + " (" + std::to_string(channel) + ")";
}

std::string describe_frame(uint8_t channel, const std::vector<uint8_t>& payload) {
  static const char* digits = "0123456789abcdef";
  std::string hex, text;
  for (uint8_t b : payload) {
    if (!hex.empty()) hex += ' ';
    hex += digits[b >> 4];
    hex += digits[b & 15];
    text += (b >= 0x20 && b < 0x7f) ? static_cast<char>(b) : '.';
  }
  return "rx " + channel_label(channel) + ", " + std::to_string(payload.size()) + " bytes: " + hex + " |" + text +
         "|";
}

std::string describe_input_record(std::span<const uint8_t> record) {
  const std::optional<vumo_host::InputEvent> event = vumo_host::decode_input_event(record);
  if (!event) return "input: bad record " + (record.empty() ? std::string("(empty)") : hex_bytes(record));
  return "input: " + vumo_host::describe(*event);
}

int parse_channel(const std::string& word) {
  if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) {
    size_t used = 0;
    int n = -1;
    try {
      n = std::stoi(word, &used);
    } catch (...) {
      return -1;
    }
    return (used == word.size() && n >= 0 && n < vumo_host::kChannelCount) ? n : -1;
  }
  for (uint8_t c = 0; c < vumo_host::kChannelCount; c++) {
    if (lower(std::string(vumo_host::channel_name(c))) == lower(word)) return c;
  }
  return -1;
}

bool parse_hex(const std::string& text, std::vector<uint8_t>& out) {
  std::string digits;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}
