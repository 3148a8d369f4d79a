// The shell driven through its pipe: the prompt, running commands on their
// own threads or the shell's, the built-in commands, Ctrl+C in a running
// command, and the ways a session ends.
#include "cli/shell/cli_shell.h"

#include <stdio.h>

#include <set>
#include <string>

#include "cli/cli_command.h"
#include "cli/cli_registry.h"
#include "quor/core/semaphore.h"
#include "quor/core/string.h"
#include "quor/core/thread.h"
#include "rtos_sim.h"
#include "runtime_fixture.h"
#include "shell_session.h"

namespace runtime_test {
namespace {

// Matches a death-test child that exited with the port's halt status, as the failed checks below
// produce.
const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);

// Both flags are set by commands on their own threads and read by the test bodies after the
// session has been joined.
bool g_wait_returned = false;
bool g_marked = false;

void say(PipeSide*, QuorString* args, void*) { printf("<%s>", quor_string_get_cstr(args)); }
// Prints the name of the thread running the command, which shows that each command gets a thread
// named after it.
void whoami(PipeSide*, QuorString*, void*) { printf("%s", quor_thread_get_current()->name); }
void mark(PipeSide*, QuorString*, void*) { g_marked = true; }
// Reads three characters from stdin, which come from the pipe. The fourth byte of got stays zero
// as the terminator.
void read3(PipeSide*, QuorString*, void*) {
  char got[4] = {};
  for (int i = 0; i < 3; i++) got[i] = static_cast<char>(getchar());
  printf("got[%s]", got);
}
// Polls for Ctrl+C as the long-running commands do.
void wait_for_ctrl_c(PipeSide* pipe, QuorString*, void*) {
  printf("waiting\r\n");
  // Flushes, so the line reaches the host while the command is still polling, as the test's first
  // read expects.
  fflush(stdout);
  while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) quor_delay_ms(100);
  printf("stopped");
  g_wait_returned = true;
}

// Five global commands. Together with the three built-ins, they make the eight names that help
// lists.
CliRegistry* test_registry() {
  CliRegistry* registry = cli_registry_alloc();
  cli_registry_add_command(registry, "say", CliCommandFlagDefault, say, nullptr);
  cli_registry_add_command(registry, "whoami", CliCommandFlagDefault, whoami, nullptr);
  cli_registry_add_command(registry, "read3", CliCommandFlagDefault, read3, nullptr);
  cli_registry_add_command(registry, "wait", CliCommandFlagDefault, wait_for_ctrl_c, nullptr);
  cli_registry_add_command(registry, "mark", CliCommandFlagDefault, mark, nullptr);
  return registry;
}

class CliShellTest : public RuntimeTest {};

TEST_F(CliShellTest, StartsWithTheWelcomeTextThenThePrompt) {
  std::string named, unnamed;
  run_in_thread([&] {
    CliRegistry* registry = test_registry();
    {
      ShellSession session(registry, [](void*) { printf("Welcome\r\n"); });
      named = session.greeting();
    }
    {
      // With a null prompt, set_prompt is skipped, and the greeting shows the shell's own ">: ".
      ShellSession session(registry, no_motd, nullptr);
      unnamed = session.greeting();
    }
    cli_registry_free(registry);
  });
  EXPECT_EQ(named, "Welcome\r\n" + kPrompt);
  EXPECT_EQ(unnamed, "\r\n>: ");
  EXPECT_NE(log_text().find("[CliShell] Started"), std::string::npos);
  EXPECT_NE(log_text().find("[CliShell] Stopped"), std::string::npos);
}

TEST_F(CliShellTest, AnUnknownCommandIsNamedAndTheShellGoesOn) {
  std::string unknown, with_args, after;
  run_in_thread([&] {
    CliRegistry* registry = test_registry();
    ShellSession session(registry);
    unknown = session.type("nope\r");
    with_args = session.type("Say hi there\r");  // names are case-sensitive
    after = session.type("say ok\r");
    session.end();
    cli_registry_free(registry);
  });
  // The error names only the first word, so "Say hi there" reports `Say`.
  EXPECT_EQ(unknown, "nope\r\n\033[31mcould not find command `nope`, try `help`\033[0m" + kPrompt);
  EXPECT_EQ(with_args, "Say hi there\r\n\033[31mcould not find command `Say`, try `help`\033[0m" + kPrompt);
  EXPECT_EQ(after, "say ok\r\n<ok>" + kPrompt);
}

