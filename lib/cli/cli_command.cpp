/*
 * Helpers that commands share: printing usage lines, and polling a command's pipe for Ctrl+C or a
 * broken session without blocking when no input is waiting.
 */
#include "cli/cli_command.h"

#include <stdio.h>

#include "containers/pipe.h"
#include "quor/core/check.h"
#include "quor/core/common.h"
#include "quor/core/thread.h"

namespace {
constexpr char kEtx = 0x03;
}

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
  quor_check(cmd != nullptr);
  quor_check(usage != nullptr);
  if (arg != nullptr) {
    printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
  } else {
    printf("usage: %s %s", cmd, usage);
  }
}

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe) {
  quor_check(pipe != nullptr);
  if (pipe_state(pipe) == PipeStateBroken) return true;
  // Checking what is available first keeps the read below from blocking when nothing is waiting.
  if (pipe_bytes_available(pipe) == 0) return false;
  char c = 0;
  quor_thread_stdin_read(&c, 1, QuorWaitForever);
  return c == kEtx;
}
