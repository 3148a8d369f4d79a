// The command registry: records as registered, replacement of a name,
// removal, exact lookups, iteration under the lock, and refused
// registrations.
#include "cli/cli_registry.h"

#include <map>
#include <string>

#include "quor/core/memmgr.h"
#include "quor/core/semaphore.h"
#include "quor/core/string.h"
#include "rtos_sim.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

// The process exit code of a halted chip, matched by EXPECT_EXIT.
const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);

class CliRegistryTest : public RuntimeTest {};

// Two distinct no-op callbacks, so a test can tell which registration a record came from by
// comparing function pointers.
void first_command(PipeSide*, QuorString*, void*) {}
void second_command(PipeSide*, QuorString*, void*) {}

// The record of `name`, or false.
bool lookup(CliRegistry* registry, const char* name, CliRegistryCommand* result) {
  // The lookup takes a QuorString key, so the name is wrapped for the call and freed straight
  // after; a hit copies the record into `result`.
  QuorString* key = quor_string_alloc_set_str(name);
  const bool found = cli_registry_get_command(registry, key, result);
  quor_string_free(key);
  return found;
}

// One record per way of registering: plain, with an explicit stack depth, and exclusive.
TEST_F(CliRegistryTest, ARecordKeepsItsCallbackContextFlagsAndStack) {
  run_in_thread([] {
    CliRegistry* registry = cli_registry_alloc();
    int context = 0;
    cli_registry_add_command(registry, "plain", CliCommandFlagParallelSafe, first_command, &context);
    cli_registry_add_command_ex(registry, "small", CliCommandFlagUseShellThread | CliCommandFlagExternal,
                                second_command, nullptr, 1024);
    cli_registry_add_command(registry, "once", CliCommandFlagExclusive, first_command, nullptr);

    CliRegistryCommand command{};
    ASSERT_TRUE(lookup(registry, "plain", &command));
    EXPECT_EQ(command.execute_callback, first_command);
    EXPECT_EQ(command.context, &context);
    EXPECT_EQ(command.flags, CliCommandFlagParallelSafe);
    // cli_registry_add_command gives a record a stack depth of 4096 when none is passed.
    EXPECT_EQ(command.stack_depth, 4096u);
    // Only exclusive commands get a run semaphore; this one and "small" have none.
    EXPECT_EQ(command.run_semaphore, nullptr);

    ASSERT_TRUE(lookup(registry, "small", &command));
    EXPECT_EQ(command.execute_callback, second_command);
    // Pins the numeric values of UseShellThread and External as 8 and 16, combined with a bitwise
    // or.
    EXPECT_EQ(command.flags, 8 | 16);
    EXPECT_EQ(command.stack_depth, 1024u);
    EXPECT_EQ(command.run_semaphore, nullptr);

    // An exclusive command gets a run semaphore: one instance may take it.
    ASSERT_TRUE(lookup(registry, "once", &command));
    ASSERT_NE(command.run_semaphore, nullptr);
    // With a zero time-out the first acquire takes the single count and the second fails at once
    // with QuorStatusErrorResource.
    EXPECT_EQ(quor_semaphore_acquire(command.run_semaphore, 0), QuorStatusOk);
    EXPECT_EQ(quor_semaphore_acquire(command.run_semaphore, 0), QuorStatusErrorResource);
    // Released so the semaphore is back at its full count of 1 before the registry is freed.
    EXPECT_EQ(quor_semaphore_release(command.run_semaphore), QuorStatusOk);
    cli_registry_free(registry);
  });
}

// A lookup matches only the exact name: case, a prefix, an extension, a trailing space, the empty
// name and a doubled "?" all miss.
TEST_F(CliRegistryTest, LookupsGoByTheExactNameAndAMissLeavesTheResultAlone) {
  run_in_thread([] {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "echo", CliCommandFlagDefault, first_command, nullptr);
    cli_registry_add_command(registry, "?", CliCommandFlagDefault, second_command, nullptr);
    CliRegistryCommand command{};
    EXPECT_TRUE(lookup(registry, "echo", &command));
    EXPECT_TRUE(lookup(registry, "?", &command));
    EXPECT_EQ(command.execute_callback, second_command);
    for (const char* miss : {"Echo", "ech", "echo2", "echo ", "", "??"}) {
      // Fills every field with a sentinel; by field order 0x1234 lands in context and 7 in
      // stack_depth, and a miss must leave both as they were.
      CliRegistryCommand untouched{reinterpret_cast<void*>(0x1234), nullptr, CliCommandFlagExternal, 7, nullptr};
      EXPECT_FALSE(lookup(registry, miss, &untouched)) << '"' << miss << '"';
      EXPECT_EQ(untouched.context, reinterpret_cast<void*>(0x1234));
      EXPECT_EQ(untouched.stack_depth, 7u);
    }
    cli_registry_free(registry);
  });
}

