// The engine's floating conversions: %f %F %e %E %g %G.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "format_rows.h"

namespace {

TEST(PrintFloat, FixedAgreesWithTheCLibrary) {
  // Every row stays inside the firmware's fixed rules: at most 9 decimals and magnitudes no larger
  // than 1e9 (1e9 itself is not above the limit).
  expect_rows({
      LIKE_LIBC("%f %f %f", 0.0, 1.0, -1.5),
      LIKE_LIBC("%f %F", 3.14159265358979, 2.5),
      LIKE_LIBC("%f", -0.0),
      LIKE_LIBC("[%.0f] [%.0f] [%.0f] [%.0f]", 0.5, 1.5, 2.5, -3.5),  // exact ties go to even
      LIKE_LIBC("[%.1f] [%.1f] [%.2f] [%.3f]", 0.25, 0.35, 1.005, 2.0005),
      LIKE_LIBC("[%.9f] [%.9f] [%.9f]", 0.1, 1.0 / 3, 123456789.123456789),
      LIKE_LIBC("[%10.3f] [%-10.3f] [%010.3f] [%+.2f] [% .2f]", 3.14159, 3.14159, -3.14159, 1.0, 1.0),
      LIKE_LIBC("[%f] [%.3f] [%.1f]", 1e9, 999999999.9996, 999999999.96),
      LIKE_LIBC("[%f] [%.9f] [%f]", 1e-7, 5e-10, 4.9e-324),
  });
}

// Only 9 decimals are computed: %.10f of 0.12345678987 rounds to 0.123456790, then one zero
// follows.
TEST(PrintFloat, FixedWritesZerosPastTheNinthDecimal) {
  expect_rows({
      EXPECT_TEXT("0.333333333000", "%.12f", 1.0 / 3),
      EXPECT_TEXT("2.50000000000", "%.11f", 2.5),
      EXPECT_TEXT("0.1234567900", "%.10f", 0.12345678987),
      EXPECT_TEXT("[    -1.0000000000]", "[%17.10f]", -1.0),
  });
}

// 1000000000.5 is above 1e9, so its mantissa 1.0000000005 rounded to 6 decimals gives
// 1.000000e+09.
TEST(PrintFloat, FixedWritesLargeMagnitudesInExponentForm) {
  expect_rows({
      EXPECT_TEXT("1.000000e+10", "%f", 1e10),
      EXPECT_TEXT("1.000000e+09", "%f", 1000000000.5),
      EXPECT_TEXT("-2.50e+09", "%.2f", -2.5e9),
      EXPECT_TEXT("3.000000E+12", "%F", 3e12),
      EXPECT_TEXT("[  1.5e+300]", "[%10.1f]", 1.5e300),
  });
}

// nan never takes a sign, not even from '+' or -NAN, and inf gets no zero padding, so %06f pads
// with spaces.
TEST(PrintFloat, NotANumberAndInfinity) {
  expect_rows({
      EXPECT_TEXT("nan nan nan", "%f %F %e", NAN, NAN, -NAN),
      EXPECT_TEXT("nan", "%+g", NAN),
      EXPECT_TEXT("[  nan] [nan  ]", "[%5f] [%-5f]", NAN, NAN),
      EXPECT_TEXT("inf -inf +inf", "%f %f %+f", INFINITY, -INFINITY, INFINITY),
      EXPECT_TEXT("inf -inf", "%E %G", INFINITY, -INFINITY),
      EXPECT_TEXT("[  -inf] [inf   ] [   inf]", "[%6f] [%-6f] [%06f]", -INFINITY, INFINITY, INFINITY),
  });
}

// Exponents below 10 get a leading zero; 1e100 and 1e-100 need three digits.
TEST(PrintFloat, ExponentialAgreesWithTheCLibrary) {
  expect_rows({
      LIKE_LIBC("%e %e %E", 0.0, 1.0, 12345.678),
      LIKE_LIBC("%e %e", -0.000123, 6.02214076e23),
      LIKE_LIBC("[%.2e] [%.0e] [%.0e] [%.9e]", 9.999, 5.5, 0.0, 3.141592653589793),
      LIKE_LIBC("%e %e %e", 1e22, 1e23, 1e-22),
      LIKE_LIBC("%e %e", 1e100, 1e-100),  // three exponent digits
      LIKE_LIBC("%e %e %e", 1.7976931348623157e308, 2.2250738585072014e-308, 4.9e-324),
      LIKE_LIBC("[%12.3e] [%-12.3e] [%012.3e] [%+e] [% E]", 1234.56, 1234.56, -1234.56, 1.0, 1.0),
  });
}

TEST(PrintFloat, ExponentialWritesZerosPastTheNinthDecimal) {
  EXPECT_EQ(engine_format("%.12e", 1.0 / 3), "3.333333333000e-01");
}

// The C library drops trailing zeros from %g, so only values whose digits end in a non-zero can be
// compared with it.
TEST(PrintFloat, GeneralAgreesWithTheCLibraryWhereNoZerosTrail) {
  expect_rows({
      LIKE_LIBC("%g %g %g", 123.456, 0.000123456, 1234567.0),
      LIKE_LIBC("%g %G", 100000.0, 9.87654e-7),
      LIKE_LIBC("[%.3g] [%10.4g] [%-10.4g] [%+g]", 3.14159, 2.71828, 2.71828, 42.4242),
  });
}

// %g of 999999.5: in range, 6 digits before the point leave 0 decimals, and the exact tie rounds
// odd 999999 up to 1000000.
TEST(PrintFloat, GeneralKeepsTrailingZerosAndUsesFixedRangeLimits) {
  expect_rows({
      // Fixed form in [1e-4, 1e6): precision less the digits before the point.
      EXPECT_TEXT("1.50000", "%g", 1.5),
      EXPECT_TEXT("0.000100000", "%g", 0.0001),
      EXPECT_TEXT("999999", "%g", 999999.0),
      EXPECT_TEXT("1000000", "%g", 999999.5),
      EXPECT_TEXT("1234", "%.2g", 1234.0),
      EXPECT_TEXT("123", "%.0g", 123.0),
      EXPECT_TEXT("0.1000000000", "%.10g", 0.1),
      // Outside it, the exponent form with one digit less than the precision.
      EXPECT_TEXT("1.00000e+06", "%g", 1e6),
      EXPECT_TEXT("9.00000e-05", "%g", 0.00009),
      EXPECT_TEXT("0.00000e+00", "%g", 0.0),
      EXPECT_TEXT("1.5E-05", "%.2G", 1.5e-5),
      EXPECT_TEXT("-1e+20", "%.1g", -1e20),
  });
}

// Reproducible doubles built from their bits, the same on every build.
struct BitsGenerator {
  // Each next() is a 64-bit linear congruential step wrapping modulo 2^64, so one seed gives the
  // same sequence on every build.
  uint64_t state;
  uint64_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state;
  }
  // A random double with a binary exponent in [low, high].
  double next_double(int low, int high) {
    uint64_t r = next();
    // The biased exponent comes from bits 20 upward of r, taken modulo the range size; [-34, 29]
    // gives 64 possible exponents.
    uint64_t exponent =
        static_cast<uint64_t>(1023 + low + static_cast<int>((r >> 20) % static_cast<uint64_t>(high - low + 1)));
    // The sign is r's top bit, and a second draw shifted right by 12 supplies exactly the 52
    // mantissa bits.
    uint64_t bits = (r & (1ull << 63)) | (exponent << 52) | (next() >> 12);
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
  }
};

