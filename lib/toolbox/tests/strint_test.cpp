// Text to integer: signs, prefixes, bases, limits and every error kind.
#include "toolbox/strint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Selects which of the three entry points a case calls.
enum class Target { U32, I32, U16 };

struct StrintCase {
  Target target;
  const char* text;
  uint8_t base;
  StrintParseError error;
  int64_t value;      // when no error
  size_t end_offset;  // when no error: characters consumed
};

// A readable test name: control characters spelled out, no quotes.
void PrintTo(const StrintCase& c, std::ostream* os) {
  // Indexed by Target's order, so the two must stay in step.
  static const char* const kTargets[] = {"uint32", "int32", "uint16"};
  *os << kTargets[int(c.target)] << " of '";
  for (const char* p = c.text; *p != '\0'; p++) {
    // Printable ASCII is shown as is. Anything else becomes % and two hex digits, so a tab prints
    // as %09.
    if (*p >= ' ' && *p <= '~') {
      *os << *p;
    } else {
      // Room for '%', two hex digits and the terminator.
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(*p));
      *os << code;
    }
  }
  *os << "' base " << int(c.base);
}

// Parses with the entry point under test; `out` and `end` keep their
// sentinels unless the parse stores them.
StrintParseError parse(const StrintCase& c, int64_t* value, const char** end) {
  StrintParseError error = StrintParseNoError;
  switch (c.target) {
    case Target::U32: {
      // Each target has its own sentinel, so an unwritten out can be told apart from any value a
      // case expects.
      uint32_t out = 0xDEADBEEF;
      error = strint_to_uint32(c.text, end, &out, c.base);
      *value = out;
      break;
    }
    case Target::I32: {
      int32_t out = 0x5EEDBEEF;
      error = strint_to_int32(c.text, end, &out, c.base);
      *value = out;
      break;
    }
    case Target::U16: {
      uint16_t out = 0xBEEF;
      error = strint_to_uint16(c.text, end, &out, c.base);
      *value = out;
      break;
    }
  }
  return error;
}

// Returns the sentinel each target's out starts with in parse. The two must agree.
int64_t untouched(Target target) {
  switch (target) {
    case Target::U32:
      return 0xDEADBEEF;
    case Target::I32:
      return 0x5EEDBEEF;
    case Target::U16:
      return 0xBEEF;
  }
  // Reached only for a value outside the three enumerators. It gives the function a return on
  // every path.
  return 0;
}

class Strint : public ::testing::TestWithParam<StrintCase> {};

TEST_P(Strint, ParsesOrReportsTheError) {
  const StrintCase& c = GetParam();
  int64_t value = 0;
  // A distinct pointer that end must keep when the call fails.
  const char* const no_end = "sentinel";
  const char* end = no_end;
  // ASSERT stops the test on a wrong error kind, so the value checks below run only when the error
  // matches.
  ASSERT_EQ(parse(c, &value, &end), c.error);
  if (c.error == StrintParseNoError) {
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(end, c.text + c.end_offset);
  } else {
    // On any error, neither out nor end may be written.
    EXPECT_EQ(value, untouched(c.target));
    EXPECT_EQ(end, no_end);
  }
}

// Null out and end must not change the error any entry point reports.
TEST_P(Strint, OutAndEndAreOptional) {
  const StrintCase& c = GetParam();
  StrintParseError error = StrintParseNoError;
  switch (c.target) {
    case Target::U32:
      error = strint_to_uint32(c.text, nullptr, nullptr, c.base);
      break;
    case Target::I32:
      error = strint_to_int32(c.text, nullptr, nullptr, c.base);
      break;
    case Target::U16:
      error = strint_to_uint16(c.text, nullptr, nullptr, c.base);
      break;
  }
  EXPECT_EQ(error, c.error);
}

// Short aliases keep the case list compact.
constexpr auto kOk = StrintParseNoError;
constexpr auto kSign = StrintParseSignError;
constexpr auto kAbsent = StrintParseAbsentError;
constexpr auto kOverflow = StrintParseOverflowError;
constexpr auto U32 = Target::U32;
constexpr auto I32 = Target::I32;
constexpr auto U16 = Target::U16;

