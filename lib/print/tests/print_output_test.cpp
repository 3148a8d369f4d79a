// Where the engine's text goes: a bounded buffer (snprintf semantics), an
// output routine, or one character at a time.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <string.h>

#include <string>
#include <vector>

#include "print/print.h"

namespace {

// The buffer is filled with this byte first, so any byte written past the stored terminator shows
// up.
constexpr char kCanary = '#';

struct Truncation {
  size_t size;
  const char* expected_stored;
  int expected_return;
};

TEST(PrintOutput, SnprintfStoresWhatFitsAndReturnsTheFullLength) {
  // Worked: 12345 needs 5 bytes plus a terminator. Size 4 holds only 123 and the terminator, and
  // size 1 only the terminator, yet the return is the full length 5 in every case.
  const Truncation cases[] = {
      {4, "123", 5},                                      // "%d" of 12345 into 4 bytes
      {1, "", 5},       {5, "1234", 5}, {6, "12345", 5},  // exactly enough
      {32, "12345", 5},
  };
  for (const Truncation& c : cases) {
    char buffer[40];
    memset(buffer, kCanary, sizeof buffer);
    int length = print_snprintf(buffer, c.size, "%d", 12345);
    EXPECT_EQ(length, c.expected_return) << "size " << c.size;
    EXPECT_STREQ(buffer, c.expected_stored) << "size " << c.size;
    // Bytes after the terminator must be untouched; ASSERT stops at the first changed byte rather
    // than reporting every one.
    size_t stored = strlen(c.expected_stored) + 1;
    for (size_t i = stored; i < sizeof buffer; i++) ASSERT_EQ(buffer[i], kCanary) << "size " << c.size << " byte " << i;
  }
}

TEST(PrintOutput, TruncationCutsThroughPaddingAndLaterConversions) {
  char buffer[8];
  // [%10d] of 5 is 12 characters; 8 bytes keep the first 7, cutting the padding after the bracket
  // and six spaces.
  EXPECT_EQ(print_snprintf(buffer, sizeof buffer, "[%10d]", 5), 12);
  EXPECT_STREQ(buffer, "[      ");
  // abcde-fghij is 11 characters; the cut falls inside the second %s, keeping abcde-f.
  EXPECT_EQ(print_snprintf(buffer, sizeof buffer, "%s-%s", "abcde", "fghij"), 11);
  EXPECT_STREQ(buffer, "abcde-f");
}

TEST(PrintOutput, ZeroSizeOrNullBufferStoresNothing) {
  char buffer[4] = {kCanary, kCanary, kCanary, kCanary};
  // Size 0 stores nothing, not even a terminator, and a null buffer stores nothing even with size
  // 100; the return is still the full length, 4 for text and 4 for -123.
  EXPECT_EQ(print_snprintf(buffer, 0, "%s", "text"), 4);
  EXPECT_EQ(buffer[0], kCanary);
  EXPECT_EQ(print_snprintf(nullptr, 0, "%s", "text"), 4);
  EXPECT_EQ(print_snprintf(nullptr, 100, "%d", -123), 4);
}

// Output routine: appends each chunk it is handed to the vector passed as context.
void collect(const char* data, size_t size, void* context) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(data, size);
}

int format_into(std::vector<std::string>* pieces, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = print_format(collect, pieces, format, args);
  va_end(args);
  return length;
}

TEST(PrintOutput, OutputRoutineReceivesTheTextInOrder) {
  std::vector<std::string> pieces;
  int length = format_into(&pieces, "id=%05d name=%-6s|%c", 42, "ab", '!');
  std::string joined;
  for (const std::string& piece : pieces) {
    // Each call hands over at least one byte.
    EXPECT_FALSE(piece.empty());
    joined += piece;
  }
  EXPECT_EQ(joined, "id=00042 name=ab    |!");
  // The return counts every byte delivered, 22 here, with ab padded by four spaces to width 6.
  EXPECT_EQ(length, static_cast<int>(joined.size()));
}

// QuorString formats one va_list twice (measure, then store): the engine
// must leave the caller's list where it was.
std::string format_twice(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char first[32];
  char second[32];
  // Both calls get the same list; the same text from each shows the first call left it at the
  // first argument.
  print_vsnprintf(first, sizeof first, format, args);
  print_vsnprintf(second, sizeof second, format, args);
  va_end(args);
  return std::string(first) + "|" + second;
}

TEST(PrintOutput, ArgumentListIsNotConsumed) { EXPECT_EQ(format_twice("%s %d %.1f", "x", 7, 2.5), "x 7 2.5|x 7 2.5"); }

// The character routine takes no context, so characters collect in this global, cleared at the
// start of the test.
std::string g_characters;
void put_character(char c) { g_characters.push_back(c); }

int put_each(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = print_vputchar(put_character, format, args);
  va_end(args);
  return length;
}

TEST(PrintOutput, CharacterOutputGetsEveryCharacter) {
  g_characters.clear();
  int length = put_each("%3d|%s\n", 7, "ok");
  EXPECT_EQ(g_characters, "  7|ok\n");
  // The return counts characters passed to the routine: two spaces, 7, the bar, ok and the newline
  // make 7.
  EXPECT_EQ(length, 7);
}

}  // namespace
