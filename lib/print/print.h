// The firmware's formatting engine: one small printf core behind QuorString
// printing, the log and the C library's printf family, so formatted text is
// the same everywhere and no large library formatter gets linked.
//
// What it understands:
//   conversions  d i u x X o b c s p f F e E g G %   (any other character
//                after '%' is written as it is)
//   flags        0 - + space #   (# gives "0x", "0X", "0b" or a leading "0")
//   width, precision  digits or '*' (a negative '*' width left-justifies)
//   length       hh h l ll j z t
// Where it differs from a full C library:
//   %p       upper-case hex, zero-padded to at least 8 digits, no "0x" (a
//            64-bit host build prints every significant digit, at least 8)
//   integers the digits with their sign, prefix and zero padding take at
//            most 32 characters; a wider field is padded with spaces
//   %f %F    digits past the 9th after the point are zeros; magnitudes
//            above 1e9 are written as %e
//   %g %G    fixed form for magnitudes in [1e-4, 1e6), otherwise %e form;
//            trailing zeros are kept
//   nan inf  always lower case: "nan", "inf", "-inf", "+inf"
#pragma once

#include <stdarg.h>
#include <stddef.h>

// Receives the formatted text piece by piece, in order.
typedef void (*PrintWriteCallback)(const char* data, size_t size, void* context);

// The core every entry point uses. Returns the length of the whole text, or
// -1 if that does not fit an int. Every function here works on a copy of
// `args`, so the caller may format the same list again.
int print_format(PrintWriteCallback write, void* context, const char* format, va_list args);

// snprintf semantics: stores at most size - 1 characters and a terminator
// (when size is not 0 and buffer not null); returns the full length.
int print_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int print_snprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Hands every character to `put`, one at a time (printf's _putchar path).
int print_vputchar(void (*put)(char c), const char* format, va_list args);
