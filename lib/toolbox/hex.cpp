/*
 * Parses hexadecimal text into bytes: hex_string_to_bytes walks the string two characters at a
 * time, and each pair goes through hex_char_to_uint8 and, per digit, hex_char_to_hex_nibble.
 */
#include "toolbox/hex.h"

#include "quor/core/check.h"
#include "quor/core/string.h"

bool hex_char_to_hex_nibble(char c, uint8_t* out) {
  quor_check(out != nullptr);
  if (c >= '0' && c <= '9') {
    *out = static_cast<uint8_t>(c - '0');
  } else if (c >= 'A' && c <= 'F') {
    *out = static_cast<uint8_t>(c - 'A' + 10);
  } else if (c >= 'a' && c <= 'f') {
    *out = static_cast<uint8_t>(c - 'a' + 10);
  } else {
    return false;
  }
  return true;
}

bool hex_char_to_uint8(char hi, char lo, uint8_t* out) {
  quor_check(out != nullptr);
  uint8_t hi_nibble = 0;
  uint8_t lo_nibble = 0;
  // Both digits are parsed into locals first, so `out` is written only when both are valid.
  if (!hex_char_to_hex_nibble(hi, &hi_nibble) || !hex_char_to_hex_nibble(lo, &lo_nibble)) return false;
  *out = static_cast<uint8_t>(hi_nibble * 16 + lo_nibble);
  return true;
}

bool hex_string_to_bytes(const QuorString* string, uint8_t* bytes, size_t bytes_count, size_t* bytes_written) {
  quor_check(string != nullptr);
  quor_check(bytes != nullptr);
  const char* text = quor_string_get_cstr(string);
  const size_t pairs = quor_string_size(string) / 2;
  size_t written = 0;
  // Reset first, so an early false still reports the bytes stored so far.
  if (bytes_written != nullptr) *bytes_written = 0;

  for (size_t pair = 0; pair < pairs && written < bytes_count; pair++) {
    // A failing pair leaves bytes[written] untouched.
    if (!hex_char_to_uint8(text[2 * pair], text[2 * pair + 1], &bytes[written])) return false;
    written++;
    if (bytes_written != nullptr) *bytes_written = written;
  }
  // Example: "0aF" has one pair and stores 0x0A, ignoring the F; an empty string or a zero
  // bytes_count returns false.
  return written > 0;
}