TEST_F(CliShellTest, HelpListsTheGlobalCommandsThenTheBuiltinsThreeALine) {
  std::string help, question;
  run_in_thread([&] {
    CliRegistry* registry = test_registry();
    ShellSession session(registry);
    help = session.type("help\r");
    question = session.type("?\r");
    session.end();
    cli_registry_free(registry);
  });
  const std::string head = "help\r\nAvailable commands:\r\n\033[32m";
  const std::string tail = std::string("\033[0m\r\nFind out more: ") + CliShellManualAddress + kPrompt;
  ASSERT_EQ(help.substr(0, head.size()), head);
  ASSERT_EQ(help.substr(help.size() - tail.size()), tail);
  std::string body = help.substr(head.size(), help.size() - head.size() - tail.size());
  // 8 names of 30 columns: a line break after the third and the sixth.
  ASSERT_EQ(body.size(), 8 * 30 + 2 * 2);
  // Row breaks follow the third and sixth cells, at offsets 90 and 90 + 2 + 90 = 182.
  EXPECT_EQ(body.substr(90, 2), "\r\n");
  EXPECT_EQ(body.substr(182, 2), "\r\n");
  // The later break is erased first, so offset 90 still points at the earlier one.
  body.erase(182, 2);
  body.erase(90, 2);
  std::vector<std::string> names;
  for (size_t i = 0; i < 8; i++) {
    std::string cell = body.substr(30 * i, 30);
    names.push_back(cell.substr(0, cell.find(' ')));
  }
  // Compared as sets: the five global names come before the three built-ins, but their order
  // within each group is not checked.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 5),
            (std::set<std::string>{"say", "whoami", "read3", "wait", "mark"}));
  EXPECT_EQ(std::set<std::string>(names.begin() + 5, names.end()), (std::set<std::string>{"help", "?", "exit"}));
  EXPECT_EQ(question.substr(0, 3), "?\r\n");
  // Dropping "help\r\n" (6 characters) and "?\r\n" (3) leaves identical output, so "?" is the same
  // command.
  EXPECT_EQ(question.substr(3), help.substr(6));
}

TEST_F(CliShellTest, AGlobalCommandHidesTheBuiltinOfTheSameName) {
  std::string out;
  bool ended = true;
  run_in_thread([&] {
    CliRegistry* registry = test_registry();
    // A global "exit" that runs say. Typing exit then prints "<now>" and the shell keeps going.
    cli_registry_add_command(registry, "exit", CliCommandFlagDefault, say, nullptr);
    ShellSession session(registry);
    out = session.type("exit now\r");
    ended = session.shell_ended();
    session.end();
    cli_registry_free(registry);
  });
  EXPECT_EQ(out, "exit now\r\n<now>" + kPrompt);
  EXPECT_FALSE(ended);
}

TEST_F(CliShellTest, ACommandRunsOnAThreadNamedAfterItAndReadsWhatIsTypedMeanwhile) {
  std::string who, reading;
  run_in_thread([&] {
    CliRegistry* registry = test_registry();
    ShellSession session(registry);
    who = session.type("whoami\r");
    // Keys typed after Enter go to the running command's stdin, and the editor echoes none of
    // them.
    reading = session.type("read3\rxyz");  // the three keys go to the command, not the editor
    session.end();
    cli_registry_free(registry);
  });
  EXPECT_EQ(who, "whoami\r\nwhoami" + kPrompt);
  EXPECT_EQ(reading, "read3\r\ngot[xyz]" + kPrompt);
}

TEST_F(CliShellTest, CtrlCStopsAPollingCommand) {
  std::string started, stopped;
  run_in_thread([&] {
    CliRegistry* registry = test_registry();
    ShellSession session(registry);
    // One second is long enough for the command to start and print "waiting", while it then stays
    // in its polling loop.
    started = session.type("wait\r", 1000);
    // 200 ms is longer than the 100 ms poll, so the command sees the ETX and returns within that
    // time.
    stopped = session.type("\x03", 200);
    session.end();
    cli_registry_free(registry);
  });
  EXPECT_EQ(started, "wait\r\nwaiting\r\n");
  EXPECT_EQ(stopped, "stopped" + kPrompt);
  EXPECT_TRUE(g_wait_returned);
}

TEST_F(CliShellTest, AnExclusiveCommandAlreadyRunningIsRefused) {
  std::string refused, ran;
  run_in_thread([&] {
    CliRegistry* registry = test_registry();
    cli_registry_add_command(registry, "solo", CliCommandFlagExclusive, say, nullptr);
    CliRegistryCommand solo{};
    QuorString* name = quor_string_alloc_set_str("solo");
    ASSERT_TRUE(cli_registry_get_command(registry, name, &solo));
    quor_string_free(name);
    ShellSession session(registry);
    // Holding the command's run semaphore with a zero wait makes it look busy to the shell.
    ASSERT_EQ(quor_semaphore_acquire(solo.run_semaphore, 0), QuorStatusOk);  // another shell runs it
    refused = session.type("solo\r");
    quor_semaphore_release(solo.run_semaphore);
    ran = session.type("solo x\r");
    // The shell gives the semaphore back after the run, so its count returns to 1.
    EXPECT_EQ(quor_semaphore_get_count(solo.run_semaphore), 1u);  // given back after the run
    session.end();
    cli_registry_free(registry);
  });
  EXPECT_EQ(refused,
            "solo\r\n\033[31mcommand `solo` can only be run once, try closing other instances of the CLI shell\033[0m" +
                kPrompt);
  EXPECT_EQ(ran, "solo x\r\n<x>" + kPrompt);
}

