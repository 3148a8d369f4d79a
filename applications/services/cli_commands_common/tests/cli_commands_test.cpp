// The built-in commands as the host's shell runs them: each typed into a
// shell on a pipe whose global registry the start-up hook made, the output
// compared byte for byte where it is determined and checked for shape and
// consistency where it depends on run-time figures.
#include "cli_commands.h"

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "cli_test_util.h"
#include "quor/core/log.h"
#include "quor/core/memmgr.h"
#include "quor/core/record.h"
#include "quor/core/string.h"
#include "rtos_sim.h"
#include "runtime_fixture.h"
#include "shell_session.h"

namespace runtime_test {
namespace {

// Runs `body` with a shell on the registry that the start-up hook published.
class CliCommands : public RuntimeTest {
 protected:
  void with_shell(const std::function<void(ShellSession&)>& body) {
    // The start-up hook allocates and publishes the registry inside the test thread. The session
    // lives in its own scope, so the shell ends before the record is closed.
    run_in_thread([&] {
      cli_on_system_start();
      auto* registry = static_cast<CliRegistry*>(quor_record_open(CliRegistryRecordName));
      {
        ShellSession session(registry);
        body(session);
      }
      quor_record_close(CliRegistryRecordName);
    });
  }
};

// Regex work is the test's own (host code), not the firmware's.
bool matches(const std::string& text, const std::string& pattern, std::smatch* m = nullptr) {
  rtos_sim::HostScope host;
  std::smatch local;
  // std::regex_match must match the whole text, so every pattern passed here describes an entire
  // output rather than a fragment. A local match object takes the groups when the caller passes
  // none.
  return std::regex_match(text, m ? *m : local, std::regex(pattern));
}

TEST_F(CliCommands, TheHookPublishesTheTableInTheGlobalRegistry) {
  std::vector<std::string> missing;
  size_t registered = 0;
  run_in_thread([&] {
    cli_on_system_start();
    auto* registry = static_cast<CliRegistry*>(quor_record_open(CliRegistryRecordName));
    for (size_t i = 0; i < VORLIX_CLI_COMMANDS_COUNT; i++) {
      const VorlixInternalCommandApplication& entry = VORLIX_CLI_COMMANDS[i];
      QuorString* name = quor_string_alloc_set_str(entry.name);
      CliRegistryCommand command{};
      // An entry counts as missing if its name is not found, or if its callback, stack depth,
      // flags or context differ from the table's.
      if (!cli_registry_get_command(registry, name, &command) || command.execute_callback != entry.callback ||
          command.stack_depth != entry.stack_size || command.flags != entry.flags || command.context != nullptr) {
        missing.push_back(entry.name);
      }
      quor_string_free(name);
    }
    QuorString* name = quor_string_alloc_set_str("device_info");
    CliRegistryCommand command{};
    if (!cli_registry_get_command(registry, name, &command) || command.execute_callback != cli_command_device_info ||
        command.stack_depth != CliCommandStackSizeDefault || command.flags != CliCommandFlagParallelSafe) {
      missing.push_back("device_info");
    }
    quor_string_free(name);
    // Counting every registered command also catches extra ones: with 8 table entries, the
    // registry must hold exactly 9.
    registered = cli_registry_get_commands(registry)->size();
    quor_record_close(CliRegistryRecordName);
  });
  EXPECT_TRUE(missing.empty()) << missing[0];
  EXPECT_EQ(registered, VORLIX_CLI_COMMANDS_COUNT + 1) << "the table and device_info";
  // Pins the table's length, so adding a command makes this test fail until the number is updated.
  EXPECT_EQ(VORLIX_CLI_COMMANDS_COUNT, 8u);
}

TEST_F(CliCommands, EchoPrintsItsTextAndALineBreak) {
  std::vector<std::string> out;
  with_shell([&](ShellSession& s) {
    for (const char* line : {"echo hello  world\r", "echo\r"}) out.push_back(s.type(line));
  });
  // The shell echoes the typed line as it was typed, followed by \r\n. The command's output keeps
  // the double space inside its argument, and a bare echo prints only a line break.
  EXPECT_EQ(out, (std::vector<std::string>{"echo hello  world\r\nhello  world\r\n" + kPrompt, "echo\r\n\r\n" + kPrompt}));
}

struct UptimeCase {
  uint32_t seconds;
  const char* shown;
};

class CliCommandsUptime : public CliCommands, public ::testing::WithParamInterface<UptimeCase> {};

TEST_P(CliCommandsUptime, CountsDaysHoursMinutesAndSecondsOfVirtualTime) {
  std::string out;
  with_shell([&](ShellSession& s) {
    // The simulator's limit is set 60 s past the target so that the delay can reach it, and the
    // multiplication is done in 64 bits. For example, 90061 s gives a limit of 90121000 ms.
    rtos_sim::set_time_limit(uint64_t{GetParam().seconds + 60} * 1000);
    // Waits out the difference between the target and the ticks already elapsed, so uptime reads
    // exactly the case's number of seconds.
    quor_delay_ms(GetParam().seconds * 1000 - quor_get_tick());
    out = s.type("uptime\r");
  });
  EXPECT_EQ(out, "uptime\r\nUptime: " + std::string(GetParam().shown) + kPrompt);
}

// 90061 is 86400 + 3600 + 60 + 1, which shows as one of each unit. 950399 is 10 days of 86400 s
// plus 86399 s, and 86399 s is 23 h, 59 min and 59 s.
INSTANTIATE_TEST_SUITE_P(Cli, CliCommandsUptime,
                         ::testing::Values(UptimeCase{1, "00d 00h 00m 01s"}, UptimeCase{59, "00d 00h 00m 59s"},
                                           UptimeCase{90061, "01d 01h 01m 01s"},
                                           UptimeCase{950399, "10d 23h 59m 59s"}));

TEST_F(CliCommands, FreeShowsTheHeapAndThePoolConsistently) {
  std::string out;
  size_t total = 0;
  with_shell([&](ShellSession& s) {
    out = s.type("free\r");
    total = memmgr_get_total_heap();
  });
  std::smatch m;
  ASSERT_TRUE(matches(out,
                      "free\r\nFree heap size: (\\d+)\r\nTotal heap size: (\\d+)\r\nMinimum heap size: (\\d+)\r\n"
                      "Maximum heap block: (\\d+)\r\nPool free: (\\d+)\r\nMaximum pool block: (\\d+)\r\n" +
                          kPrompt,
                      &m))
      << out;
  // The figures depend on the run, so only their relations are checked. Free heap must not exceed
  // total, minimum must not exceed free, the largest block must not exceed free and must not be
  // zero, and the pool's largest block must not exceed the pool's free space.
  const size_t free_heap = std::stoul(m[1]), minimum = std::stoul(m[3]), max_block = std::stoul(m[4]);
  EXPECT_EQ(std::stoul(m[2]), total);
  EXPECT_LE(free_heap, total);
  EXPECT_LE(minimum, free_heap);
  EXPECT_LE(max_block, free_heap);
  EXPECT_GT(max_block, 0u);
  EXPECT_LE(std::stoul(m[6]), std::stoul(m[5]));
}

TEST_F(CliCommands, FreeBlocksListsDistinctBlocksWithinTheHeap) {
  std::string out;
  size_t total = 0;
  with_shell([&](ShellSession& s) {
    out = s.type("free_blocks\r");
    total = memmgr_get_total_heap();
  });
  // 13 is the length of the echoed "free_blocks\r\n". The listing is everything between that echo
  // and the prompt.
  ASSERT_EQ(out.substr(0, 13), "free_blocks\r\n");
  ASSERT_EQ(out.substr(out.size() - kPrompt.size()), kPrompt);
  const std::string listing = out.substr(13, out.size() - 13 - kPrompt.size());
  std::smatch m;
  // Every line must read "A <hex address> S <decimal size>", and the 0x prefix is optional.
  ASSERT_TRUE(matches(listing, "(A (0x)?[0-9a-fA-F]+ S \\d+\r\n)+", &m)) << listing;
  size_t sum = 0, blocks = 0;
  {
    rtos_sim::HostScope host;
    const std::regex line("A ((?:0x)?[0-9a-fA-F]+) S (\\d+)\r\n");
    std::set<std::string> addresses;
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), line); it != std::sregex_iterator(); ++it) {
      sum += std::stoul((*it)[2]);
      blocks++;
      // Addresses go into a set, so any duplicate block would leave the set smaller than the line
      // count.
      addresses.insert((*it)[1]);
    }
    EXPECT_EQ(addresses.size(), blocks);
  }
  EXPECT_GE(blocks, 1u);
  // Free blocks cannot add up to more than the heap, so their summed sizes must stay at or below
  // the total.
  EXPECT_LE(sum, total);
}