// A second registration replaces the whole record, the first one's run semaphore included, rather
// than adding a second entry.
TEST_F(CliRegistryTest, RegisteringANameTwiceKeepsTheSecondRecord) {
  run_in_thread([] {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "top", CliCommandFlagExclusive, first_command, nullptr);
    int context = 0;
    cli_registry_add_command_ex(registry, "top", CliCommandFlagDontAttachStdio, second_command, &context, 2048);
    CliRegistryCommand command{};
    ASSERT_TRUE(lookup(registry, "top", &command));
    EXPECT_EQ(command.execute_callback, second_command);
    EXPECT_EQ(command.context, &context);
    EXPECT_EQ(command.flags, CliCommandFlagDontAttachStdio);
    EXPECT_EQ(command.stack_depth, 2048u);
    EXPECT_EQ(command.run_semaphore, nullptr);  // the first record's went with it
    // Exactly one entry under "top" after both registrations.
    EXPECT_EQ(cli_registry_get_commands(registry)->size(), 1u);
    cli_registry_free(registry);
  });
}

// Deleting succeeds only while the name is present; a second delete of the same name and a
// never-registered name both return false.
TEST_F(CliRegistryTest, ARemovedCommandIsGoneAndOthersStay) {
  run_in_thread([] {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "free", CliCommandFlagExclusive, first_command, nullptr);
    cli_registry_add_command(registry, "uptime", CliCommandFlagDefault, second_command, nullptr);
    EXPECT_TRUE(cli_registry_delete_command(registry, "free"));
    EXPECT_FALSE(cli_registry_delete_command(registry, "free"));
    EXPECT_FALSE(cli_registry_delete_command(registry, "missing"));
    CliRegistryCommand command{};
    EXPECT_FALSE(lookup(registry, "free", &command));
    EXPECT_TRUE(lookup(registry, "uptime", &command));
    // The name can come back.
    cli_registry_add_command(registry, "free", CliCommandFlagDefault, second_command, nullptr);
    EXPECT_TRUE(lookup(registry, "free", &command));
    EXPECT_EQ(command.execute_callback, second_command);
    cli_registry_free(registry);
  });
}

// Nine names, with "echo" registered again with second_command; scoring 10 for second_command and
// 1 for first_command shows "echo" holds only its replacement, and any name seen twice would add
// to its score.
TEST_F(CliRegistryTest, IterationUnderTheLockSeesEveryNameOnce) {
  std::map<std::string, int> seen;
  run_in_thread([&] {
    CliRegistry* registry = cli_registry_alloc();
    const char* names[] = {"top", "crypto", "netstat", "free", "echo", "log", "uptime", "free_blocks", "device_info"};
    for (const char* name : names) cli_registry_add_command(registry, name, CliCommandFlagDefault, first_command, nullptr);
    cli_registry_add_command(registry, "echo", CliCommandFlagDefault, second_command, nullptr);
    cli_registry_lock(registry);
    cli_registry_lock(registry);  // recursive: a command listing may look commands up meanwhile
    CliRegistryCommand command{};
    // A lookup from the thread that holds the lock twice still completes.
    EXPECT_TRUE(lookup(registry, "log", &command));
    // The map is walked while the registry is locked; its keys are QuorStrings, read here as C
    // strings.
    for (const auto& [name, record] : *cli_registry_get_commands(registry)) {
      seen[quor_string_get_cstr(name)] += record.execute_callback == second_command ? 10 : 1;
    }
    cli_registry_unlock(registry);
    cli_registry_unlock(registry);
    cli_registry_free(registry);
  });
  EXPECT_EQ(seen, (std::map<std::string, int>{{"top", 1},
                                              {"crypto", 1},
                                              {"netstat", 1},
                                              {"free", 1},
                                              {"echo", 10},
                                              {"log", 1},
                                              {"uptime", 1},
                                              {"free_blocks", 1},
                                              {"device_info", 1}}));
}

