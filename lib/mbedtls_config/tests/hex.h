// Hex strings to bytes and back, for writing published test vectors as they
// are printed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vumo_test {

using Bytes = std::vector<uint8_t>;

// Reads two characters per byte, high nibble first: "0b1c" gives the bytes 0x0b and 0x1c, and an
// empty string gives no bytes.
inline Bytes from_hex(std::string_view hex) {
  auto nibble = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    // Upper-case digits A-F end up here, so a vector reads the same in either case.
    return static_cast<uint8_t>(c - 'A' + 10);
  };
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return out;
}

// Always writes lower case, two digits per byte, so results compare directly with vectors written
// in lower case; 0x0b gives "0b".
inline std::string to_hex(const uint8_t* data, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0xf];
  }
  return out;
}

inline std::string to_hex(const Bytes& bytes) { return to_hex(bytes.data(), bytes.size()); }

// Copies the characters without a terminator, for text inputs such as passwords and salts.
inline Bytes from_text(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace vumo_test
