/*
 * Runs an interactive shell on its own thread and event loop. Each data-arrived event reads one
 * byte from standard input and feeds it to the ANSI decoder. The decoded combo goes to the
 * completion menu and then to the line editor, and a one-shot timer, re-armed on every byte,
 * settles a lone ESC. cli_shell_execute_command looks a name up in the global registry before the
 * built-in one and runs the command inline or on a temporary thread that borrows the pipe. The
 * loop stops on exit or once a broken pipe has no input left; then set-up state is torn down and
 * the pipe side is freed if asked.
 */
#include "cli/shell/cli_shell.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell_completions.h"
#include "cli/shell/cli_shell_line.h"
#include "containers/pipe.h"
#include "quor/core/check.h"
#include "quor/core/event_loop.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"
#include "quor/core/semaphore.h"
#include "quor/core/string.h"
#include "quor/core/thread.h"

namespace {

constexpr const char* kTag = "CliShell";
constexpr const char* kThreadName = "CliShell";
// Help prints names in 30-column fields, this many to a row.
constexpr size_t kHelpNamesPerRow = 3;

// What a command's thread is handed; lives on the shell's stack while the shell waits.
struct CliCommandThreadData {
  // Points to the copied record in run_on_own_thread's stack frame, valid until the join there.
  CliRegistryCommand* command;
  PipeSide* pipe;
  QuorString* args;
};

// In dispatch order: the completion menu before the line editor.
const CliShellKeyComboSet* const component_key_combo_sets[CliShellComponentCount] = {
    &cli_shell_completions_key_combo_set, &cli_shell_line_key_combo_set};

bool same_combo(CliKeyCombo a, CliKeyCombo b) { return a.modifiers == b.modifiers && a.key == b.key; }

void dispatch(CliShell* shell, CliAnsiParserResult parsed) {
  // Unfinished sequences and unrecognized bytes reach no component, and they skip the line check
  // and the flush too.
  if (!parsed.is_done || parsed.result.key == CliKeyUnrecognized) return;
  for (size_t i = 0; i < CliShellComponentCount; i++) {
    const CliShellKeyComboSet* set = component_key_combo_sets[i];
    void* component = shell->components[i];
    bool handled = false;
    // A matching record whose action returns false lets later matching records, then the fallback,
    // try the key.
    for (size_t r = 0; r < set->count && !handled; r++) {
      if (same_combo(set->records[r].combo, parsed.result)) handled = set->records[r].action(parsed.result, component);
    }
    if (!handled && set->fallback != nullptr) handled = set->fallback(parsed.result, component);
    // A handled key is not offered to later components, e.g. a key the completion menu takes never
    // reaches the line editor.
    if (handled) break;
  }
  // Runs after every delivered key, whichever component took it, if any.
  cli_shell_line_check(static_cast<CliShellLine*>(shell->components[CliShellComponentLine]));
  fflush(stdout);
}

void on_data_arrived(PipeSide*, void* context) {
  auto* shell = static_cast<CliShell*>(context);
  // Re-armed on each byte, so the time-out fires only after CliAnsiEscapeTimeoutMs with no further
  // byte; in any state but after ESC it merely resets the decoder.
  quor_event_loop_timer_start(shell->ansi_parsing_timer, quor_ms_to_ticks(CliAnsiEscapeTimeoutMs));
  // One byte per event, from the pipe that install_pipe made standard input; a negative value
  // fails the check.
  const int c = getchar();
  quor_check(c >= 0);
  dispatch(shell, cli_ansi_parser_feed(shell->ansi_parser, static_cast<char>(c)));
}

void on_ansi_timeout(void* context) {
  auto* shell = static_cast<CliShell*>(context);
  dispatch(shell, cli_ansi_parser_feed_timeout(shell->ansi_parser));
}

// Input still waiting is handled first; the shell ends once the pipe is broken and empty.
void on_pipe_broken(PipeSide* pipe, void* context) {
  if (pipe_bytes_available(pipe) > 0) return;
  quor_event_loop_stop(static_cast<CliShell*>(context)->event_loop);
}

void install_pipe(CliShell* shell) {
  // The pipe becomes this thread's standard streams, so the shell's printf and getchar go through
  // it.
  pipe_install_as_stdio(shell->pipe);
  pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
  pipe_set_callback_context(shell->pipe, shell);
  pipe_set_data_arrived_callback(shell->pipe, on_data_arrived, QuorEventLoopEvent(0));
  pipe_set_broken_callback(shell->pipe, on_pipe_broken, QuorEventLoopEvent(0));
}

void uninstall_pipe(CliShell* shell) {
  pipe_detach_from_event_loop(shell->pipe);
  quor_thread_set_stdout_callback(nullptr, nullptr);  // sends what is still buffered first
  quor_thread_set_stdin_callback(nullptr, nullptr);
}

int32_t command_thread(void* context) {
  auto* data = static_cast<CliCommandThreadData*>(context);
  // The borrowed pipe becomes this thread's stdio unless the command asked to keep its own
  // streams.
  if (!(data->command->flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(data->pipe);
  data->command->execute_callback(data->pipe, data->args, data->command->context);
  // The command's buffered output goes out before the thread ends and the shell takes the pipe
  // back.
  fflush(stdout);
  return 0;
}

// Lends the pipe to a thread of the command's own and waits for it.
void run_on_own_thread(CliShell* shell, const char* name, CliRegistryCommand* command, QuorString* args) {
  // Detached first, so the shell's loop stops reacting to the pipe and only the command thread
  // reads it.
  uninstall_pipe(shell);
  CliCommandThreadData data{command, shell->pipe, args};
  QuorThread* thread = quor_thread_alloc_ex(name, command->stack_depth, command_thread, &data);
  quor_thread_start(thread);
  // Blocks the shell thread: no key is decoded by the shell until the command returns.
  quor_thread_join(thread);
  quor_thread_free(thread);
  // Puts back stdio and the pipe callbacks for the shell's next key.
  install_pipe(shell);
}

void set_up(CliShell* shell) {
  CliRegistry* builtins = cli_registry_alloc();
  // Run on the shell's thread: exit stops the shell's own event loop from within one of its
  // callbacks.
  const CliCommandFlag flags = CliCommandFlagParallelSafe | CliCommandFlagUseShellThread;
  cli_registry_add_command(builtins, "help", flags, cli_command_help, shell);
  cli_registry_add_command(builtins, "?", flags, cli_command_help, shell);
  cli_registry_add_command(builtins, "exit", flags, cli_command_exit, shell);
  shell->registries[CliShellRegistryIdBuiltinCommands] = builtins;

  // The line editor is made first because the completion menu is handed it.
  CliShellLine* line = cli_shell_line_alloc(shell);
  shell->components[CliShellComponentLine] = line;
  shell->components[CliShellComponentCompletions] = cli_shell_completions_alloc(shell->registries, shell, line);

  shell->ansi_parser = cli_ansi_parser_alloc();
  shell->event_loop = quor_event_loop_alloc();
  shell->ansi_parsing_timer =
      quor_event_loop_timer_alloc(shell->event_loop, on_ansi_timeout, QuorEventLoopTimerTypeOnce, shell);
  // Installed last, once the loop, decoder and timer used by the callbacks exist.
  install_pipe(shell);
}

void tear_down(CliShell* shell) {
  cli_shell_completions_free(static_cast<CliShellCompletions*>(shell->components[CliShellComponentCompletions]));
  cli_shell_line_free(static_cast<CliShellLine*>(shell->components[CliShellComponentLine]));
  shell->components[CliShellComponentCompletions] = nullptr;
  shell->components[CliShellComponentLine] = nullptr;
  // The pipe is detached before the event loop it is attached to is freed.
  uninstall_pipe(shell);
  quor_event_loop_timer_free(shell->ansi_parsing_timer);
  quor_event_loop_free(shell->event_loop);
  cli_ansi_parser_free(shell->ansi_parser);
  cli_registry_free(shell->registries[CliShellRegistryIdBuiltinCommands]);
  shell->ansi_parsing_timer = nullptr;
  shell->event_loop = nullptr;
  shell->ansi_parser = nullptr;
  shell->registries[CliShellRegistryIdBuiltinCommands] = nullptr;
}

int32_t shell_thread(void* context) {
  auto* shell = static_cast<CliShell*>(context);
  // A pipe that is already broken skips the whole session: no set-up, no welcome text and no
  // prompt.
  if (pipe_state(shell->pipe) != PipeStateBroken) {
    set_up(shell);
    quor_log_print_format(QuorLogLevelDebug, kTag, "Started");
    shell->motd(shell->callback_context);
    // The prompt follows the welcome text and is flushed before the loop waits for the first byte.
    cli_shell_line_prompt(static_cast<CliShellLine*>(shell->components[CliShellComponentLine]));
    fflush(stdout);
    quor_event_loop_run(shell->event_loop);
    quor_log_print_format(QuorLogLevelDebug, kTag, "Stopped");
    tear_down(shell);
  }
  // The side is freed even when the session was over before the shell began: its owner left it to us.
  if (shell->free_pipe_on_exit) pipe_free(shell->pipe);
  // Cleared so the shell keeps no pointer to a side that may now be freed.
  shell->pipe = nullptr;
  return 0;
}

void require_not_started(CliShell* shell) {
  quor_check(shell != nullptr);
  // Any thread state other than stopped fails the check.
  quor_check(quor_thread_get_state(shell->thread) == QuorThreadStateStopped);
}

}  // namespace

CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry) {
  quor_check(motd != nullptr);
  quor_check(pipe != nullptr);
  quor_check(registry != nullptr);
  // Value-initialized, so prompt, free_pipe_on_exit, the built-in registry and the components
  // start null or false until set_up.
  auto* shell = new CliShell{};
  shell->motd = motd;
  shell->callback_context = context;
  shell->pipe = pipe;
  shell->registries[CliShellRegistryIdGlobal] = registry;
  // Allocated but not started; the shell itself is the thread's context.
  shell->thread = quor_thread_alloc_ex(kThreadName, CliShellStackSize, shell_thread, shell);
  return shell;
}

void cli_shell_free(CliShell* shell) {
  require_not_started(shell);
  quor_thread_free(shell->thread);
  free(shell->prompt);
  delete shell;
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
  require_not_started(shell);
  free(shell->prompt);
  // A null prompt clears it, and cli_shell_get_prompt then returns "".
  shell->prompt = prompt ? strdup(prompt) : nullptr;
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
  require_not_started(shell);
  shell->free_pipe_on_exit = true;
}

void cli_shell_start(CliShell* shell) {
  require_not_started(shell);
  quor_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
  quor_check(shell != nullptr);
  quor_thread_join(shell->thread);
}

const char* cli_shell_get_prompt(CliShell* shell) {
  quor_check(shell != nullptr);
  return shell->prompt ? shell->prompt : "";
}

void cli_shell_execute_command(CliShell* shell, QuorString* command) {
  quor_check(shell != nullptr && command != nullptr);
  QuorString* name = quor_string_alloc();
  QuorString* args = quor_string_alloc();
  // Split at the first space only: "led set 1" gives name "led" and args "set 1"; a line with no
  // space gets empty args.
  const size_t space = quor_string_search_char(command, ' ', 0);
  if (space == QUOR_STRING_NOT_FOUND) {
    quor_string_set(name, command);
  } else {
    quor_string_set_n(name, command, 0, space);
    quor_string_set_n(args, command, space + 1, quor_string_size(command));
  }

  CliRegistryCommand found{};
  // The global registry is searched first, so a global command named "help" hides the built-in
  // one.
  if (!cli_registry_get_command(shell->registries[CliShellRegistryIdGlobal], name, &found) &&
      !cli_registry_get_command(shell->registries[CliShellRegistryIdBuiltinCommands], name, &found)) {
    printf("\033[31mcould not find command `%s`, try `help`\033[0m", quor_string_get_cstr(name));
  } else if (found.run_semaphore != nullptr && quor_semaphore_acquire(found.run_semaphore, 0) != QuorStatusOk) {
    printf("\033[31mcommand `%s` can only be run once, try closing other instances of the CLI shell\033[0m",
           quor_string_get_cstr(name));
  } else {
    if (found.flags & CliCommandFlagUseShellThread) {
      // Inline on the shell thread, with the pipe still as stdio; the event loop cannot dispatch
      // until it returns.
      found.execute_callback(shell->pipe, args, found.context);
    } else {
      run_on_own_thread(shell, quor_string_get_cstr(name), &found, args);
    }
    // Released only after the command returns on either path, so the semaphore covers the whole
    // run.
    if (found.run_semaphore != nullptr) quor_semaphore_release(found.run_semaphore);
  }
  quor_string_free(args);
  quor_string_free(name);
}

void cli_command_help(PipeSide*, QuorString*, void* context) {
  auto* shell = static_cast<CliShell*>(context);
  quor_check(shell != nullptr);
  printf("Available commands:\r\n\033[32m");
  size_t listed = 0;
  // Both registries, global first, each locked only for its own walk; the count runs across both,
  // so rows stay three names wide across the boundary.
  for (CliRegistry* registry : shell->registries) {
    cli_registry_lock(registry);
    for (const auto& entry : *cli_registry_get_commands(registry)) {
      printf("%-30s", quor_string_get_cstr(entry.first));
      if (++listed % kHelpNamesPerRow == 0) printf("\r\n");
    }
    cli_registry_unlock(registry);
  }
  // Ends the green colour begun before the list.
  printf("\033[0m\r\nFind out more: %s", CliShellManualAddress);
}

void cli_command_exit(PipeSide*, QuorString*, void* context) {
  auto* shell = static_cast<CliShell*>(context);
  quor_check(shell != nullptr);
  // The line editor is told before the loop is stopped.
  cli_shell_line_set_about_to_exit(static_cast<CliShellLine*>(shell->components[CliShellComponentLine]));
  quor_event_loop_stop(shell->event_loop);
}
