// The command shell: an interactive command interpreter bound to one side of
// a pipe. It runs on a thread of its own ("CliShell") with its own event
// loop, decodes the incoming bytes into keys (cli/cli_ansi.h), offers each
// key to the completion menu and then to the line editor, and runs the
// command lines the editor submits: looked up in the global registry, then
// in the shell's own registry of built-in commands ("help", "?", "exit"),
// normally on a fresh thread that borrows the pipe as its standard input
// and output while the shell waits.
//
// Life: alloc (prompt and pipe ownership may be set), start, running until
// `exit`, Ctrl+D or a broken pipe whose input has been consumed; then the
// owner joins and frees it. The owner (the host-link command line) ends a
// session by freeing its own side of the pipe: the shell then ends once the
// command running, if any, has returned.
#pragma once

#include <stddef.h>

#include "cli/cli_ansi.h"

struct CliRegistry;
struct CliShellCompletions;
struct CliShellLine;
struct PipeSide;
struct QuorEventLoop;
struct QuorEventLoopTimer;
struct QuorString;
struct QuorThread;

// The welcome text, printed once on the shell's thread when it starts.
typedef void (*CliShellMotd)(void* context);

enum CliShellRegistryId : size_t {
  CliShellRegistryIdGlobal = 0,
  CliShellRegistryIdBuiltinCommands = 1,
  CliShellRegistryIdCount = 2,
};

enum CliShellComponent : size_t {
  CliShellComponentCompletions = 0,
  CliShellComponentLine = 1,
  CliShellComponentCount = 2,
};

// The shell thread's stack in bytes.
constexpr size_t CliShellStackSize = 4096;
// Where `help` and the welcome text send a reader for the whole manual.
constexpr const char* CliShellManualAddress = "https://docs.vumo.io/bar/cli";

// A component's reaction to a key: true when it handled the key, which ends
// the dispatch.
typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* component_context);

struct CliShellKeyComboRecord {
  CliKeyCombo combo;
  CliShellKeyComboAction action;
};

// A component's key bindings: records tried in order (every one whose
// modifiers and key equal the combo), then the fallback, if any.
struct CliShellKeyComboSet {
  CliShellKeyComboAction fallback;
  size_t count;
  const CliShellKeyComboRecord* records;
};

struct CliShell {
  CliShellMotd motd;
  void* callback_context;  // of motd
  bool free_pipe_on_exit;
  CliRegistry* registries[CliShellRegistryIdCount];  // global (not owned), built-in (owned, made at start)
  QuorThread* thread;
  char* prompt;  // prompt name, owned; null reads as empty
  QuorEventLoop* event_loop;
  CliAnsiParser* ansi_parser;
  QuorEventLoopTimer* ansi_parsing_timer;  // one-shot, CliAnsiEscapeTimeoutMs
  void* components[CliShellComponentCount];  // CliShellCompletions*, CliShellLine*
  PipeSide* pipe;
};

// `motd`, `pipe` and `registry` must be non-null (failed checks). The thread
// is made but not started.
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry);
// Frees the thread and the shell; the shell must have ended (joined).
void cli_shell_free(CliShell* shell);

// Only before cli_shell_start (failed check otherwise). The text is copied.
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
// The shell frees its pipe side when it ends. Only before cli_shell_start.
void cli_shell_free_pipe_on_exit(CliShell* shell);

void cli_shell_start(CliShell* shell);
// Waits for the shell's thread to end.
void cli_shell_join(CliShell* shell);

// The prompt name, "" when none was set.
const char* cli_shell_get_prompt(CliShell* shell);

// Runs a command line ("name arguments") as typed; on the shell's thread.
void cli_shell_execute_command(CliShell* shell, QuorString* command);

// The built-in commands (context: the shell).
void cli_command_help(PipeSide* pipe, QuorString* args, void* context);
void cli_command_exit(PipeSide* pipe, QuorString* args, void* context);
