// Hexadecimal text to bytes, for command arguments.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct QuorString;

// The value of 0-9, A-F or a-f; false (and `out` untouched) for anything else.
bool hex_char_to_hex_nibble(char c, uint8_t* out);

// Two hex digits, high nibble first; false unless both are valid.
bool hex_char_to_uint8(char hi, char lo, uint8_t* out);

// Converts the string's character pairs into `bytes` until `bytes_count`
// bytes are written or the pairs run out; a trailing odd character is
// ignored. Stops with false at the first invalid pair (the bytes before it
// are stored). True when at least one byte was converted and no pair was
// invalid. `bytes_written` is optional.
bool hex_string_to_bytes(const QuorString* string, uint8_t* bytes, size_t bytes_count, size_t* bytes_written);
