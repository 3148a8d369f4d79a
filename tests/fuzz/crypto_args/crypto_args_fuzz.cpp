// The `crypto` command's number words over arbitrary text: partitions, key
// types, ids and sizes reach them as the host typed them.
//
// Input: one byte choosing the base (bit 0: 16, else 10) and the limit (bits
// 1..2: 1, 15, 996 or 0xFFFFFFFF), then the argument text (up to the first
// zero byte, as a command receives it).
//
// Checked against a model written from the rules:
// - a number is accepted exactly when the first word (up to the first space)
//   is one or more digits of the base, after an optional 0x / 0X for base 16
//   with at least one digit after it, and its value is within the limit;
// - an accepted number removes the word and trims " \n\r\t" from both ends
//   of the rest; a refused one leaves the text and the value as they were;
// - a partition is accepted exactly as a decimal number up to 1.
#include <string.h>

#include <string>

#include "crypto_command_internal.h"
#include "args_split.h"
#include "firmware_harness.h"
#include "quor/core/string.h"

namespace {

constexpr uint32_t kLimits[] = {1, 15, 996, 0xFFFFFFFFu};

using fuzz_args::split;
using fuzz_args::Split;

int digit_of(char c, int base) {
  int d = 99;
  if (c >= '0' && c <= '9') d = c - '0';
  if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  return d < base ? d : -1;
}

// The number a word holds by the rules, or false.
bool model_number(const std::string& word, int base, uint32_t limit, uint32_t* value) {
  size_t i = 0;
  if (base == 16 && word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) i = 2;
  if (i == word.size()) return false;
  uint64_t n = 0;
  for (; i < word.size(); i++) {
    const int d = digit_of(word[i], base);
    if (d < 0) return false;
    n = n * base + d;
    if (n > limit) return false;
  }
  *value = static_cast<uint32_t>(n);
  return true;
}

void check_number(const std::string& text, int base, uint32_t limit) {
  const Split s = split(text);
  uint32_t expected = 0;
  const bool acceptable = model_number(s.word, base, limit, &expected);
  QuorString* args = quor_string_alloc_set_str(text.c_str());
  uint32_t value = 0x5A5A5A5A;
  const bool accepted = crypto_args_read_number(args, static_cast<uint8_t>(base), limit, &value);
  FUZZ_CHECK(accepted == acceptable);
  FUZZ_CHECK(accepted ? value == expected : value == 0x5A5A5A5A);
  FUZZ_CHECK(quor_string_cmp_str(args, accepted ? s.rest_trimmed.c_str() : text.c_str()) == 0);
  quor_string_free(args);
}

void check_partition(const std::string& text) {
  uint32_t expected = 0;
  const bool acceptable = model_number(split(text).word, 10, 1, &expected);
  QuorString* args = quor_string_alloc_set_str(text.c_str());
  QuorHalCryptoPartition partition = QuorHalCryptoPartitionMax;
  FUZZ_CHECK(crypto_args_read_partition(args, &partition) == acceptable);
  FUZZ_CHECK(acceptable ? partition == expected : partition == QuorHalCryptoPartitionMax);
  quor_string_free(args);
}

void setup() {}

void run(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const int base = (data[0] & 1) ? 16 : 10;
  const uint32_t limit = kLimits[(data[0] >> 1) & 3];
  const char* chars = reinterpret_cast<const char*>(data + 1);
  const std::string text(chars, strnlen(chars, size - 1));
  check_number(text, base, limit);
  check_partition(text);
}

}  // namespace

int main(int argc, char** argv) { fuzz_firmware::run_fuzzer(argc, argv, {setup, run}); }
