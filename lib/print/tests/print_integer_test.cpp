// The engine's integer, character, text and pointer conversions.
#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "format_rows.h"

namespace {

// Rows check zero, both signs, the int and unsigned extremes and text around a conversion; a zero
// argument must still print one 0 in every base, never an empty field.
TEST(PrintIntegers, AgreeWithTheCLibrary) {
  expect_rows({
      LIKE_LIBC("%d", 0),
      LIKE_LIBC("%d|%i", 42, -42),
      LIKE_LIBC("%d %i", INT_MAX, INT_MIN),
      LIKE_LIBC("%u %u", 0u, UINT_MAX),
      LIKE_LIBC("%x %X %o", 0xBEEFu, 0xBEEFu, 0755u),
      LIKE_LIBC("[%x] [%X] [%o]", 0u, 0u, 0u),
      LIKE_LIBC("abc%ddef", 7),
  });
}

TEST(PrintIntegers, FlagsWidthAndPrecisionAgreeWithTheCLibrary) {
  // Flags that another flag or a precision overrides; the compiler warns
  // about literals like these.
  const char* plus_and_space = "[%+ d] [%+ d]";
  // Worked: a precision drops the 0 flag, so %08.5d of 42 is three spaces then 00042, and %0*.*d
  // with 8, 3, 7 is five spaces then 007; in plus_and_space, + wins over space, giving +42 and
  // -42.
  const char* zero_and_precision = "[%08.5d] [%0*.*d]";
  // Zero padding goes after the sign (%05d of -42 is -0042), and precision 0 with value 0 prints
  // nothing. A width smaller than the digits never cuts them (%2d of 12345). %#x of 0 has no 0x,
  // and %#o adds a leading 0 only when the digits lack one, so %#.3o of 8 stays 010.
  expect_rows({
      LIKE_LIBC(plus_and_space, 42, -42), LIKE_LIBC(zero_and_precision, 42, 8, 3, 7),
      LIKE_LIBC("[%5d] [%-5d] [%05d] [%05d]", 42, 42, 42, -42), LIKE_LIBC("[%+d] [%+d] [% d] [% d]", 42, -42, 42, -42),
      LIKE_LIBC("[%+05d] [% 5d] [%-+6d]", 42, 42, 42), LIKE_LIBC("[%.5d] [%.5d] [%8.5d] [%-8.5d]", 42, -42, -42, 42),
      LIKE_LIBC("[%.0d] [%5.0d] [%.0x] [%.0u]", 0, 0, 0u, 0u), LIKE_LIBC("[%2d] [%1d]", 12345, -1),
      LIKE_LIBC("[%#x] [%#X] [%#x] [%#08x] [%#-8x] [%#.6x]", 255u, 255u, 0u, 255u, 255u, 255u),
      LIKE_LIBC("[%#o] [%#o] [%#.0o] [%#.3o] [%#08o] [%#5o]", 8u, 0u, 0u, 8u, 8u, 8u),
      LIKE_LIBC("[%032d] [%-32d]", -5, 5),  // exactly the work buffer
  });
}

// The star arguments come before the value they govern: [%*.*s] with 6, 2, abcdef takes width 6
// and precision 2, printing four spaces then ab inside the brackets.
TEST(PrintIntegers, StarTakesWidthAndPrecisionFromTheArguments) {
  expect_rows({
      LIKE_LIBC("[%*d]", 6, 42),
      LIKE_LIBC("[%*d]", -6, 42),  // negative width: left-justified
      LIKE_LIBC("[%-*d]", 6, 42),
      LIKE_LIBC("[%.*d]", 4, 7),
      LIKE_LIBC("[%.*d]", -1, 7),  // negative precision: as if none
      LIKE_LIBC("[%*.*s]", 6, 2, "abcdef"),
  });
}

TEST(PrintIntegers, LengthModifiersAgreeWithTheCLibrary) {
  // The value is first converted to the modifier's type: %hhd of 200 is -56 (200 - 256), %hhu of
  // 300 is 44, %hx of 0x12345 is 2345 and %hd of 70000 is 4464. In the last row LLONG_MIN already
  // fills 20 characters, so %020lld adds no zeros, while %.25llu pads 12345 with 20 zeros.
  expect_rows({
      LIKE_LIBC("%hhd %hhd %hhu %hhx", 200, -1, 300, 0x1FF),
      LIKE_LIBC("%hd %hd %hu %hx", 70000, -32768, 70000, 0x12345),
      LIKE_LIBC("%ld %ld %lu %lx", LONG_MIN, LONG_MAX, ULONG_MAX, ULONG_MAX),
      LIKE_LIBC("%lld %lld %llu", LLONG_MIN, LLONG_MAX, ULLONG_MAX),
      LIKE_LIBC("%llx %llX %llo", ULLONG_MAX, 0x123456789ABCDEFull, ULLONG_MAX),
      // Around the 32-bit boundary of the decimal conversion.
      LIKE_LIBC("%llu %llu %llu", 4294967295ull, 4294967296ull, 1000000000000000000ull),
      LIKE_LIBC("%lld %lld", -4294967296ll, -1000000000000000001ll),
      LIKE_LIBC("%jd %ju %jx", INTMAX_MIN, UINTMAX_MAX, UINTMAX_MAX),
      LIKE_LIBC("%zu %zx %zd", SIZE_MAX, SIZE_MAX, static_cast<ptrdiff_t>(-5)),
      LIKE_LIBC("%td %tu", static_cast<ptrdiff_t>(PTRDIFF_MIN), static_cast<size_t>(PTRDIFF_MAX)),
      LIKE_LIBC("[%020lld] [%-+22lld] [%.25llu]", LLONG_MIN, LLONG_MAX, 12345ull),
  });
}

TEST(PrintIntegers, BinaryConversion) {
  // The C library is not the reference here, so each row states the expected text. With #, the 0b
  // prefix counts toward the width (%#07b of 5 is 0b00101) and is left off for zero, and %.0b of
  // zero prints nothing even with #. 1 << 32 needs 33 digits.
  expect_rows({
      EXPECT_TEXT("0 1 101 11111111", "%b %b %b %b", 0u, 1u, 5u, 255u),
      EXPECT_TEXT("0b101 0 0b1", "%#b %#b %#b", 5u, 0u, 1u),
      EXPECT_TEXT("[00000101] [101     ] [   101] [0b00101]", "[%08b] [%-8b] [%6b] [%#07b]", 5u, 5u, 5u, 5u),
      EXPECT_TEXT("[00101] [     00101] [] []", "[%.5b] [%10.5b] [%.0b] [%#.0b]", 5u, 5u, 0u, 0u),
      EXPECT_TEXT("11111111 1111111111111111", "%hhb %hb", 0x1FFu, 0x1FFFFu),
      EXPECT_TEXT(std::string(64, '1'), "%llb", ULLONG_MAX),
      EXPECT_TEXT("1" + std::string(32, '0'), "%llb", 1ull << 32),
  });
}

TEST(PrintIntegers, CharactersAndTextAgreeWithTheCLibrary) {
  const char* empty = "";
  // Width pads text and characters but never cuts them ([%2s] of longer), precision caps the bytes
  // taken ([%.3s] gives abc, [%.0s] nothing), and %% prints one percent sign.
  expect_rows({
      LIKE_LIBC("%c%c%c", 'a', 'b', 'c'),
      LIKE_LIBC("[%3c] [%-3c]", 'x', 'y'),
      LIKE_LIBC("%s|%s", "hello", empty),
      LIKE_LIBC("[%8s] [%-8s] [%2s]", "hi", "hi", "longer"),
      LIKE_LIBC("[%.3s] [%8.3s] [%-8.3s] [%.0s] [%.10s]", "abcdef", "abcdef", "abcdef", "abcdef", "abc"),
      LIKE_LIBC("%%|%d%%|%%%%", 5),
  });
}

TEST(PrintIntegers, TextPrecisionStopsReadingAtThePrecision) {
  // No terminator follows the three bytes, so the result is right only if the engine reads no byte
  // past the precision.
  const char unterminated[3] = {'a', 'b', 'c'};
  EXPECT_EQ(engine_format("%.3s", unterminated), "abc");
}

TEST(PrintIntegers, NullTextPrintsAMarker) {
  // volatile keeps the compiler from treating the argument as a known null constant.
  const char* volatile null_text = nullptr;
  EXPECT_EQ(engine_format("[%s]", null_text), "[(null)]");
}

TEST(PrintIntegers, PointerIsUpperCaseHexAtLeastEightDigits) {
  // Unlike the C library's %p: no 0x prefix, upper-case digits, and zeros up to eight digits;
  // width and - still pad with spaces around that.
  expect_rows({
      EXPECT_TEXT("00000000", "%p", static_cast<void*>(nullptr)),
      EXPECT_TEXT("0000ABCD", "%p", reinterpret_cast<void*>(uintptr_t{0xABCD})),
      EXPECT_TEXT("DEADBEEF", "%p", reinterpret_cast<void*>(uintptr_t{0xDEADBEEF})),
      EXPECT_TEXT("[  0000ABCD] [0000ABCD  ]", "[%10p] [%-10p]", reinterpret_cast<void*>(uintptr_t{0xABCD}),
                  reinterpret_cast<void*>(uintptr_t{0xABCD})),
  });
  if (sizeof(void*) > 4) {  // a 64-bit host build: every significant digit
    // 0x12 shifted up 32 bits plus 0x3456789A needs ten digits, so more than the eight-digit
    // minimum is printed and no digit is dropped.
    uintptr_t wide = static_cast<uintptr_t>(0x12ull << 32) | 0x3456789Au;
    EXPECT_EQ(engine_format("%p", reinterpret_cast<void*>(wide)), "123456789A");
  }
}

// Worked: %040d of 5 asks for 40 characters, but only 32 come from the work buffer (31 zeros and
// the 5), so the other 8 are spaces in front. %50.40d gives 18 spaces, %-40.33u puts the 8 spaces
// after, and %#040x spends 2 of the 32 on 0x.
TEST(PrintIntegers, FieldsBeyondTheWorkBufferArePaddedWithSpaces) {
  // Sign, prefix, zero padding and digits take at most 32 characters.
  expect_rows({
      EXPECT_TEXT(std::string(8, ' ') + std::string(31, '0') + "5", "%040d", 5),
      EXPECT_TEXT(std::string(8, ' ') + "-" + std::string(30, '0') + "5", "%040d", -5),
      EXPECT_TEXT(std::string(31, '0') + "5", "%.40d", 5),
      EXPECT_TEXT(std::string(18, ' ') + std::string(31, '0') + "5", "%50.40d", 5),
      EXPECT_TEXT(std::string(31, '0') + "5" + std::string(8, ' '), "%-40.33u", 5u),
      EXPECT_TEXT(std::string(8, ' ') + "0x" + std::string(29, '0') + "f", "%#040x", 15u),
  });
}

TEST(PrintIntegers, UnknownConversionIsWrittenAsItIs) {
  // Formats the compiler would reject, so they are not literals.
  const char* unknown = "[%k] [%5y] [%-q]";
  const char* trailing_percent = "100%";
  const char* modifier_at_end = "x%ll";
  // Flags and width of an unknown conversion are dropped and only its letter is written, so [%5y]
  // becomes [y]. A lone percent at the end writes nothing, and so does a modifier with no
  // conversion after it.
  EXPECT_EQ(engine_format(unknown, 0), "[k] [y] [q]");
  EXPECT_EQ(engine_format(trailing_percent, 0), "100");
  EXPECT_EQ(engine_format(modifier_at_end, 0), "x");
}

}  // namespace
