// The console entry points, against a stand-in for the thread streams:
// what they hand to quor_thread_stdout_write / _flush / stdin_read. The
// line buffering behind those calls belongs to the thread module.
#include "print/console.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "quor/core/common.h"
#include "thread_streams_double.h"

namespace {

using thread_streams_double::state;
using thread_streams_double::written;

// Resets the streams double before every test, so the exact comparisons of writes, flushes and
// read timeouts see only that test's calls.
class Console : public ::testing::Test {
 protected:
  void SetUp() override { thread_streams_double::reset(); }
};

TEST_F(Console, PrintfWritesEachCharacterThroughPutchar) {
  // 9 is "reg=" (4) plus "BEEF" (%04X of 0xBEEF already has four digits, so no zero padding) plus
  // the line feed.
  int length = firmware_printf("%s=%04X\n", "reg", 0xBEEFu);
  EXPECT_EQ(length, 9);
  EXPECT_EQ(written(), "reg=BEEF\n");
  // Every recorded write is one byte, because firmware_printf hands the text over character by
  // character.
  for (const std::string& write : state().writes) EXPECT_EQ(write.size(), 1u);
}

TEST_F(Console, PrintfFormatsWithTheEngine) {
  firmware_printf("%p", static_cast<void*>(nullptr));
  EXPECT_EQ(written(), "00000000");
}

TEST_F(Console, PutsWritesTheTextThenALineFeed) {
  EXPECT_GE(firmware_puts("hello"), 0);
  // The text and the line feed arrive as two separate writes.
  EXPECT_EQ(state().writes, (std::vector<std::string>{"hello", "\n"}));
}

TEST_F(Console, PutsAndPrintfOfTheSameLineWriteTheSameText) {
  // The compiler turns printf("hello\n") into puts("hello").
  firmware_puts("hello");
  std::string from_puts = written();
  thread_streams_double::reset();
  firmware_printf("hello\n");
  EXPECT_EQ(written(), from_puts);
}

TEST_F(Console, CharacterOutputWritesOneByteWhateverTheStream) {
  EXPECT_EQ(firmware_putchar('a'), 'a');
  EXPECT_EQ(firmware_putc('b', stderr), 'b');
  EXPECT_EQ(firmware_fputc('c', stdout), 'c');
  // 0x1FF becomes the byte 0xFF; the return value is that byte, not the int passed in.
  EXPECT_EQ(firmware_putchar(0x1FF), 0xFF);  // the byte, as unsigned char
  EXPECT_EQ(state().writes, (std::vector<std::string>{"a", "b", "c", "\xff"}));
}

TEST_F(Console, FflushFlushesTheThreadOutputForStdoutOnly) {
  // Only stdout reaches the thread flush; stderr and a null stream also return 0 but leave the
  // count at 1.
  EXPECT_EQ(firmware_fflush(stdout), 0);
  EXPECT_EQ(state().flushes, 1);
  EXPECT_EQ(firmware_fflush(stderr), 0);
  EXPECT_EQ(firmware_fflush(nullptr), 0);
  EXPECT_EQ(state().flushes, 1);
}

TEST_F(Console, StdinReadsOneByteWaitingForEver) {
  state().input = "x\xff";
  EXPECT_EQ(firmware_fgetc(stdin), 'x');
  // The byte 0xFF comes back as 255, so it cannot be taken for the -1 of an empty read.
  EXPECT_EQ(firmware_getchar(), 0xFF);  // not mistaken for -1
  EXPECT_EQ(firmware_getc(stdin), -1);  // nothing left to read
  // All three reads ask to wait for ever, the failed third one included.
  EXPECT_EQ(state().read_timeouts, (std::vector<uint32_t>{QuorWaitForever, QuorWaitForever, QuorWaitForever}));
}

TEST_F(Console, OtherStreamsReadNothing) {
  state().input = "x";
  // Streams other than stdin return -1 without reading, so no timeout is recorded.
  EXPECT_EQ(firmware_fgetc(stdout), -1);
  EXPECT_EQ(firmware_getc(stderr), -1);
  EXPECT_TRUE(state().read_timeouts.empty());
}

TEST_F(Console, BufferFormattingUsesTheEngine) {
  char buffer[16];
  // Size 4 stores "123" and the terminator, yet the return is the full length, 5.
  EXPECT_EQ(firmware_snprintf(buffer, 4, "%d", 12345), 5);
  EXPECT_STREQ(buffer, "123");
  // 10 is the brackets plus %p's eight zero digits for a null pointer.
  EXPECT_EQ(firmware_sprintf(buffer, "[%p]", static_cast<void*>(nullptr)), 10);
  EXPECT_STREQ(buffer, "[00000000]");
  // Formatting into a buffer never touches the thread streams.
  EXPECT_TRUE(state().writes.empty());
}

TEST(ConsoleDeathTest, AssertFuncCrashesWithTheExpression) {
  // The message must follow "crash: " on stderr.
  EXPECT_DEATH(firmware___assert_func("file.c", 12, "function", "count > 0"), "crash: count > 0");
}

}  // namespace