TEST_F(CliCommands, TopWithZeroPrintsOneFrameWithoutGoingHome) {
  std::string out;
  with_shell([&](ShellSession& s) {
    // Advances virtual time to 65000 ms so that the Uptime field has a known value: 65 s reads
    // 0h1m5s.
    quor_delay_ms(65000 - quor_get_tick());
    out = s.type("top 0\r");
  });
  // A single frame has no cursor-home sequence; only refreshing frames start with one.
  EXPECT_EQ(out.find("\033[1;1H"), std::string::npos);
  std::smatch m;
  // Each thread row has fixed-width columns and ends with the erase-to-end-of-line sequence
  // ESC[0K. After the last row, ESC[0J clears the rest of the screen.
  const std::string row = "[^\r\n]{17} [^\r\n]{20} [^\r\n]{10} [ 0-9]{5}   0x[0-9a-f]{8} [ 0-9]{6} [ 0-9]{10} [ 0-9]{7} [ .0-9]{5}\033\\[0K\r\n";
  ASSERT_TRUE(matches(out,
                      "top 0\r\nThreads: (\\d+), ISR Time: \\d+\\.\\d\\d%, Uptime: 0h1m5s\033\\[0K\r\n"
                      "Heap: total \\d+, free \\d+, minimum \\d+, max block \\d+\033\\[0K\r\n\033\\[0K\r\n"
                      "AppID             Name                 State       Prio  Stack start  Stack  Stack Min    Heap  %CPU\033\\[0K\r\n"
                      "((?:" + row + ")+)\033\\[0J" + kPrompt,
                      &m))
      << out;
  const std::string rows = m[2];
  size_t count = 0;
  // Rows are counted by their line breaks, since the row pattern forces exactly one \r\n per row.
  for (size_t at = rows.find("\r\n"); at != std::string::npos; at = rows.find("\r\n", at + 2)) count++;
  EXPECT_EQ(count, std::stoul(m[1]));  // one row per thread counted
  // The names are padded with a space on each side, so a name only counts where it stands alone in
  // its column.
  for (const char* name : {" top ", " CliShell ", " test ", " Init "}) EXPECT_NE(rows.find(name), std::string::npos) << name;
}

