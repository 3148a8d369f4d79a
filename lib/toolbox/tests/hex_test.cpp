// Hexadecimal parsing: single digits, pairs, and strings of pairs.
#include "toolbox/hex.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "quor/core/string.h"
#include "runtime_fixture.h"

namespace {

using runtime_test::failed_check;
using runtime_test::RuntimeTest;

TEST(HexNibble, AcceptsExactlyTheHexDigitsOfEveryCharacter) {
  // Covers every char value, including the negative ones where char is signed. The cast to
  // unsigned char keeps std::isxdigit within its defined range.
  for (int code = -128; code < 128; code++) {
    const char c = char(code);
    // 0xAA is a sentinel: when a character is rejected, the nibble must keep it.
    uint8_t nibble = 0xAA;
    const bool is_digit = std::isxdigit(static_cast<unsigned char>(c)) != 0;
    ASSERT_EQ(hex_char_to_hex_nibble(c, &nibble), is_digit) << "code " << code;
    if (is_digit) {
      const char text[2] = {c, '\0'};
      // std::strtol on a one-character string gives the reference value, so upper- and lower-case
      // a-f are both checked.
      EXPECT_EQ(nibble, std::strtol(text, nullptr, 16)) << c;
    } else {
      EXPECT_EQ(nibble, 0xAA) << "untouched for code " << code;
    }
  }
}

struct PairCase {
  char hi, lo;
  bool ok;
  uint8_t value;
};

TEST(HexPair, HighNibbleFirstAndBothMustBeValid) {
  const PairCase cases[] = {
      {'0', '0', true, 0x00}, {'f', 'F', true, 0xFF}, {'A', '5', true, 0xA5}, {'5', 'a', true, 0x5A},
      {'g', '0', false, 0},   {'0', 'g', false, 0},   {' ', '1', false, 0},   {'1', '\0', false, 0},
  };
  // A bad high or low character, a space or a terminating NUL each fail the whole pair.
  for (const PairCase& c : cases) {
    uint8_t out = 0x77;
    EXPECT_EQ(hex_char_to_uint8(c.hi, c.lo, &out), c.ok) << c.hi << c.lo;
    // out keeps its sentinel 0x77 unless the pair is valid.
    EXPECT_EQ(out, c.ok ? c.value : 0x77) << c.hi << c.lo;
  }
}

struct StringCase {
  const char* name;
  const char* text;
  size_t bytes_count;
  bool ok;
  std::vector<uint8_t> bytes;  // what is written, in order
};

void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

// RuntimeTest supplies run_in_thread, which wraps the code that allocates and frees QuorString
// values.
class HexString : public RuntimeTest, public ::testing::WithParamInterface<StringCase> {};

TEST_P(HexString, ConvertsPairsUntilTheBufferIsFullOrAPairIsBad) {
  const StringCase& c = GetParam();
  run_in_thread([&] {
    QuorString* text = quor_string_alloc_set_str(c.text);
    uint8_t buffer[8];
    // 0xEE marks bytes the conversion must leave alone. The loop below checks all 8 bytes,
    // including those past bytes_count.
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    // 99 is a sentinel. written is compared in every case, failures included, so it must always be
    // stored: 0 when no pair converted.
    size_t written = 99;
    EXPECT_EQ(hex_string_to_bytes(text, buffer, c.bytes_count, &written), c.ok);
    ASSERT_EQ(written, c.bytes.size());
    for (size_t i = 0; i < sizeof buffer; i++) {
      EXPECT_EQ(buffer[i], i < c.bytes.size() ? c.bytes[i] : 0xEE) << "byte " << i;
    }
    // Without a count to report, the result is the same.
    EXPECT_EQ(hex_string_to_bytes(text, buffer, c.bytes_count, nullptr), c.ok);
    quor_string_free(text);
  });
}

// Per these cases, a trailing odd character is ignored and conversion stops once bytes_count bytes
// are written. A bad pair fails but keeps the pairs before it, and a bad pair beyond the count is
// never read. Text with no whole pair, or a zero count, fails.
INSTANTIATE_TEST_SUITE_P(
    Toolbox, HexString,
    ::testing::Values(StringCase{"odd_tail_ignored", "0aFF1", 8, true, {0x0A, 0xFF}},
                      StringCase{"full_buffer_stops", "0102030405", 3, true, {0x01, 0x02, 0x03}},
                      StringCase{"exact_fit", "DEADBEEF", 4, true, {0xDE, 0xAD, 0xBE, 0xEF}},
                      StringCase{"bad_pair_first", "g0", 8, false, {}},
                      StringCase{"bad_pair_later_keeps_earlier", "00zz11", 8, false, {0x00}},
                      StringCase{"bad_pair_beyond_count_unseen", "12zz", 1, true, {0x12}},
                      StringCase{"empty", "", 8, false, {}},
                      StringCase{"single_char", "a", 8, false, {}},
                      StringCase{"no_room", "12", 0, false, {}}));

// The source path that failed_check expects to see in the check-failure message.
constexpr const char* kHex = "lib/toolbox/hex.cpp";
using HexDeathTest = RuntimeTest;

// EXPECT_EXIT runs each statement in a child process. Each missing argument must halt with
// PORT_HALT_EXIT_STATUS and a message naming the failed condition.
TEST_F(HexDeathTest, MissingArgumentsAreCheckFailures) {
  EXPECT_EXIT(run_in_thread([] { hex_char_to_hex_nibble('1', nullptr); }),
              ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS), failed_check("out != nullptr", kHex));
  EXPECT_EXIT(run_in_thread([] { hex_char_to_uint8('1', '2', nullptr); }),
              ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS), failed_check("out != nullptr", kHex));
  EXPECT_EXIT(run_in_thread([] {
                uint8_t byte;
                hex_string_to_bytes(nullptr, &byte, 1, nullptr);
              }),
              ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS), failed_check("string != nullptr", kHex));
  // A valid string with a null buffer isolates the bytes check from the string check.
  EXPECT_EXIT(run_in_thread([] { hex_string_to_bytes(quor_string_alloc_set_str("12"), nullptr, 1, nullptr); }),
              ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS), failed_check("bytes != nullptr", kHex));
}

}  // namespace
