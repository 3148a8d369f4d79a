// What every command of the command line implements, its flags, and the
// helpers commands share for usage lines and for stopping on Ctrl+C.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct PipeSide;
struct QuorString;

// `pipe`: the shell's side of its pipe. `args`: the text after the command
// name and its separating space, possibly empty; the command may consume it.
// `context`: the pointer given at registration. Output goes to standard
// output (the pipe, unless the command asked not to have it attached).
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, QuorString* args, void* context);

enum CliCommandFlag : uint8_t {
  CliCommandFlagDefault = 0,
  CliCommandFlagParallelSafe = 1,     // stored only
  CliCommandFlagInsomniaSafe = 2,     // stored only
  CliCommandFlagDontAttachStdio = 4,  // the command thread leaves its standard streams alone
  CliCommandFlagUseShellThread = 8,   // runs on the shell's thread, not a thread of its own
  CliCommandFlagExternal = 16,        // stored only
  CliCommandFlagExclusive = 32,       // one instance at a time across all shells
};

constexpr CliCommandFlag operator|(CliCommandFlag a, CliCommandFlag b) {
  return static_cast<CliCommandFlag>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}

// Bytes of stack of a command's thread unless registered otherwise.
constexpr size_t CliCommandStackSizeDefault = 4096;

// Prints "usage: CMD USAGE", or with `arg` "CMD: illegal option -- ARG\r\nusage: CMD USAGE".
void cli_print_usage(const char* cmd, const char* usage, const char* arg);

// For long-running commands, between outputs: true when the pipe is broken,
// or when a byte is waiting and it is ETX (Ctrl+C). A waiting byte is read
// from standard input and consumed whatever it is; nothing waiting is false.
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe);
