// The formatting engine's floating conversions: %f %F %e %E %g %G.
//
// Rounding to the printed digits is done on the exact binary value with
// integer arithmetic (ties to even, like a C library), so %f agrees with the
// C library wherever the firmware's rules allow and gives the same digits
// on the 32-bit x87 simulator and on a 64-bit build. The %e form first
// scales the value into [1, 10) by a power of ten in floating point: exact
// for 10^0, correctly rounded for up to 10^22, within a few units in the
// last place beyond.
#include <float.h>
#include <stdint.h>
#include <string.h>

#include "print/print_field.h"

namespace print_internal {
namespace {

// Digits after the point that are computed; more are written as zeros.
constexpr unsigned kComputedDecimals = 9;
constexpr uint32_t kDecimalScale[kComputedDecimals + 1] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000,
};
// %f writes larger magnitudes in the %e form.
constexpr double kLargestFixed = 1e9;
// %g writes magnitudes in [kSmallestGeneralFixed, kGeneralFixedLimit) in the
// fixed form.
constexpr double kSmallestGeneralFixed = 1e-4;
constexpr double kGeneralFixedLimit = 1e6;
constexpr int kDefaultPrecision = 6;

// A finite, non-negative double as mantissa * 2^exponent.
struct Binary {
  uint64_t mantissa;
  int exponent;
};

Binary decompose(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  unsigned biased = static_cast<unsigned>(bits >> 52) & 0x7FF;
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  if (biased == 0) return {mantissa, -1074};  // zero and subnormals
  return {mantissa | (uint64_t{1} << 52), static_cast<int>(biased) - 1075};
}

// A 128-bit product, enough for a 53-bit mantissa times 10^9.
struct Wide {
  uint64_t high;
  uint64_t low;
};

Wide multiply(uint64_t a, uint32_t b) {
  uint64_t low_part = (a & 0xFFFFFFFFu) * b;
  uint64_t high_part = (a >> 32) * b;
  Wide product;
  product.low = low_part + (high_part << 32);
  product.high = (high_part >> 32) + (product.low < low_part ? 1 : 0);
  return product;
}

bool bit_set(const Wide& w, unsigned index) {
  return index >= 64 ? ((w.high >> (index - 64)) & 1) != 0 : ((w.low >> index) & 1) != 0;
}

bool any_bit_below(const Wide& w, unsigned index) {
  if (index >= 64) return w.low != 0 || (w.high & ((uint64_t{1} << (index - 64)) - 1)) != 0;
  return (w.low & ((uint64_t{1} << index) - 1)) != 0;
}

// value ~ whole + fraction / 10^decimals.
struct Rounded {
  uint64_t whole;
  uint32_t fraction;
};

// Rounds a non-negative value below 2^63 to `decimals` (at most 9) places,
// exactly, ties to even.
Rounded round_to_decimals(double value, unsigned decimals) {
  Binary x = decompose(value);
  uint32_t scale = kDecimalScale[decimals];
  if (x.exponent >= 0) return {x.mantissa << x.exponent, 0};
  unsigned shift = static_cast<unsigned>(-x.exponent);
  uint64_t whole = shift >= 64 ? 0 : x.mantissa >> shift;
  uint64_t fraction_bits = shift >= 64 ? x.mantissa : x.mantissa & ((uint64_t{1} << shift) - 1);
  // fraction_bits / 2^shift is the fractional part; times the scale it is
  // the wanted digits plus a remainder that decides the rounding.
  Wide scaled = multiply(fraction_bits, scale);
  uint32_t fraction = 0;
  int against_half = -1;  // remainder below, at (0) or above half a unit
  if (shift < 128) {
    fraction = static_cast<uint32_t>(shift >= 64 ? scaled.high >> (shift - 64)
                                                 : (scaled.low >> shift) | (scaled.high << (64 - shift)));
    if (bit_set(scaled, shift - 1)) against_half = any_bit_below(scaled, shift - 1) ? 1 : 0;
  }
  uint64_t last_digit = decimals > 0 ? fraction : whole;
  if (against_half > 0 || (against_half == 0 && (last_digit & 1) != 0)) {
    if (++fraction == scale) {
      fraction = 0;
      whole++;
    }
  }
  return {whole, fraction};
}

// Keeps an x87 intermediate from carrying extra precision into the next step.
double as_double(double value) {
  volatile double stored = value;
  return stored;
}

constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

double scale_by_power_of_ten(double value, int power) {
  unsigned magnitude = power < 0 ? 0u - static_cast<unsigned>(power) : static_cast<unsigned>(power);
  if (magnitude < sizeof kExactPowersOfTen / sizeof kExactPowersOfTen[0]) {
    return as_double(power >= 0 ? value * kExactPowersOfTen[magnitude] : value / kExactPowersOfTen[magnitude]);
  }
  static constexpr double kBinaryPowersOfTen[] = {1e1, 1e2, 1e4, 1e8, 1e16, 1e32, 1e64, 1e128, 1e256};
  for (unsigned i = 0; i < sizeof kBinaryPowersOfTen / sizeof kBinaryPowersOfTen[0]; i++) {
    if (magnitude & (1u << i)) {
      value = as_double(power >= 0 ? value * kBinaryPowersOfTen[i] : value / kBinaryPowersOfTen[i]);
    }
  }
  return value;
}

// For a finite value > 0: the decimal exponent e and value / 10^e in [1, 10).
double normalise(double value, int& exponent10) {
  Binary x = decompose(value);
  int log2 = x.exponent + 63 - __builtin_clzll(x.mantissa);
  int estimate = (log2 * 78913) >> 18;  // floor(log2 * log10(2)), low by at most one
  double scaled = scale_by_power_of_ten(value, -estimate);
  if (scaled >= 10) {
    scaled = as_double(scaled / 10);
    estimate++;
  } else if (scaled < 1) {
    scaled = as_double(scaled * 10);
    estimate--;
  }
  exponent10 = estimate;
  return scaled;
}

// floor(log10(value)) for a value in %g's fixed range; the constants are the
// nearest doubles to the powers, which makes the comparisons exact.
int decimal_exponent_in_general_range(double value) {
  static constexpr double kSteps[] = {1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5};
  int exponent = -4;
  for (double step : kSteps) {
    if (value < step) break;
    exponent++;
  }
  return exponent;
}

size_t write_unsigned(uint64_t value, char* out) {
  char reversed[20];
  size_t n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < n; i++) out[i] = reversed[n - 1 - i];
  return n;
}

