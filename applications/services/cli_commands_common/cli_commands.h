// The system's command line commands that need nothing beyond the runtime
// (thread and heap monitors, log streaming, up-time, echo), the global
// command registry's start-up hook, and the welcome text of the host's
// shell. Commands run on a thread of their own that the shell made, their
// standard output and input being the shell's pipe. The command table
// also names `netstat` (services/cli_si917) and `crypto` (system/crypto).
#pragma once

#include <stddef.h>

#include "cli/cli_command.h"

struct CliRegistry;
struct PipeSide;
struct QuorString;

// An entry of the command table.
struct VorlixInternalCommandApplication {
  CliCommandExecuteCallback callback;
  const char* name;
  size_t stack_size;  // bytes of the command thread's stack
  CliCommandFlag flags;
};

// The commands registered at start, in order.
extern const VorlixInternalCommandApplication VORLIX_CLI_COMMANDS[];
extern const size_t VORLIX_CLI_COMMANDS_COUNT;

// Start-up hook: creates the global registry, fills it and publishes it as
// record "cli" (CliRegistryRecordName).
void cli_on_system_start();
// Registers "device_info" (parallel-safe, 4096 bytes of stack), then the
// table's commands in table order, each with a null context.
void cli_commands_init(CliRegistry* registry);

// The welcome text of the host's shell (context unused).
void cli_main_motd(void* context);

// `top [interval]`: the thread table, refreshed every `interval` ms (default
// 1000) until Ctrl+C or the end of the session; 0 or less prints one frame.
void cli_command_top(PipeSide* pipe, QuorString* args, void* context);
// `free`: the heap's and the pool's figures.
void cli_command_free(PipeSide* pipe, QuorString* args, void* context);
// `free_blocks`: the heap's free blocks, one a line.
void cli_command_free_blocks(PipeSide* pipe, QuorString* args, void* context);
// `echo [text]`: the text and a line break.
void cli_command_echo(PipeSide* pipe, QuorString* args, void* context);
// `log [level]`: the log's lines, at `level` until Ctrl+C or the end of the
// session (then the level before); `log ?` or an unknown level lists the levels.
void cli_command_log(PipeSide* pipe, QuorString* args, void* context);
// `device_info`: the device information registry's properties, one a line
// as "%-30s: %s" (record "device_info").
void cli_command_device_info(PipeSide* pipe, QuorString* args, void* context);
// `uptime`: days, hours, minutes and seconds since start.
void cli_command_uptime(PipeSide* pipe, QuorString* args, void* context);
