// Text to integer with every problem reported, unlike strtol: leading white
// space, one optional sign, an optional prefix (0x hexadecimal, 0b binary,
// a leading 0 octal), then digits 0-9, A-Z / a-z up to the base. Parsing
// stops at the first character that is not a digit of the base.
//
// `base` 0 takes the base from the prefix (10 without one); any other base
// is used as given, and a prefix is still skipped. On success the value goes
// to `out` and the position after the last digit to `end` (both optional);
// on an error neither is written.
#pragma once

#include <stdint.h>

enum StrintParseError : uint8_t {
  StrintParseNoError = 0,
  StrintParseSignError = 1,      // a second sign, or a minus where no negative fits
  StrintParseAbsentError = 2,    // no digit
  StrintParseOverflowError = 3,  // beyond the type's range
};

StrintParseError strint_to_uint32(const char* str, const char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_int32(const char* str, const char** end, int32_t* out, uint8_t base);
StrintParseError strint_to_uint16(const char* str, const char** end, uint16_t* out, uint8_t base);
