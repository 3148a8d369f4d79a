// The argument helpers, case by case: what each accepts, what it refuses,
// and what it leaves of the text.
#include "cli/args.h"

#include <string>
#include <vector>

#include "quor/core/string.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

class Args : public RuntimeTest {};

// Runs `read` on `text` as firmware code; returns what remains of the text.
template <typename Read>
std::string remaining_after(const std::string& text, Read read) {
  QuorString* args = quor_string_alloc_set_str(text.c_str());
  read(args);
  std::string remaining = quor_string_get_cstr(args);
  quor_string_free(args);
  return remaining;
}

TEST_F(Args, FirstWordEndsAtTheFirstSpace) {
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"abc def", 3}, {"abc", 3}, {"", 0}, {" abc", 0}, {"a\tb c", 3}, {"ab\r\n", 4},
  };
  run_in_thread([&] {
    for (const auto& [text, length] : cases) {
      QuorString* args = quor_string_alloc_set_str(text.c_str());
      EXPECT_EQ(args_get_first_word_length(args), length) << '"' << text << '"';
      quor_string_free(args);
    }
  });
}

struct IntCase {
  const char* text;
  bool accepted;
  int value;
  const char* remaining;  // the text itself when refused
};

TEST_F(Args, IntegersTakeTheirBaseFromThePrefixAndConsumeTheWholeWord) {
  const std::vector<IntCase> cases = {
      {"0x10 second", true, 16, "second"},
      {"12abc next", true, 12, "next"},  // digits stop at a non-digit; the word goes whole
      {"abc 5", false, 0, "abc 5"},      // no digit
      {"", false, 0, ""},
      {" 5", false, 0, " 5"},  // the first word is empty
      {"42", true, 42, ""},
      {"-7  x  ", true, -7, "x"},
      {"+5 y", true, 5, "y"},
      {"010 a", true, 8, "a"},  // octal
      {"0b101", true, 5, ""},
      {"0", true, 0, ""},
      {"0X1f", true, 31, ""},
      {"2147483647 z", true, 2147483647, "z"},
      {"-2147483648", true, -2147483647 - 1, ""},
      {"2147483648", false, 0, "2147483648"},  // beyond int32
      {"-2147483649", false, 0, "-2147483649"},
      {"--5", false, 0, "--5"},
      {"-", false, 0, "-"},
      {"0x", false, 0, "0x"},
      {"0xg1", false, 0, "0xg1"},
      {"5\t\r\n", true, 5, ""},           // the word runs to the end; nothing remains
      {"7 \t 8 \r\n", true, 7, "8"},      // what remains is trimmed at both ends
      {"9 \t\r\n", true, 9, ""},
  };
  run_in_thread([&] {
    for (const IntCase& c : cases) {
      int value = 12345;
      bool accepted = false;
      const std::string remaining =
          remaining_after(c.text, [&](QuorString* args) { accepted = args_read_int_and_trim(args, &value); });
      EXPECT_EQ(accepted, c.accepted) << '"' << c.text << '"';
      EXPECT_EQ(value, c.accepted ? c.value : 12345) << '"' << c.text << '"';
      EXPECT_EQ(remaining, c.remaining) << '"' << c.text << '"';
    }
  });
}

struct WordCase {
  const char* text;
  bool accepted;
  const char* word;
  const char* remaining;
};

TEST_F(Args, StringsAreTheFirstWordAndRefusedWhenEmpty) {
  const std::vector<WordCase> cases = {
      {"hello world", true, "hello", "world"},
      {"one", true, "one", ""},
      {"a  b  c ", true, "a", "b  c"},
      {"\tx y", true, "\tx", "y"},  // only a space ends a word
      {"", false, "untouched", ""},
      {" x", false, "untouched", " x"},
      {"a-very-long-word-beyond-the-inline-size tail\r\n", true, "a-very-long-word-beyond-the-inline-size", "tail"},
  };
  run_in_thread([&] {
    for (const WordCase& c : cases) {
      QuorString* word = quor_string_alloc_set_str("untouched");
      bool accepted = false;
      const std::string remaining =
          remaining_after(c.text, [&](QuorString* args) { accepted = args_read_string_and_trim(args, word); });
      EXPECT_EQ(accepted, c.accepted) << '"' << c.text << '"';
      EXPECT_STREQ(quor_string_get_cstr(word), c.word) << '"' << c.text << '"';
      EXPECT_EQ(remaining, c.remaining) << '"' << c.text << '"';
      quor_string_free(word);
    }
  });
}

struct HexCase {
  const char* text;
  size_t count;
  bool accepted;
  std::vector<uint8_t> bytes;  // when accepted
};

TEST_F(Args, HexBytesMustFillTheCountExactlyAndStayInTheText) {
  const std::vector<HexCase> cases = {
      {"beef", 2, true, {0xBE, 0xEF}},
      {"BEEF rest", 2, true, {0xBE, 0xEF}},
      {"0123456789abcdef", 8, true, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
      {"bee", 2, false, {}},    // three characters
      {"beef0", 2, false, {}},  // five
      {"be ef", 2, false, {}},  // the first word is two
      {"zz00", 2, false, {}},
      {"00zz", 2, false, {}},
      {"0x12", 2, false, {}},
      {"", 1, false, {}},
      {"", 0, true, {}},
      {" ab", 0, true, {}},  // the first word is empty
      {"ab", 0, false, {}},
  };
  run_in_thread([&] {
    for (const HexCase& c : cases) {
      std::vector<uint8_t> bytes(c.count + 1, 0x5A);  // one guard byte past the count
      bool accepted = false;
      const std::string remaining = remaining_after(
          c.text, [&](QuorString* args) { accepted = args_read_hex_bytes(args, bytes.data(), c.count); });
      EXPECT_EQ(accepted, c.accepted) << '"' << c.text << "\" count " << c.count;
      EXPECT_EQ(remaining, c.text) << "the word is never consumed";
      EXPECT_EQ(bytes.back(), 0x5A) << "nothing written past the count";
      if (c.accepted) {
        bytes.pop_back();
        EXPECT_EQ(bytes, c.bytes) << '"' << c.text << '"';
      }
    }
  });
}

}  // namespace
}  // namespace runtime_test
