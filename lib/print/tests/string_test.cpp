// QuorString.
#include "quor/core/string.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>

namespace {

// Owns one QuorString for a test.
class Text {
 public:
  // Defaults to an empty text, so Text s; starts as an empty string.
  explicit Text(const char* text = "") : string_(quor_string_alloc_set_str(text)) {}
  explicit Text(const std::string& text) : Text(text.c_str()) {}
  ~Text() {
    // Null after release(), when the string belongs to whoever took it.
    if (string_ != nullptr) quor_string_free(string_);
  }
  // Copying is deleted so no two Text objects free the same string.
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  QuorString* get() const { return string_; }
  // Hands the object over to a function that frees it.
  QuorString* release() {
    QuorString* s = string_;
    string_ = nullptr;
    return s;
  }
  // Builds the copy from the pointer and the size, so checks cover exactly size bytes.
  std::string str() const { return std::string(quor_string_get_cstr(string_), quor_string_size(string_)); }

 private:
  QuorString* string_;
};

// Long enough to pass the seven-byte boundary that 1234567 and 12345678 straddle in the set test.
const std::string kLong = "a text longer than the seven bytes kept inline";

// Maps any int to -1, 0 or 1; for -7 that is 0 - 1 = -1. Only the sign of a comparison is fixed.
int sign(int value) { return (value > 0) - (value < 0); }

TEST(QuorString, NewStringIsEmptyAndTerminated) {
  QuorString* s = quor_string_alloc();
  EXPECT_TRUE(quor_string_empty(s));
  EXPECT_EQ(quor_string_size(s), 0u);
  EXPECT_STREQ(quor_string_get_cstr(s), "");
  quor_string_free(s);
}

TEST(QuorString, SetHoldsTextsOfAnyLengthOneAfterAnother) {
  // Inline and heap storage in every order.
  const std::string texts[] = {"", "a", "1234567", "12345678", kLong, "b", kLong + kLong, ""};
  Text s;
  for (const std::string& text : texts) {
    quor_string_set_str(s.get(), text.c_str());
    EXPECT_EQ(s.str(), text);
    EXPECT_EQ(quor_string_size(s.get()), text.size());
    // The terminator must sit exactly at size, also after shrinking.
    EXPECT_EQ(quor_string_get_cstr(s.get())[text.size()], '\0');
    Text other(text);
    // Setting from another QuorString must give the same text as setting from a C string.
    quor_string_set(s.get(), other.get());
    EXPECT_EQ(s.str(), text);
  }
}

TEST(QuorString, CopiesAreIndependent) {
  for (const std::string& text : {std::string("short"), kLong}) {
    Text original(text);
    // One copy comes through the C string and one through quor_string_alloc_set; appending to the
    // original afterwards must change neither.
    Text copy(quor_string_get_cstr(original.get()));
    QuorString* duplicate = quor_string_alloc_set(original.get());
    quor_string_cat_str(original.get(), "+more");
    EXPECT_EQ(copy.str(), text);
    EXPECT_STREQ(quor_string_get_cstr(duplicate), text.c_str());
    // Not held by a Text, so freed by hand.
    quor_string_free(duplicate);
  }
}

TEST(QuorString, PushBackGrowsByteByByte) {
  Text s;
  std::string expected;
  for (int i = 0; i < 1000; i++) {
    // Cycles through the alphabet: i = 27 gives 'a' + 1 = 'b'. The 1000 pushes go far past any
    // short length.
    char c = static_cast<char>('a' + i % 26);
    quor_string_push_back(s.get(), c);
    expected.push_back(c);
  }
  EXPECT_EQ(s.str(), expected);
}

TEST(QuorString, CatAppends) {
  struct Case {
    std::string start, appended;
  };
  // Includes empty onto empty and a one-byte text growing past seven bytes in one append.
  const Case cases[] = {{"", ""}, {"ab", "cd"}, {"abc", "defgh"}, {kLong, "!"}, {"x", kLong}};
  for (const Case& c : cases) {
    Text s(c.start);
    Text other(c.appended);
    quor_string_cat(s.get(), other.get());
    EXPECT_EQ(s.str(), c.start + c.appended);
    quor_string_cat_str(s.get(), c.appended.c_str());
    EXPECT_EQ(s.str(), c.start + c.appended + c.appended);
  }
}

TEST(QuorString, CatOfItselfDoublesTheText) {
  for (const std::string& text : {std::string("abc"), std::string("abcd"), kLong}) {
    Text s(text);
    // Source and destination are the same object, so the bytes appended must be those from before
    // the append; abcd doubles to eight bytes, crossing seven.
    quor_string_cat(s.get(), s.get());
    EXPECT_EQ(s.str(), text + text);
    // The C string points into s's own storage while s grows, giving four copies.
    quor_string_cat_str(s.get(), quor_string_get_cstr(s.get()));
    EXPECT_EQ(s.str(), text + text + text + text);
  }
}

TEST(QuorString, SetNCopiesAPiece) {
  struct Case {
    std::string source;
    size_t offset, length;
    std::string expected;
  };
  // Worked: offset 6 with length 100 on 11 bytes takes only the 5 left. Offset 11 equals the size
  // and is allowed, giving empty, while a larger offset crashes, as the death test shows with 5 on
  // abcd.
  const Case cases[] = {
      {"hello world", 6, 5, "world"},   {"hello world", 0, 5, "hello"},
      {"hello world", 6, 100, "world"},  // fewer bytes than asked remain
      {"hello world", 11, 3, ""},       {kLong, 2, 20, kLong.substr(2, 20)},
  };
  for (const Case& c : cases) {
    Text source(c.source);
    Text s("previous contents");
    quor_string_set_n(s.get(), source.get(), c.offset, c.length);
    EXPECT_EQ(s.str(), c.expected);
    // A piece of the string itself.
    quor_string_set_n(source.get(), source.get(), c.offset, c.length);
    EXPECT_EQ(source.str(), c.expected);
  }
}

TEST(QuorString, ComparesBytewiseLikeStrcmp) {
  // Worked: the byte 0xff against a gives a positive sign because strcmp compares bytes as
  // unsigned char, and Z comes before a. The last pair differs only at its fifteenth byte, e
  // against n.
  const char* pairs[][2] = {
      {"", ""},      {"abc", "abc"}, {"abc", "abd"}, {"abd", "abc"}, {"ab", "abc"},
      {"abc", "ab"}, {"", "a"},      {"\xff", "a"},  {"Z", "a"},     {"a text beyond eight", "a text beyond nine"},
  };
  for (const auto& pair : pairs) {
    Text a(pair[0]);
    Text b(pair[1]);
    // Only signs are compared, since strcmp fixes the sign but not the magnitude.
    int expected = sign(strcmp(pair[0], pair[1]));
    EXPECT_EQ(sign(quor_string_cmp(a.get(), b.get())), expected) << pair[0] << " vs " << pair[1];
    EXPECT_EQ(sign(quor_string_cmp_str(a.get(), pair[1])), expected) << pair[0] << " vs " << pair[1];
    EXPECT_EQ(quor_string_equal(a.get(), b.get()), expected == 0);
    EXPECT_EQ(quor_string_equal_str(a.get(), pair[1]), expected == 0);
  }
}

TEST(QuorString, StartWith) {
  struct Case {
    const char* text;
    const char* prefix;
    bool expected;
  };
  // An empty prefix matches any text, even an empty one. A prefix longer than the text does not
  // match, nor does one found only inside it (el).
  const Case cases[] = {
      {"hello", "he", true},      {"hello", "hello", true}, {"hello", "", true}, {"", "", true},
      {"hello", "hellos", false}, {"hello", "el", false},   {"", "a", false},
  };
  for (const Case& c : cases) {
    Text text(c.text);
    Text prefix(c.prefix);
    EXPECT_EQ(quor_string_start_with(text.get(), prefix.get()), c.expected) << c.text << " / " << c.prefix;
    EXPECT_EQ(quor_string_start_with_str(text.get(), c.prefix), c.expected) << c.text << " / " << c.prefix;
  }
}

TEST(QuorString, SearchCharFindsTheFirstAtOrAfterStart) {
  struct Case {
    const char* text;
    char c;
    size_t start;
    size_t expected;
  };
  // start is inclusive: from 1 the comma at 1 is found, and from 2 the one at 3. A start equal to
  // the size (5 here) is allowed and finds nothing, while a larger start crashes.
  const Case cases[] = {
      {"a,b,c", ',', 0, 1},
      {"a,b,c", ',', 1, 1},
      {"a,b,c", ',', 2, 3},
      {"a,b,c", ',', 4, QUOR_STRING_NOT_FOUND},
      {"a,b,c", ';', 0, QUOR_STRING_NOT_FOUND},
      {"a,b,c", 'a', 5, QUOR_STRING_NOT_FOUND},
      {"", 'a', 0, QUOR_STRING_NOT_FOUND},
  };
  for (const Case& c : cases) {
    Text text(c.text);
    EXPECT_EQ(quor_string_search_char(text.get(), c.c, c.start), c.expected)
        << c.text << " '" << c.c << "' " << c.start;
  }
  // The not-found value is the largest size_t, so it can never be a real position.
  EXPECT_EQ(QUOR_STRING_NOT_FOUND, SIZE_MAX);
}

TEST(QuorString, SearchStrFindsTheFirstAtOrAfterStart) {
  struct Case {
    const char* text;
    const char* needle;
    size_t start;
    size_t expected;
  };
  // An empty needle is found at start itself (2 in one). aaab finds aab at 1 after the try at 0
  // fails on its third byte, so a failed partial match must not skip positions.
  const Case cases[] = {
      {"one two one", "one", 0, 0},
      {"one two one", "one", 1, 8},
      {"one two one", "two", 0, 4},
      {"one two one", "three", 0, QUOR_STRING_NOT_FOUND},
      {"one", "one two", 0, QUOR_STRING_NOT_FOUND},
      {"one", "", 2, 2},
      {"aaab", "aab", 0, 1},
      {"one", "e", 3, QUOR_STRING_NOT_FOUND},
  };
  for (const Case& c : cases) {
    Text text(c.text);
    EXPECT_EQ(quor_string_search_str(text.get(), c.needle, c.start), c.expected)
        << c.text << " / " << c.needle << " from " << c.start;
  }
}

TEST(QuorString, LeftRightMid) {
  struct Case {
    std::string text;
    // A std::function lets each case call a different one of the three operations.
    std::function<void(QuorString*)> change;
    std::string expected;
    const char* what;
  };
  // Worked on abcd: right(1) drops one leading byte, leaving bcd, and right(4) or more leaves
  // nothing. left keeps up to n bytes, and mid(1, 2) keeps two bytes from 1. Counts past the end
  // are clamped, and a start past the end gives empty.
  const Case cases[] = {
      {"abcd", [](QuorString* s) { quor_string_right(s, 10); }, "", "right past the end"},
      {"abcd", [](QuorString* s) { quor_string_right(s, 4); }, "", "right at the end"},
      {"abcd", [](QuorString* s) { quor_string_right(s, 1); }, "bcd", "right"},
      {"abcd", [](QuorString* s) { quor_string_left(s, 10); }, "abcd", "left past the end"},
      {"abcd", [](QuorString* s) { quor_string_left(s, 2); }, "ab", "left"},
      {"abcd", [](QuorString* s) { quor_string_left(s, 0); }, "", "left none"},
      {"abcd", [](QuorString* s) { quor_string_mid(s, 1, 2); }, "bc", "mid"},
      {"abcd", [](QuorString* s) { quor_string_mid(s, 3, 10); }, "d", "mid past the end"},
      {"abcd", [](QuorString* s) { quor_string_mid(s, 10, 1); }, "", "mid beyond"},
      {kLong, [](QuorString* s) { quor_string_mid(s, 2, 4); }, kLong.substr(2, 4), "mid of a long text"},
      {kLong, [](QuorString* s) { quor_string_right(s, 30); }, kLong.substr(30), "right of a long text"},
  };
  for (const Case& c : cases) {
    Text s(c.text);
    c.change(s.get());
    EXPECT_EQ(s.str(), c.expected) << c.what;
  }
}

TEST(QuorString, TrimRemovesTheSetAtBothEndsOnly) {
  struct Case {
    const char* text;
    const char* chars;
    const char* expected;
  };
  // Only bytes of the set at the two ends go: the inner space, newline, space in a b then c stay.
  // An empty set leaves the text as it is.
  const Case cases[] = {
      {" \n a b \n c \n ", " \n", "a b \n c"},
      {"xxabcxx", "x", "abc"},
      {"abc", " ", "abc"},
      {"   ", " ", ""},
      {"", " ", ""},
      {"\n\nline\n", " \n", "line"},
      {"  keep  ", "", "  keep  "},
  };
  for (const Case& c : cases) {
    Text s(c.text);
    quor_string_trim(s.get(), c.chars);
    EXPECT_EQ(s.str(), c.expected) << "trimming [" << c.text << "]";
  }
}

TEST(QuorString, ReplaceAt) {
  struct Case {
    std::string text;
    size_t position, length;
    std::string replacement, expected;
  };
  // Worked: length 10 at position 1 of abc is clamped to the 2 bytes left, so abc becomes aZ.
  // Position 3 equals the size and appends. Replacing all but the last byte of kLong with x leaves
  // x and its final e.
  const Case cases[] = {
      {"hello world", 6, 5, "there", "hello there"},
      {"abc", 0, 0, "xy", "xyabc"},
      {"abc", 3, 0, "d", "abcd"},
      {"abc", 1, 1, "", "ac"},
      {"abc", 1, 10, "Z", "aZ"},  // fewer bytes than asked remain
      {"abc", 1, 1, kLong, "a" + kLong + "c"},
      {kLong, 0, kLong.size() - 1, "x", "xe"},
  };
  for (const Case& c : cases) {
    Text s(c.text);
    quor_string_replace_at(s.get(), c.position, c.length, c.replacement.c_str());
    EXPECT_EQ(s.str(), c.expected) << c.text << " at " << c.position;
  }
}

TEST(QuorString, GetChar) {
  Text s("xyz");
  EXPECT_EQ(quor_string_get_char(s.get(), 0), 'x');
  EXPECT_EQ(quor_string_get_char(s.get(), 2), 'z');
}

TEST(QuorString, PrintfOfALongResultIntoAnEmptyStringStoresAll) {
  Text s;
  std::string hundred(100, 'x');
  // The return is the length of the formatted text, 100, and all of it is stored.
  EXPECT_EQ(quor_string_printf(s.get(), "%s", hundred.c_str()), 100);
  EXPECT_EQ(s.str(), hundred);
}

TEST(QuorString, PrintfReplacesTheContents) {
  Text s(kLong);
  // Printing into a string that holds kLong replaces the whole text; the return 5 is the length of
  // 42-ok.
  EXPECT_EQ(quor_string_printf(s.get(), "%d-%s", 42, "ok"), 5);
  EXPECT_EQ(s.str(), "42-ok");
  EXPECT_EQ(quor_string_printf(s.get(), "%s", ""), 0);
  EXPECT_TRUE(quor_string_empty(s.get()));
}

TEST(QuorString, PrintfUsesTheEngine) {
  // %p is the firmware's form, not the C library's.
  Text s;
  // %p of null prints eight zeros, the engine's form shown in the print tests.
  quor_string_printf(s.get(), "%p", static_cast<void*>(nullptr));
  EXPECT_EQ(s.str(), "00000000");
}

TEST(QuorString, CatPrintfAppendsAndReturnsTheAppendedLength) {
  Text s("count:");
  // A space and 007 make 4 bytes: only the appended part is counted, not count:.
  EXPECT_EQ(quor_string_cat_printf(s.get(), " %03u", 7u), 4);
  // kLong plus its leading space.
  EXPECT_EQ(quor_string_cat_printf(s.get(), " %s", kLong.c_str()), static_cast<int>(kLong.size() + 1));
  EXPECT_EQ(s.str(), "count: 007 " + kLong);
}

TEST(QuorString, CatPrintfMayQuoteTheStringItself) {
  Text s("ab");
  // The argument points into s's own storage while s is appended to; the result must use ab as it
  // was before.
  quor_string_cat_printf(s.get(), "[%s]", quor_string_get_cstr(s.get()));
  EXPECT_EQ(s.str(), "ab[ab]");
}

TEST(QuorString, AllocPrintf) {
  // Returns a new string the caller must free.
  QuorString* s = quor_string_alloc_printf("%s=%d", "answer", 42);
  EXPECT_STREQ(quor_string_get_cstr(s), "answer=42");
  quor_string_free(s);
}

TEST(QuorString, MoveHandsTheTextOver) {
  for (const std::string& text : {std::string("short"), kLong}) {
    // Short and long texts are moved onto short and long previous contents: four combinations.
    for (const std::string& previous : {std::string("old"), kLong + "old"}) {
      Text dst(previous);
      Text src(text);
      // release() stops src's Text from freeing the string again, as quor_string_move takes it
      // over.
      quor_string_move(dst.get(), src.release());
      EXPECT_EQ(dst.str(), text);
    }
  }
}

TEST(QuorString, ResetEmptiesAndTheStringStaysUsable) {
  Text s(kLong);
  // Emptying a long text must leave a string that can grow again.
  quor_string_reset(s.get());
  EXPECT_TRUE(quor_string_empty(s.get()));
  EXPECT_STREQ(quor_string_get_cstr(s.get()), "");
  quor_string_cat_str(s.get(), kLong.c_str());
  EXPECT_EQ(s.str(), kLong);
}

TEST(QuorString, HashIsFnv1aOfTheBytes) {
  // Published FNV-1a (32-bit) test vectors.
  EXPECT_EQ(quor_string_hash(Text("").get()), 0x811c9dc5u);
  EXPECT_EQ(quor_string_hash(Text("a").get()), 0xe40c292cu);
  EXPECT_EQ(quor_string_hash(Text("foobar").get()), 0xbf9cf968u);
  // Equal texts, whatever their storage went through, hash alike.
  Text grown(kLong);
  quor_string_set_str(grown.get(), "foobar");
  EXPECT_EQ(quor_string_hash(grown.get()), quor_string_hash(Text("foobar").get()));
}

TEST(QuorStringDeathTest, ConsistencyChecksCrashWithTheExpression) {
  Text s("abcd");
  // Each call breaks a precondition by one. The index must be below the size (4 on abcd fails).
  // Start, position and offset may equal the size but not exceed it. Neither text nor string may
  // be null. EXPECT_DEATH matches the crash output against the message.
  EXPECT_DEATH(quor_string_get_char(s.get(), 4), "crash: index < string->size");
  EXPECT_DEATH(quor_string_search_char(s.get(), 'a', 5), "crash: start <= string->size");
  EXPECT_DEATH(quor_string_search_str(s.get(), "a", 5), "crash: start <= string->size");
  EXPECT_DEATH(quor_string_replace_at(s.get(), 5, 0, "x"), "crash: position <= string->size");
  EXPECT_DEATH(quor_string_set_n(s.get(), s.get(), 5, 1), "crash: offset <= other->size");
  EXPECT_DEATH(quor_string_set_str(s.get(), nullptr), "crash: text != nullptr");
  EXPECT_DEATH(quor_string_size(nullptr), "crash: string != nullptr");
}

}  // namespace