TEST_F(CliCommands, TopRefreshesEveryIntervalUntilCtrlC) {
  std::string running, stopped, later;
  with_shell([&](ShellSession& s) {
    running = s.type("top 500\r", 1200);  // frames at 0, 500 and 1000 ms
    stopped = s.type("\x03", 600);
    later = s.type("", 2000);
  });
  size_t frames = 0;
  // Counts only the frames that begin with cursor home followed by the Threads line. The echoed
  // command and the prompt cannot match this.
  for (size_t at = running.find("\033[1;1HThreads: "); at != std::string::npos; at = running.find("\033[1;1HThreads: ", at + 1)) {
    frames++;
  }
  EXPECT_EQ(frames, 3u);
  EXPECT_EQ(stopped.substr(stopped.size() - kPrompt.size()), kPrompt);  // at most one more frame, then the prompt
  // Two more seconds without input must produce nothing, which shows that the refresh loop stopped
  // and did not merely print a prompt.
  EXPECT_EQ(later, "");
}

TEST_F(CliCommands, TopRefusesAnIntervalThatIsNoNumber) {
  std::string out;
  with_shell([&](ShellSession& s) { out = s.type("top soon\r"); });
  // A non-numeric interval prints the argument, the usage line and the prompt, and no frame at
  // all.
  EXPECT_EQ(out, "top soon\r\ntop: illegal option -- soon\r\nusage: top [interval in ms]\r\n" + kPrompt);
}

