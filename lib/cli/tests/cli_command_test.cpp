// The helpers every command shares: usage lines, and the Ctrl+C and
// broken-pipe check long-running commands make between outputs.
#include "cli/cli_command.h"

#include "cli_test_util.h"
#include "containers/pipe.h"
#include "quor/core/thread.h"
#include "rtos_sim.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

// The process exit code of a halted chip; EXPECT_EXIT matches a death test against it.
const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);

class CliCommand : public RuntimeTest {};

TEST_F(CliCommand, UsageNamesTheIllegalOptionWhenGivenOne) {
  std::string plain, illegal;
  run_in_thread([&] {
    plain = stdout_of([] { cli_print_usage("top", "[interval]", nullptr); });
    illegal = stdout_of([] { cli_print_usage("log", "[level]", "-x"); });
  });
  // Captured text has no line end after the usage line; the illegal-option form puts its own line,
  // ended by "\r\n", first.
  EXPECT_EQ(plain, "usage: top [interval]");
  EXPECT_EQ(illegal, "log: illegal option -- -x\r\nusage: log [level]");
}

// Bob's side becomes this thread's standard input and output, and Alice's side plays the terminal
// that types the bytes.
TEST_F(CliCommand, EtxOrABrokenPipeStopsAndAnyWaitingByteIsConsumed) {
  run_in_thread([] {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    pipe_install_as_stdio(pipe.bobs_side);
    PipeSide* command = pipe.bobs_side;

    EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(command));  // nothing waiting: no wait either
    pipe_send(pipe.alices_side, "a\x03q", 3);
    // The 'a' is taken from the pipe, so two bytes remain: the ETX and the 'q'.
    EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(command));  // 'a': read and dropped
    EXPECT_EQ(pipe_bytes_available(command), 2u);
    EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(command));  // Ctrl+C
    // The ETX was consumed as well; only the 'q' is still waiting.
    EXPECT_EQ(pipe_bytes_available(command), 1u);

    pipe_free(pipe.alices_side);  // the session ends with 'q' still waiting
    EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(command));
    // The check reports the broken pipe before reading, so the waiting 'q' stays in the buffer.
    EXPECT_EQ(pipe_bytes_available(command), 1u);  // a broken pipe reads nothing

    // The stdio callbacks hold Bob's side as their context, so they are cleared before that side
    // is freed.
    quor_thread_set_stdout_callback(nullptr, nullptr);
    quor_thread_set_stdin_callback(nullptr, nullptr);
    pipe_free(pipe.bobs_side);
  });
}

// A call that must halt; `message` is what the halted run must print, built by failed_check from
// the text of the failed check.
struct MisuseCase {
  const char* name;
  void (*body)();
  std::string message;
};

void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }

class CliCommandMisuse : public CliCommand, public ::testing::WithParamInterface<MisuseCase> {};

// The body runs in a gtest death-test child, which must end with the halt exit code and print the
// expected message.
TEST_P(CliCommandMisuse, StopsTheChip) { EXPECT_EXIT(run_in_thread(GetParam().body), kHalted, GetParam().message); }

INSTANTIATE_TEST_SUITE_P(Cli, CliCommandMisuse,
                         ::testing::Values(MisuseCase{"UsageWithoutCommand",
                                                      [] { cli_print_usage(nullptr, "x", nullptr); },
                                                      failed_check("cmd != nullptr")},
                                           MisuseCase{"UsageWithoutText", [] { cli_print_usage("x", nullptr, nullptr); },
                                                      failed_check("usage != nullptr")},
                                           MisuseCase{"EtxCheckWithoutPipe",
                                                      [] { cli_is_pipe_broken_or_is_etx_next_char(nullptr); },
                                                      failed_check("pipe != nullptr")}));

}  // namespace
}  // namespace runtime_test
