/*
 * Parses text into 32-bit unsigned, 32-bit signed or 16-bit unsigned integers through one shared
 * routine. Each public entry point calls convert with the bounds of its type. convert calls parse,
 * which skips blanks and then reads a sign, a prefix and digits, checking for overflow at each
 * digit. Only on success does convert fold the sign into the value and write the optional outputs.
 */
#include "toolbox/strint.h"

#include "quor/core/check.h"

namespace {

// A successful parse: the magnitude before the sign is applied, whether a minus was read, and the
// position just after the last digit.
struct ParsedNumber {
  uint32_t magnitude;
  bool negative;
  const char* end;
};

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr uint32_t kNotADigit = UINT32_MAX;

// The value of a digit in any base up to 36.
uint32_t digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 10);
  return kNotADigit;
}

bool is_letter(char c, char lower) { return c == lower || c == lower - ('a' - 'A'); }

// The common core: `positive_limit` bounds positive values and
// `negative_limit` the magnitude of negative ones (0: no negatives).
StrintParseError parse(const char* str, uint8_t base, uint32_t positive_limit, uint32_t negative_limit,
                       ParsedNumber* result) {
  quor_check(str != nullptr);
  const char* p = str;
  while (is_blank(*p)) p++;

  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    p++;
    // A second sign, as in "+-1", is a sign error rather than an absent number.
    if (*p == '+' || *p == '-') return StrintParseSignError;
    // Unsigned targets pass negative_limit 0, so even "-0" is rejected.
    if (negative && negative_limit == 0) return StrintParseSignError;
  }

  uint32_t inferred_base = 10;
  bool zero_consumed = false;
  if (p[0] == '0' && is_letter(p[1], 'x')) {
    inferred_base = 16;
    p += 2;
  } else if (p[0] == '0' && is_letter(p[1], 'b')) {
    inferred_base = 2;
    p += 2;
  } else if (p[0] == '0') {
    inferred_base = 8;
    zero_consumed = true;
    p++;
  }
  // A non-zero base overrides the prefix, which has already been skipped, so "0x10" in base 10
  // gives 10.
  const uint32_t radix = base != 0 ? base : inferred_base;

  const uint32_t limit = negative ? negative_limit : positive_limit;
  uint32_t value = 0;
  bool any_digit = false;
  for (;; p++) {
    const uint32_t digit = digit_value(*p);
    if (digit >= radix) break;
    // Checks value * radix + digit <= limit without overflowing. For "4294967296" at value
    // 429496729 and digit 6, the bound (4294967295 - 6) / 10 = 429496728 is exceeded.
    if (value > (limit - digit) / radix) return StrintParseOverflowError;
    value = value * radix + digit;
    any_digit = true;
  }
  // A lone "0" is read as the octal prefix with no digits after it.
  if (!any_digit && !zero_consumed) return StrintParseAbsentError;

  *result = {value, negative, p};
  return StrintParseNoError;
}

template <typename T>
StrintParseError convert(const char* str, const char** end, T* out, uint8_t base, uint32_t positive_limit,
                         uint32_t negative_limit) {
  ParsedNumber number{};
  StrintParseError error = parse(str, base, positive_limit, negative_limit, &number);
  if (error != StrintParseNoError) return error;
  // Unsigned negation, so the most negative magnitude converts without overflow.
  const uint32_t bits = number.negative ? 0u - number.magnitude : number.magnitude;
  if (out != nullptr) *out = static_cast<T>(bits);
  if (end != nullptr) *end = number.end;
  return StrintParseNoError;
}

}  // namespace

StrintParseError strint_to_uint32(const char* str, const char** end, uint32_t* out, uint8_t base) {
  return convert(str, end, out, base, UINT32_MAX, 0);
}

StrintParseError strint_to_int32(const char* str, const char** end, int32_t* out, uint8_t base) {
  // The negative bound is one more than INT32_MAX, so "-2147483648" is accepted while "2147483648"
  // overflows.
  return convert(str, end, out, base, INT32_MAX, static_cast<uint32_t>(INT32_MAX) + 1);
}

StrintParseError strint_to_uint16(const char* str, const char** end, uint16_t* out, uint8_t base) {
  return convert(str, end, out, base, UINT16_MAX, 0);
}