struct EndingCase {
  const char* name;
  std::string keys;
  std::string output;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class CliShellEnding : public CliShellTest, public ::testing::WithParamInterface<EndingCase> {};

// In every case the last output is the echo alone, with no prompt, and the thread has stopped.
TEST_P(CliShellEnding, EndsWithoutAnotherPrompt) {
  std::string out;
  bool ended = false;
  run_in_thread([&] {
    CliRegistry* registry = test_registry();
    ShellSession session(registry);
    out = session.type(GetParam().keys);
    ended = session.shell_ended();
    session.end();
    cli_registry_free(registry);
  });
  EXPECT_EQ(out, GetParam().output);
  EXPECT_TRUE(ended);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliShellEnding,
                         ::testing::Values(EndingCase{"Exit", "exit\r", "exit\r\n"},
                                           EndingCase{"ExitWithWordsAfterIt", "exit please\r", "exit please\r\n"},
                                           EndingCase{"CtrlD", "say a\x04", "say a^D"}));

TEST_F(CliShellTest, ACommandThatOutlivesTheSessionReturnsAndTheShellEnds) {
  bool ended_with_session = false;
  run_in_thread([&] {
    CliRegistry* registry = test_registry();
    ShellSession session(registry);
    session.type("wait\r", 500);
    // After 500 ms the command is still polling, since nothing broke the pipe.
    EXPECT_FALSE(g_wait_returned);
    // Freeing the host side breaks the pipe. The command returns, and join waits for the shell to
    // stop.
    session.end();  // the host leaves while the command runs: returns once the shell has ended
    ended_with_session = g_wait_returned;
    cli_registry_free(registry);
  });
  EXPECT_TRUE(ended_with_session);
  EXPECT_NE(log_text().find("[CliShell] Stopped"), std::string::npos);
}

TEST_F(CliShellTest, InputBufferedBeforeThePipeBrokeIsStillHandled) {
  run_in_thread([&] {
    CliRegistry* registry = test_registry();
    ShellSession session(registry);
    // The bytes are buffered in the pipe before the host side is freed.
    pipe_send(session.host(), "mark\r", 5);
    session.end();  // at once: the shell has not read a byte yet
    cli_registry_free(registry);
  });
  // mark ran, so the shell handled the buffered line before it acted on the broken pipe.
  EXPECT_TRUE(g_marked);
}

TEST_F(CliShellTest, ASessionOverBeforeTheShellStartsEndsItAtOnce) {
  bool greeted = false;
  run_in_thread([&] {
    CliRegistry* registry = test_registry();
    PipeSideBundle pipe = pipe_alloc(64, 1);
    // The host side is freed before the shell starts, so the shell finds the pipe broken at once.
    pipe_free(pipe.alices_side);
    CliShell* shell = cli_shell_alloc([](void* context) { *static_cast<bool*>(context) = true; }, &greeted,
                                      pipe.bobs_side, registry);
    cli_shell_free_pipe_on_exit(shell);
    cli_shell_start(shell);
    cli_shell_join(shell);
    cli_shell_free(shell);
    cli_registry_free(registry);
  });
  // The welcome callback was never called: the session ended before anything was printed.
  EXPECT_FALSE(greeted);
}

struct MisuseCase {
  const char* name;
  void (*body)();
  std::string message;
};

void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }

class CliShellMisuse : public CliShellTest, public ::testing::WithParamInterface<MisuseCase> {};

// The body runs in a death-test child. It must halt with the failed check's message.
TEST_P(CliShellMisuse, StopsTheChip) { EXPECT_EXIT(run_in_thread(GetParam().body), kHalted, GetParam().message); }

INSTANTIATE_TEST_SUITE_P(
    Cli, CliShellMisuse,
    ::testing::Values(
        MisuseCase{"NoWelcome",
                   [] { cli_shell_alloc(nullptr, nullptr, pipe_alloc(8, 1).bobs_side, cli_registry_alloc()); },
                   failed_check("motd != nullptr")},
        MisuseCase{"NoPipe", [] { cli_shell_alloc(no_motd, nullptr, nullptr, cli_registry_alloc()); },
                   failed_check("pipe != nullptr")},
        MisuseCase{"NoRegistry", [] { cli_shell_alloc(no_motd, nullptr, pipe_alloc(8, 1).bobs_side, nullptr); },
                   failed_check("registry != nullptr")},
        MisuseCase{"PromptAfterStart",
                   [] {
                     // Setting the prompt is allowed only while the shell's thread is stopped.
                     // Started, the thread is no longer stopped, so the check halts.
                     CliShell* shell = cli_shell_alloc(no_motd, nullptr, pipe_alloc(8, 1).bobs_side, cli_registry_alloc());
                     cli_shell_start(shell);
                     cli_shell_set_prompt(shell, "late");
                   },
                   failed_check("quor_thread_get_state(shell->thread) == QuorThreadStateStopped")}));

}  // namespace
}  // namespace runtime_test