// "whole[.fraction]" with exactly `decimals` fraction digits.
size_t write_decimal(const Rounded& rounded, unsigned decimals, char* out) {
  size_t n = write_unsigned(rounded.whole, out);
  if (decimals == 0) return n;
  out[n++] = '.';
  uint32_t fraction = rounded.fraction;
  for (unsigned i = decimals; i > 0; i--) {
    out[n + i - 1] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return n + decimals;
}

// Lays out sign, digits, the zeros past the computed ones and an exponent.
void write_number(Output& out, char sign, const char* digits, size_t digits_size, size_t trailing_zeros,
                  const char* suffix, size_t suffix_size, const Conversion& conversion) {
  Field field{&sign, sign ? size_t{1} : 0, 0, digits, digits_size, trailing_zeros, suffix, suffix_size};
  if ((conversion.flags & PrintFlagZero) && !(conversion.flags & PrintFlagLeft) && conversion.width > field.size()) {
    field.zeros = conversion.width - field.size();
  }
  write_field(out, field, conversion);
}

void write_fixed(Output& out, char sign, double magnitude, unsigned precision, const Conversion& conversion) {
  unsigned decimals = precision < kComputedDecimals ? precision : kComputedDecimals;
  char digits[32];
  size_t size = write_decimal(round_to_decimals(magnitude, decimals), decimals, digits);
  write_number(out, sign, digits, size, precision - decimals, nullptr, 0, conversion);
}

void write_exponential(Output& out, char sign, double magnitude, unsigned precision, bool upper,
                       const Conversion& conversion) {
  int exponent10 = 0;
  double mantissa = magnitude > 0 ? normalise(magnitude, exponent10) : 0.0;
  unsigned decimals = precision < kComputedDecimals ? precision : kComputedDecimals;
  Rounded rounded = round_to_decimals(mantissa, decimals);
  if (rounded.whole >= 10) {  // 9.99... rounded up to 10
    rounded = {1, 0};
    exponent10++;
  }
  char digits[32];
  size_t size = write_decimal(rounded, decimals, digits);

  char suffix[8];
  size_t suffix_size = 0;
  suffix[suffix_size++] = upper ? 'E' : 'e';
  suffix[suffix_size++] = exponent10 < 0 ? '-' : '+';
  unsigned exponent_magnitude =
      exponent10 < 0 ? 0u - static_cast<unsigned>(exponent10) : static_cast<unsigned>(exponent10);
  if (exponent_magnitude < 10) suffix[suffix_size++] = '0';
  suffix_size += write_unsigned(exponent_magnitude, suffix + suffix_size);
  write_number(out, sign, digits, size, precision - decimals, suffix, suffix_size, conversion);
}

bool is_upper(char specifier) { return specifier == 'F' || specifier == 'E' || specifier == 'G'; }

}  // namespace

void write_double(Output& out, double value, const Conversion& conversion) {
  if (value != value) {
    Field field{nullptr, 0, 0, "nan", 3, 0, nullptr, 0};
    write_field(out, field, conversion);
    return;
  }
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  bool negative = (bits >> 63) != 0;  // also for -0.0
  char sign = sign_for(negative, conversion.flags);
  double magnitude = negative ? -value : value;
  if (magnitude > DBL_MAX) {
    Field field{&sign, sign ? size_t{1} : 0, 0, "inf", 3, 0, nullptr, 0};
    write_field(out, field, conversion);
    return;
  }

  unsigned precision = conversion.precision < 0 ? kDefaultPrecision : static_cast<unsigned>(conversion.precision);
  bool upper = is_upper(conversion.specifier);
  switch (conversion.specifier) {
    case 'f':
    case 'F':
      if (magnitude > kLargestFixed)
        write_exponential(out, sign, magnitude, precision, upper, conversion);
      else
        write_fixed(out, sign, magnitude, precision, conversion);
      return;
    case 'e':
    case 'E':
      write_exponential(out, sign, magnitude, precision, upper, conversion);
      return;
    default: {  // g G: precision counts significant digits
      unsigned significant = precision == 0 ? 1 : precision;
      if (magnitude >= kSmallestGeneralFixed && magnitude < kGeneralFixedLimit) {
        int used = decimal_exponent_in_general_range(magnitude) + 1;  // digits before the point's worth
        unsigned decimals = static_cast<int>(significant) > used ? significant - static_cast<unsigned>(used) : 0;
        write_fixed(out, sign, magnitude, decimals, conversion);
      } else {
        write_exponential(out, sign, magnitude, significant - 1, upper, conversion);
      }
      return;
    }
  }
}

}  // namespace print_internal