const std::string kLogLevels =
    "<log> \u2014 start logging using the current level from the system settings\r\n"
    "<log error> \u2014 only critical errors and other important messages\r\n"
    "<log warn> \u2014 non-critical errors and warnings including <log error>\r\n"
    "<log info> \u2014 non-critical information including <log warn>\r\n"
    "<log default> \u2014 the default system log level (equivalent to <log info>)\r\n"
    "<log debug> \u2014 debug information including <log info> (may impact system performance)\r\n"
    "<log trace> \u2014 system traces including <log debug> (may impact system performance)\r\n";

TEST_F(CliCommands, LogListsTheLevelsForAQuestionMarkOrAnUnknownLevel) {
  std::vector<std::string> out;
  with_shell([&](ShellSession& s) {
    for (const char* line : {"log ?\r", "log loud\r"}) out.push_back(s.type(line));
  });
  // Both "log ?" and an unknown level must print the level listing, byte for byte.
  EXPECT_EQ(out, (std::vector<std::string>{"log ?\r\n" + kLogLevels + kPrompt, "log loud\r\n" + kLogLevels + kPrompt}));
}

TEST_F(CliCommands, LogStreamsAtTheLevelAskedUntilCtrlCThenRestoresTheLevel) {
  std::string started, streamed, stopped, after;
  QuorLogLevel during = QuorLogLevelDefault, restored = QuorLogLevelDefault;
  with_shell([&](ShellSession& s) {
    // Info is set first so that, after Ctrl+C, the test can tell that Info was put back rather
    // than left at debug.
    quor_log_set_level(QuorLogLevelInfo);
    started = s.type("log debug\r");
    during = quor_log_get_level();
    // Logged while the command streams at debug. It must appear in the session's output as one
    // formatted line.
    quor_log_print_format(QuorLogLevelDebug, "Probe", "seen %d", 1);
    streamed = s.type("");
    stopped = s.type("\x03", 200);
    restored = quor_log_get_level();
    // Logged after the stream has ended, so it must not reach the session; the empty output below
    // confirms this.
    quor_log_print_format(QuorLogLevelInfo, "Probe", "unseen %d", 2);
    after = s.type("");
  });
  EXPECT_EQ(started,
            "log debug\r\nCurrent log level: debug\r\nUse <log ?> to list available log levels\r\n"
            "Press CTRL+C to stop...\r\n");
  EXPECT_EQ(during, QuorLogLevelDebug);
  // A streamed line is a tick count, a colour escape, [D] and the tag in brackets, then a reset
  // escape before the text.
  EXPECT_TRUE(matches(streamed, "\\d+ \033\\[[0-9;]*m\\[D\\]\\[Probe\\] \033\\[0mseen 1\r\n")) << streamed;
  EXPECT_EQ(stopped, kPrompt);
  EXPECT_EQ(restored, QuorLogLevelInfo);
  EXPECT_EQ(after, "");
}

