// The log: filtering, line format, handlers, numeric output.
#include "quor/core/log.h"

#include <regex>

#include "quor/core/kernel.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

class Log : public RuntimeTest {};

struct FilterCase {
  QuorLogLevel current;
  QuorLogLevel line;
  bool printed;
};

class LogFilter : public RuntimeTest, public ::testing::WithParamInterface<FilterCase> {};

// Lower levels are more severe, so a line prints when its level is at or below the current level.
TEST_P(LogFilter, PrintsLinesAtOrBelowTheCurrentLevel) {
  const FilterCase c = GetParam();
  run_in_thread([&] {
    quor_log_set_level(c.current);
    quor_log_print_format(c.line, "Test", "filtered %d", 1);
    // Sets the level back to Debug before the thread ends.
    quor_log_set_level(QuorLogLevelDebug);
  });
  // The line counts as printed only if its text reached the log.
  EXPECT_EQ(log_text().find("filtered 1") != std::string::npos, c.printed);
}

// Info lets Info and Error through but drops Debug and Trace, and None drops even Error.
INSTANTIATE_TEST_SUITE_P(Runtime, LogFilter,
                         ::testing::Values(FilterCase{QuorLogLevelInfo, QuorLogLevelInfo, true},
                                           FilterCase{QuorLogLevelInfo, QuorLogLevelError, true},
                                           FilterCase{QuorLogLevelInfo, QuorLogLevelDebug, false},
                                           FilterCase{QuorLogLevelInfo, QuorLogLevelTrace, false},
                                           FilterCase{QuorLogLevelNone, QuorLogLevelError, false},
                                           FilterCase{QuorLogLevelTrace, QuorLogLevelTrace, true}));

// The 41 ms delay advances the tick by 42, which starts the line; then come the yellow colour
// code, the level letter, the tag, a colour reset, the message and CRLF.
TEST_F(Log, LineHasTickColourLevelAndTag) {
  run_in_thread([] {
    quor_delay_ms(41);
    quor_log_print_format(QuorLogLevelWarn, "Wifi", "Dropping %s", "packet");
  });
  EXPECT_NE(captured_log().find("42 \033[0;33m[W][Wifi] \033[0mDropping packet\r\n"), std::string::npos)
      << captured_log();
}

TEST_F(Log, LevelSettingAndNames) {
  run_in_thread([] {
    quor_log_set_level(QuorLogLevelDefault);
    EXPECT_EQ(quor_log_get_level(), QuorLogLevelInfo);
    QuorLogLevel level = QuorLogLevelNone;
    // Names are matched in lower case, so "Info" fails and leaves the level unchanged.
    EXPECT_FALSE(quor_log_level_from_string("Info", &level));
    EXPECT_EQ(level, QuorLogLevelNone);  // untouched
    EXPECT_TRUE(quor_log_level_from_string("info", &level));
    EXPECT_EQ(level, QuorLogLevelInfo);
    const char* text = nullptr;
    EXPECT_TRUE(quor_log_level_to_string(QuorLogLevelTrace, &text));
    EXPECT_STREQ(text, "trace");
    // 9 is not a level, so the call returns false.
    EXPECT_FALSE(quor_log_level_to_string(static_cast<QuorLogLevel>(9), &text));
    quor_log_set_level(QuorLogLevelDebug);
  });
}

// Counts calls through the int that the context points at.
void count_handler(const uint8_t*, size_t, void* context) { ++*static_cast<int*>(context); }

TEST_F(Log, HandlersAreAddedOnceAndRemovedOnce) {
  run_in_thread([] {
    static int calls = 0;
    QuorLogHandler h{count_handler, &calls};
    EXPECT_TRUE(quor_log_add_handler(h));
    // A second add of the same handler and context returns false, so "x" reaches it only once.
    EXPECT_FALSE(quor_log_add_handler(h));
    quor_log_puts("x");
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(quor_log_remove_handler(h));
    // A second removal returns false, and "y" no longer reaches the handler.
    EXPECT_FALSE(quor_log_remove_handler(h));
    quor_log_puts("y");
    EXPECT_EQ(calls, 1);
  });
}

TEST_F(Log, NumbersPrintInFull) {
  run_in_thread([] {
    quor_log_puts("<");
    quor_log_putu32(4294967295u);
    quor_log_puts("|");
    quor_log_putu32(0);
    quor_log_puts("|");
    quor_log_puthex32(0xDEADBEEF);
    quor_log_puts("|");
    // Hex prints in lower case with no prefix and no leading zeros, so 0x1F gives "1f".
    quor_log_puthex32(0x1F);
    quor_log_puts(">");
  });
  EXPECT_NE(captured_log().find("<4294967295|0|deadbeef|1f>"), std::string::npos);
}

using LogDeathTest = Log;

TEST_F(LogDeathTest, LevelAboveTraceIsACheckFailure) {
  // 7 is above Trace, the highest level that quor_log_set_level accepts.
  EXPECT_EXIT(run_in_thread([] { quor_log_set_level(static_cast<QuorLogLevel>(7)); }),
              ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS), failed_check("level <= QuorLogLevelTrace"));
}

}  // namespace
}  // namespace runtime_test
