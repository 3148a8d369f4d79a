// The shell's line editor, completion menu and command dispatch over
// arbitrary bytes from the host's terminal, through the shell's pipe as the
// host-link command line drives it.
//
// Input: one byte for the length of the pieces the bytes arrive in (1..64;
// the escape time-out strikes between pieces), then the bytes; a byte 0xFF
// stands for 256 "x" typed at once, so that lines reach their bound.
//
// Checked:
// - the editor's own invariants after every key (a failed check halts the
//   chip, which the harness turns into a crash): the cursor within its line,
//   every line within CliShellLineMaxLength, the history within its slots;
// - every command line the shell runs is within the bound, trimmed and
//   without line ends;
// - the shell consumes everything typed, ends once the host leaves, and gives
//   back every byte of the firmware heap it took.
#include <stdint.h>
#include <stdio.h>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "cli/shell/cli_shell_line.h"
#include "containers/pipe.h"
#include "firmware_harness.h"
#include "quor/core/kernel.h"
#include "quor/core/memmgr.h"
#include "quor/core/string.h"

namespace {

constexpr size_t kInputCapacity = 1024;   // the host link's pipe
constexpr size_t kOutputCapacity = 1024;
constexpr uint32_t kPieceGapMs = 20;      // beyond the escape time-out
constexpr uint8_t kManyX = 0xFF;
constexpr size_t kManyXCount = 256;

CliRegistry* g_registry;

// Every command: what it was given must be a line the editor could have submitted.
void check_args(PipeSide*, QuorString* args, void*) {
  const size_t size = quor_string_size(args);
  FUZZ_CHECK(size <= CliShellLineMaxLength);
  FUZZ_CHECK(quor_string_search_char(args, '\r', 0) == QUOR_STRING_NOT_FOUND);
  FUZZ_CHECK(quor_string_search_char(args, '\n', 0) == QUOR_STRING_NOT_FOUND);
  if (size > 0) FUZZ_CHECK(quor_string_get_char(args, size - 1) != ' ');
  printf("ok\r\n");
}

void drain(PipeSide* host) {
  char sink[256];
  for (size_t n = pipe_bytes_available(host); n > 0; n = pipe_bytes_available(host)) {
    pipe_receive(host, sink, n < sizeof sink ? n : sizeof sink);
  }
}

// Sends what fits and lets the shell work, never blocking on a shell that waits for its output to be
// read; what a shell that has ended (exit, Ctrl+D) no longer reads is dropped.
void type(PipeSide* host, const char* bytes, size_t size) {
  while (size > 0 && pipe_state(host) == PipeStateOpen) {
    size_t n = pipe_spaces_available(host);
    if (n > size) n = size;
    if (n > 0) pipe_send(host, bytes, n);
    bytes += n;
    size -= n;
    quor_delay_ms(1);
    drain(host);
  }
}

void setup() {
  g_registry = cli_registry_alloc();
  // Names that share prefixes, for the completion menu; each kind of command run.
  for (const char* name : {"say", "sail", "sat", "salt", "echo", "ear", "top"}) {
    cli_registry_add_command(g_registry, name, CliCommandFlagDefault, check_args, nullptr);
  }
  cli_registry_add_command(g_registry, "here", CliCommandFlagUseShellThread, check_args, nullptr);
  cli_registry_add_command(g_registry, "solo", CliCommandFlagExclusive, check_args, nullptr);
  cli_registry_add_command(g_registry, "quiet", CliCommandFlagDontAttachStdio, check_args, nullptr);
}

void run(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const size_t piece = 1 + data[0] % 64;
  const size_t heap_before = memmgr_get_free_heap();

  PipeSideBundle pipe = pipe_alloc_ex(PipeSideReceiveSettings{kOutputCapacity, 1},
                                      PipeSideReceiveSettings{kInputCapacity, 1});
  CliShell* shell = cli_shell_alloc([](void*) {}, nullptr, pipe.bobs_side, g_registry);
  cli_shell_set_prompt(shell, "917");
  cli_shell_free_pipe_on_exit(shell);
  cli_shell_start(shell);

  static char many_x[kManyXCount];
  for (char& c : many_x) c = 'x';
  for (size_t start = 1; start < size; start += piece) {
    for (size_t i = start; i < size && i < start + piece; i++) {
      if (data[i] == kManyX) {
        type(pipe.alices_side, many_x, sizeof many_x);
      } else {
        type(pipe.alices_side, reinterpret_cast<const char*>(&data[i]), 1);
      }
    }
    quor_delay_ms(kPieceGapMs);
    drain(pipe.alices_side);
  }
  // Everything typed is read before the host leaves (unless the shell ended on exit or Ctrl+D).
  while (pipe_spaces_available(pipe.alices_side) < kInputCapacity && pipe_state(pipe.alices_side) == PipeStateOpen &&
         quor_thread_get_state(shell->thread) != QuorThreadStateStopped) {
    quor_delay_ms(1);
    drain(pipe.alices_side);
  }
  pipe_free(pipe.alices_side);
  cli_shell_join(shell);
  cli_shell_free(shell);
  FUZZ_CHECK(memmgr_get_free_heap() == heap_before);
}

}  // namespace

int main(int argc, char** argv) { fuzz_firmware::run_fuzzer(argc, argv, {setup, run}); }
