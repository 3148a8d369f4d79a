// The C library's console names on the simulated chip: from a runtime
// thread they are the firmware's (engine, thread streams, crash); from the
// test harness they stay the host's. Results are checked after the run, on
// the host side, so that a failure report is not itself firmware output.
#undef NDEBUG  // assert() is what is tested here
#include <assert.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "quor/core/thread.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

using ConsoleOnChip = RuntimeTest;

// What reached the thread's stdout target, one entry per target call.
std::vector<std::string> g_targets;

void collect(const char* data, size_t size, void*) {
  rtos_sim::HostScope host;
  g_targets.emplace_back(data, size);
}

std::string joined(const std::vector<std::string>& pieces) {
  rtos_sim::HostScope host;
  std::string all;
  for (const std::string& piece : pieces) all += piece;
  return all;
}

TEST_F(ConsoleOnChip, PrintfReachesTheTargetOnlyAtALineFeedOrFlush) {
  g_targets.clear();
  size_t before_line_feed = 99;
  std::string after_line_feed;
  size_t before_flush = 99;
  run_in_thread([&] {
    quor_thread_set_stdout_callback(collect, nullptr);
    printf("value=%d", 42);
    before_line_feed = g_targets.size();
    printf("%s\n", " more");  // the compiler makes this puts(" more")
    after_line_feed = joined(g_targets);
    printf("tail");
    before_flush = g_targets.size();
    fflush(stdout);
  });
  EXPECT_EQ(before_line_feed, 0u);
  EXPECT_EQ(after_line_feed, "value=42 more\n");
  EXPECT_EQ(before_flush, 2u);
  EXPECT_EQ(joined(g_targets), "value=42 more\ntail");
}

TEST_F(ConsoleOnChip, PutsPrintfAndPutcharWriteTheSameLine) {
  std::string from_puts, from_printf, from_putchar;
  run_in_thread([&] {
    quor_thread_set_stdout_callback(collect, nullptr);
    const char* volatile line_format = "line\n";  // kept a real printf call
    g_targets.clear();
    puts("line");
    from_puts = joined(g_targets);
    g_targets.clear();
    printf(line_format, 0);
    from_printf = joined(g_targets);
    g_targets.clear();
    for (char c : {'l', 'i', 'n', 'e', '\n'}) putchar(c);
    from_putchar = joined(g_targets);
  });
  EXPECT_EQ(from_puts, "line\n");
  EXPECT_EQ(from_printf, "line\n");
  EXPECT_EQ(from_putchar, "line\n");
}

TEST_F(ConsoleOnChip, BufferFormattingIsTheEngineOnlyInFirmware) {
  char in_firmware[32] = {};
  run_in_thread([&] { snprintf(in_firmware, sizeof in_firmware, "%p", static_cast<void*>(nullptr)); });
  char on_host[32] = {};
  snprintf(on_host, sizeof on_host, "%p", static_cast<void*>(nullptr));
  EXPECT_STREQ(in_firmware, "00000000");
  EXPECT_STREQ(on_host, "(nil)");  // glibc's own form
}

TEST_F(ConsoleOnChip, GetcharReadsTheThreadInput) {
  int first = 0, second = 0;
  run_in_thread([&] {
    static const char* input = "Q";
    quor_thread_set_stdin_callback(
        [](char* buffer, size_t size, uint32_t timeout, void*) -> size_t {
          if (*input == '\0' || size == 0 || timeout != QuorWaitForever) return 0;
          *buffer = *input++;
          return 1;
        },
        nullptr);
    first = getchar();
    second = fgetc(stdin);
  });
  EXPECT_EQ(first, 'Q');
  EXPECT_EQ(second, EOF);
}

TEST_F(ConsoleOnChip, HostOutputIsTheHostLibrarys) {
  ::testing::internal::CaptureStdout();
  printf("%p|%5.1f|", static_cast<void*>(nullptr), 2.25);
  puts("end");
  putchar('!');
  fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "(nil)|  2.2|end\n!");
}

using ConsoleOnChipDeathTest = RuntimeTest;

TEST_F(ConsoleOnChipDeathTest, AssertInFirmwareCrashesWithTheExpression) {
  EXPECT_EXIT(run_in_thread([] {
                volatile int two = 2;
                assert(two + 2 == 5);
              }),
              ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS), "\\[CRASH\\]\\[test\\] two \\+ 2 == 5");
}

}  // namespace
}  // namespace runtime_test
