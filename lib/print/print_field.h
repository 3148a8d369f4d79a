// Inside the formatting engine: the output it counts, one parsed conversion,
// and the writer that lays a converted value out in its field. Shared by the
// integer/text conversions (print.cpp) and the floating ones
// (print_float.cpp); not for use outside lib/print.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "print/print.h"

namespace print_internal {

// The destination, and how much has been produced so far.
struct Output {
  PrintWriteCallback write;
  void* context;
  size_t count;

  void put(const char* data, size_t size) {
    if (size == 0) return;
    count += size;
    write(data, size, context);
  }
  void repeat(char c, size_t times);
};

enum PrintFlag : uint8_t {
  PrintFlagLeft = 1 << 0,       // '-'
  PrintFlagPlus = 1 << 1,       // '+'
  PrintFlagSpace = 1 << 2,      // ' '
  PrintFlagZero = 1 << 3,       // '0'
  PrintFlagAlternate = 1 << 4,  // '#'
};

// One conversion as written in the format.
struct Conversion {
  uint8_t flags;
  size_t width;
  int precision;  // -1 when none was given
  char specifier;
};

// A converted value in pieces, written in this order:
//   [spaces] sign_and_prefix [zeros] digits [trailing_zeros] suffix [spaces]
// Spaces fill the field's width (after the value with PrintFlagLeft, before
// it otherwise); callers put any zero padding in `zeros` themselves.
struct Field {
  const char* sign_and_prefix;
  size_t sign_and_prefix_size;
  size_t zeros;
  const char* digits;
  size_t digits_size;
  size_t trailing_zeros;
  const char* suffix;
  size_t suffix_size;

  size_t size() const { return sign_and_prefix_size + zeros + digits_size + trailing_zeros + suffix_size; }
};

void write_field(Output& out, const Field& field, const Conversion& conversion);

// The sign character a signed value gets under these flags, or 0 for none.
char sign_for(bool negative, uint8_t flags);

// f F e E g G.
void write_double(Output& out, double value, const Conversion& conversion);

}  // namespace print_internal