// Each case gives target, text, base, expected error, value and characters consumed; value and
// offset are ignored on error. Notably, "- 1" is absent because blanks are skipped only before the
// sign, and "0b11" in base 16 skips the prefix and reads 0x11. "0x" alone has no digit, unlike a
// lone "0".
INSTANTIATE_TEST_SUITE_P(
    Toolbox, Strint,
    ::testing::Values(
        // White space and signs.
        StrintCase{U32, "  +42", 0, kOk, 42, 5}, StrintCase{U32, "\t\n\v\f\r 7", 0, kOk, 7, 7},
        StrintCase{U32, "42 and more", 0, kOk, 42, 2}, StrintCase{U32, "-42", 0, kSign, 0, 0},
        StrintCase{U32, "-0", 0, kSign, 0, 0}, StrintCase{U32, "++1", 0, kSign, 0, 0},
        StrintCase{I32, "+-1", 0, kSign, 0, 0}, StrintCase{I32, "--1", 0, kSign, 0, 0},
        StrintCase{I32, "-+1", 0, kSign, 0, 0}, StrintCase{I32, "- 1", 0, kAbsent, 0, 0},
        StrintCase{I32, "-17", 0, kOk, -17, 3}, StrintCase{I32, "-0", 0, kOk, 0, 2},
        StrintCase{U16, "-1", 0, kSign, 0, 0},
        // Nothing to parse.
        StrintCase{U32, "", 0, kAbsent, 0, 0}, StrintCase{U32, "   ", 0, kAbsent, 0, 0},
        StrintCase{U32, "+", 0, kAbsent, 0, 0}, StrintCase{U32, "x", 0, kAbsent, 0, 0},
        StrintCase{U32, "0x", 0, kAbsent, 0, 0}, StrintCase{U32, "0xg", 0, kAbsent, 0, 0},
        StrintCase{U32, "0b2", 0, kAbsent, 0, 0}, StrintCase{I32, "-x", 0, kAbsent, 0, 0},
        // Prefixes pick the base when it is 0.
        StrintCase{U32, "0x1F", 0, kOk, 31, 4}, StrintCase{U32, "0X1f", 0, kOk, 31, 4},
        StrintCase{U32, "0b101", 0, kOk, 5, 5}, StrintCase{U32, "0B11", 0, kOk, 3, 4},
        StrintCase{U32, "017", 0, kOk, 15, 3}, StrintCase{U32, "0", 0, kOk, 0, 1},
        StrintCase{U32, "08", 0, kOk, 0, 1},  // the zero is the octal prefix; 8 is no octal digit
        StrintCase{U32, "0x1fg", 0, kOk, 31, 4}, StrintCase{I32, "-0x10", 0, kOk, -16, 5},
        StrintCase{U32, "19a", 0, kOk, 19, 2},
        // A given base is used as it is, and a prefix is still skipped.
        StrintCase{U32, "ff", 16, kOk, 255, 2}, StrintCase{U32, "0xff", 16, kOk, 255, 4},
        StrintCase{U32, "0x10", 10, kOk, 10, 4}, StrintCase{U32, "0b11", 16, kOk, 0x11, 4},
        StrintCase{U32, "012", 10, kOk, 12, 3}, StrintCase{U32, "777", 8, kOk, 511, 3},
        StrintCase{U32, "789", 8, kOk, 7, 1}, StrintCase{U32, "1012", 2, kOk, 5, 3},
        StrintCase{U32, "zZ", 36, kOk, 35 * 36 + 35, 2}, StrintCase{U32, "a", 10, kAbsent, 0, 0},
        // Limits of uint32.
        StrintCase{U32, "4294967295", 0, kOk, 4294967295, 10},
        StrintCase{U32, "4294967296", 0, kOverflow, 0, 0},
        StrintCase{U32, "99999999999999999999", 0, kOverflow, 0, 0},
        StrintCase{U32, "0xFFFFFFFF", 0, kOk, 0xFFFFFFFF, 10},
        StrintCase{U32, "0x100000000", 0, kOverflow, 0, 0},
        StrintCase{U32, "037777777777", 0, kOk, 0xFFFFFFFF, 12},
        StrintCase{U32, "040000000000", 0, kOverflow, 0, 0},
        StrintCase{U32, "0b11111111111111111111111111111111", 0, kOk, 0xFFFFFFFF, 34},
        StrintCase{U32, "0b100000000000000000000000000000000", 0, kOverflow, 0, 0},
        StrintCase{U32, "00000000000000000000000042", 0, kOk, 042, 26},
        // Limits of int32.
        StrintCase{I32, "2147483647", 0, kOk, INT32_MAX, 10},
        StrintCase{I32, "2147483648", 0, kOverflow, 0, 0},
        StrintCase{I32, "-2147483648", 0, kOk, INT32_MIN, 11},
        StrintCase{I32, "-2147483649", 0, kOverflow, 0, 0},
        StrintCase{I32, "-0x80000000", 0, kOk, INT32_MIN, 11},
        StrintCase{I32, "0x80000000", 0, kOverflow, 0, 0},
        // Limits of uint16.
        StrintCase{U16, "65535", 0, kOk, 65535, 5}, StrintCase{U16, "65536", 0, kOverflow, 0, 0},
        StrintCase{U16, "0xFFFF", 0, kOk, 0xFFFF, 6}, StrintCase{U16, "0x10000", 0, kOverflow, 0, 0},
        StrintCase{U16, "0177777", 0, kOk, 65535, 7}, StrintCase{U16, "+ 1", 0, kAbsent, 0, 0}));

}  // namespace