TEST_F(CliCommands, LogWithoutALevelKeepsTheLevelAndEndsWithTheSession) {
  std::string started;
  QuorLogLevel after = QuorLogLevelDefault;
  run_in_thread([&] {
    cli_on_system_start();
    auto* registry = static_cast<CliRegistry*>(quor_record_open(CliRegistryRecordName));
    // Warn is set so that, after the session, the unchanged level can be told apart from the
    // default.
    quor_log_set_level(QuorLogLevelWarn);
    {
      ShellSession session(registry);
      started = session.type("log\r");
    }  // the host leaves while log runs: the command and the shell end
    after = quor_log_get_level();
    quor_log_print_format(QuorLogLevelError, "Probe", "after the session");  // no handler left to reach a freed pipe
    quor_record_close(CliRegistryRecordName);
  });
  // The 34 bytes are "log\r\n" (5), the level line (25) and "Use " (4).
  EXPECT_EQ(started.substr(0, 34), "log\r\nCurrent log level: warn\r\nUse ");
  EXPECT_EQ(after, QuorLogLevelWarn);
}

TEST_F(CliCommands, ASessionThatDoesNotReadNeverHoldsUpTheThreadsThatLog) {
  // The variable is static because the thread's lambda captures nothing. It records that the
  // logger got through all 1000 lines.
  static bool logger_done = false;
  std::string later;
  run_in_thread([&] {
    cli_on_system_start();
    auto* registry = static_cast<CliRegistry*>(quor_record_open(CliRegistryRecordName));
    quor_log_set_level(QuorLogLevelInfo);
    ShellSession session(registry);
    session.type("log\r");
    // Ten times what the session's pipe holds, and nobody reads.
    start_thread("Logger", [] {
      // While the session reads nothing, this loop only finishes within the 1 s delay if logging
      // never waits on the session's pipe.
      for (int i = 0; i < 1000; i++) quor_log_print_format(QuorLogLevelInfo, "Probe", "line %04d of a busy thread", i);
      logger_done = true;
    });
    quor_delay_ms(1000);
    EXPECT_TRUE(logger_done) << "a thread that logs waited for the session's reader";
    std::string all = session.read();  // the reader catches up: some lines, then what was dropped
    // The buffered output and whatever arrives in the next 300 ms are joined, so the checks below
    // see a single stream.
    all += session.type("", 300);
    later = all;
    // Ctrl+C stops log before the test thread's lambda ends.
    session.type("\x03");
    quor_record_close(CliRegistryRecordName);
  });
  EXPECT_NE(later.find("line 0000 of a busy thread"), std::string::npos) << "the first lines fit and arrive";
  // The drop notice carries a count that depends on scheduling, so only its form is checked.
  EXPECT_TRUE(matches(later, "[\\s\\S]*\\[[0-9]+ log line\\(s\\) dropped: the session did not keep up\\][\\s\\S]*")) << later;
}

TEST_F(CliCommands, TheWelcomeTextGreetsAndNamesTheFirmware) {
  std::string text;
  // stdout_of captures the welcome text, because the function prints with printf instead of
  // writing to a pipe.
  run_in_thread([&] { text = stdout_of([] { cli_main_motd(nullptr); }); });
  const std::string greeting = std::string(
                                   "\033[38;2;255;130;0m\r\n\033[97mWelcome to VUMO Bar \033[93m917\033[97m Command Line "
                                   "Interface!\r\nRead the manual: ") +
                               CliShellManualAddress +
                               "\r\nRun `help` or `?` to list available commands\r\n\r\n\033[0m";
  // The greeting is fixed text and is compared exactly. The version line depends on the build and
  // is only checked for shape.
  ASSERT_EQ(text.substr(0, greeting.size()), greeting);
  EXPECT_TRUE(matches(text.substr(greeting.size()), "Firmware version: \\S+ \\S+ \\([0-9a-f]+(-dirty)? built on [^)]+\\)\r\n"))
      << text;
}

}  // namespace
}  // namespace runtime_test