// Replacing, deleting and finally freeing must each give back what they took: the free heap
// afterwards equals the amount before the registry was allocated.
TEST_F(CliRegistryTest, FreeingTheRegistryGivesBackNamesRecordsAndSemaphores) {
  run_in_thread([] {
    const size_t free_before = memmgr_get_free_heap();
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "a-name-longer-than-the-inline-text", CliCommandFlagExclusive, first_command,
                             nullptr);
    cli_registry_add_command(registry, "a-name-longer-than-the-inline-text", CliCommandFlagExclusive, second_command,
                             nullptr);
    cli_registry_add_command(registry, "gone", CliCommandFlagExclusive, first_command, nullptr);
    cli_registry_delete_command(registry, "gone");
    cli_registry_add_command(registry, "stays", CliCommandFlagExclusive, first_command, nullptr);
    cli_registry_free(registry);
    EXPECT_EQ(memmgr_get_free_heap(), free_before);
  });
}

// ---- refused registrations -------------------------------------------------------------------

struct MisuseCase {
  const char* name;
  void (*body)();
  std::string message;
};

void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }

class CliRegistryMisuse : public CliRegistryTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(CliRegistryMisuse, StopsTheChip) { EXPECT_EXIT(run_in_thread(GetParam().body), kHalted, GetParam().message); }

// Checks raised in the registry's own source name this file in the expected message; the last
// three cases build their message from the check text alone.
constexpr const char* kRegistrySource = "lib/cli/cli_registry.cpp";

INSTANTIATE_TEST_SUITE_P(
    Cli, CliRegistryMisuse,
    ::testing::Values(
        MisuseCase{"NoRegistry",
                   [] { cli_registry_add_command(nullptr, "x", CliCommandFlagDefault, first_command, nullptr); },
                   failed_check("registry != nullptr", kRegistrySource)},
        MisuseCase{"NoName",
                   [] {
                     // The chip halts inside this call, which ends the child process, so the
                     // registry is not freed.
                     cli_registry_add_command(cli_registry_alloc(), nullptr, CliCommandFlagDefault, first_command,
                                              nullptr);
                   },
                   failed_check("name != nullptr", kRegistrySource)},
        MisuseCase{"NoCallback",
                   [] { cli_registry_add_command(cli_registry_alloc(), "x", CliCommandFlagDefault, nullptr, nullptr); },
                   failed_check("callback != nullptr", kRegistrySource)},
        MisuseCase{"ASpaceInTheName",
                   [] {
                     // A name with a space is refused at registration.
                     cli_registry_add_command(cli_registry_alloc(), "two words", CliCommandFlagDefault, first_command,
                                              nullptr);
                   },
                   failed_check("strchr(name, ' ') == nullptr")},
        MisuseCase{"ShellThreadWithoutStdio",
                   [] {
                     // Running on the shell thread and not attaching stdio cannot be combined.
                     cli_registry_add_command(cli_registry_alloc(), "x",
                                              CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio,
                                              first_command, nullptr);
                   },
                   failed_check("!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio))")},
        MisuseCase{"ReplacingARunningExclusiveCommand",
                   [] {
                     // Replacing an exclusive command while its semaphore is taken must halt: the
                     // check wants the count back at 1.
                     CliRegistry* registry = cli_registry_alloc();
                     cli_registry_add_command(registry, "x", CliCommandFlagExclusive, first_command, nullptr);
                     CliRegistryCommand command{};
                     lookup(registry, "x", &command);
                     // The zero-time-out acquire drops the count to 0, as a running instance holds
                     // it.
                     quor_semaphore_acquire(command.run_semaphore, 0);  // an instance runs
                     cli_registry_add_command(registry, "x", CliCommandFlagDefault, first_command, nullptr);
                   },
                   failed_check("quor_semaphore_get_count(command->run_semaphore) == 1")}));

}  // namespace
}  // namespace runtime_test