TEST(PrintFloat, FixedRoundsLikeTheCLibraryUpToNineDecimals) {
  BitsGenerator generator{0x5EED};
  int compared = 0;
  for (int i = 0; i < 20000; i++) {
    double value = generator.next_double(-34, 29);
    // Only exponent 29 can reach past 1e9 (2^30 is about 1.07e9), so most draws are compared.
    if (fabs(value) > 1e9) continue;
    // Precision 0 to 9 keeps every compared digit a computed one.
    int precision = static_cast<int>(generator.next() % 10);
    ASSERT_EQ(engine_format("%.*f", precision, value), libc_format("%.*f", precision, value))
        << libc_format("%a", value);
    compared++;
  }
  EXPECT_GT(compared, 15000);
}

TEST(PrintFloat, FixedBreaksExactTiesToEvenLikeTheCLibrary) {
  // Halves, quarters and eighths sit exactly between two printed values.
  for (int n = -200; n <= 200; n++) {
    for (int precision = 0; precision <= 2; precision++) {
      // Eighths are exact in binary, so e.g. 0.125 at %.2f is a true tie and goes to 0.12.
      double value = n / 8.0;
      ASSERT_EQ(engine_format("%.*f", precision, value), libc_format("%.*f", precision, value))
          << libc_format("%a", value);
    }
  }
}

TEST(PrintFloat, ExponentialAgreesWithTheCLibraryOnManyValues) {
  BitsGenerator generator{0xE4};
  for (int i = 0; i < 5000; i++) {
    // Exponents up to ±70 keep the decimal exponent within ±22, so normalise scales with one
    // correctly rounded step from the exact table.
    double value = generator.next_double(-70, 70);  // about 1e-21 to 1e21
    int precision = static_cast<int>(generator.next() % 10);
    ASSERT_EQ(engine_format("%.*e", precision, value), libc_format("%.*e", precision, value))
        << libc_format("%a", value);
  }
}

}  // namespace
