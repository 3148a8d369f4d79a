// The command line's argument helpers over arbitrary text: what the host
// types after a command name reaches them unchecked.
//
// Input: one byte choosing the hex byte count (its value modulo 9), then the
// argument text (up to the first zero byte, as a command receives it).
//
// Checked against a model written from the rules, for each helper on a
// fresh copy of the text:
// - the first word ends at the first space;
// - an integer is accepted exactly when the word holds one (blanks, a sign,
//   a 0x / 0b / 0 prefix, digits of the base, within int32), with its value;
// - a string is accepted exactly when the word is not empty;
// - accepted integers and strings remove the word and trim " \n\r\t" from
//   both ends of the rest; anything refused leaves the text as it was;
// - hex bytes are accepted exactly when the word is two hex digits per byte,
//   with those bytes; nothing is written past the count and the text stays;
// - reading words until one is refused ends, each word without a space.
#include <string.h>

#include <string>

#include "args_split.h"
#include "cli/args.h"
#include "firmware_harness.h"
#include "quor/core/string.h"

namespace {

constexpr size_t kMaxHexBytes = 8;

using fuzz_args::split;
using fuzz_args::Split;

int digit_of(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// The integer a word holds, by the rules, or false.
bool model_int(const std::string& word, int64_t* value) {
  size_t i = 0;
  while (i < word.size() && (word[i] == ' ' || (word[i] >= '\t' && word[i] <= '\r'))) i++;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  int base = 10;
  bool lone_zero_counts = false;
  auto at = [&](size_t k) { return k < word.size() ? word[k] : '\0'; };
  if (at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
    base = 16;
    i += 2;
  } else if (at(i) == '0' && (at(i + 1) == 'b' || at(i + 1) == 'B')) {
    base = 2;
    i += 2;
  } else if (at(i) == '0') {
    base = 8;
    lone_zero_counts = true;
    i++;
  }
  int64_t magnitude = 0;
  bool any = false;
  for (; i < word.size() && digit_of(word[i]) < base; i++) {
    magnitude = magnitude * base + digit_of(word[i]);
    if (magnitude > 2147483648LL) return false;
    any = true;
  }
  if (!any && !lone_zero_counts) return false;
  *value = negative ? -magnitude : magnitude;
  return *value >= INT32_MIN && *value <= INT32_MAX;
}

QuorString* args_of(const std::string& text) { return quor_string_alloc_set_str(text.c_str()); }

void check_int(const std::string& text) {
  const Split s = split(text);
  int64_t expected = 0;
  const bool acceptable = !s.word.empty() && model_int(s.word, &expected);
  QuorString* args = args_of(text);
  int value = 0x5A5A;
  const bool accepted = args_read_int_and_trim(args, &value);
  FUZZ_CHECK(accepted == acceptable);
  FUZZ_CHECK(accepted ? value == expected : value == 0x5A5A);
  FUZZ_CHECK(quor_string_cmp_str(args, accepted ? s.rest_trimmed.c_str() : text.c_str()) == 0);
  quor_string_free(args);
}

void check_string(const std::string& text) {
  const Split s = split(text);
  QuorString* args = args_of(text);
  QuorString* word = quor_string_alloc_set_str("untouched");
  const bool accepted = args_read_string_and_trim(args, word);
  FUZZ_CHECK(accepted == !s.word.empty());
  FUZZ_CHECK(quor_string_cmp_str(word, accepted ? s.word.c_str() : "untouched") == 0);
  FUZZ_CHECK(quor_string_cmp_str(args, accepted ? s.rest_trimmed.c_str() : text.c_str()) == 0);
  quor_string_free(word);
  quor_string_free(args);
}

void check_hex(const std::string& text, size_t count) {
  const Split s = split(text);
  bool acceptable = s.word.size() == 2 * count;
  for (char c : s.word) acceptable = acceptable && digit_of(c) < 16;
  uint8_t bytes[kMaxHexBytes + 1];
  memset(bytes, 0xA5, sizeof bytes);
  QuorString* args = args_of(text);
  const bool accepted = args_read_hex_bytes(args, bytes, count);
  FUZZ_CHECK(accepted == acceptable);
  FUZZ_CHECK(bytes[count] == 0xA5);
  for (size_t i = 0; accepted && i < count; i++) {
    FUZZ_CHECK(bytes[i] == digit_of(s.word[2 * i]) * 16 + digit_of(s.word[2 * i + 1]));
  }
  FUZZ_CHECK(quor_string_cmp_str(args, text.c_str()) == 0);
  quor_string_free(args);
}

void check_word_after_word(const std::string& text) {
  QuorString* args = args_of(text);
  QuorString* word = quor_string_alloc();
  size_t words = 0;
  while (args_read_string_and_trim(args, word)) {
    FUZZ_CHECK(quor_string_search_char(word, ' ', 0) == QUOR_STRING_NOT_FOUND);
    FUZZ_CHECK(++words <= text.size());
  }
  FUZZ_CHECK(args_get_first_word_length(args) == 0);
  quor_string_free(word);
  quor_string_free(args);
}

void setup() {}

void run(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const size_t count = data[0] % (kMaxHexBytes + 1);
  const char* chars = reinterpret_cast<const char*>(data + 1);
  const std::string text(chars, strnlen(chars, size - 1));
  QuorString* args = args_of(text);
  FUZZ_CHECK(args_get_first_word_length(args) == split(text).word.size());
  quor_string_free(args);
  check_int(text);
  check_string(text);
  check_hex(text, count);
  check_word_after_word(text);
}

}  // namespace

int main(int argc, char** argv) { fuzz_firmware::run_fuzzer(argc, argv, {setup, run}); }
