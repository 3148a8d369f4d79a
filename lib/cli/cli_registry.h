// The command registry: commands by exact (case-sensitive) name. The system
// keeps one global registry, published as record "cli" by the built-in
// commands' start-up hook; every shell adds a small one of its own.
//
// Registration and lookups take the registry's recursive mutex; a lookup
// copies the record, so a command runs without holding the lock. Whoever
// iterates the map (help, completions) holds the lock for the whole walk.
#pragma once

#include <stddef.h>

#include <unordered_map>

#include "cli/cli_command.h"

struct QuorMutex;
struct QuorSemaphore;
struct QuorString;

// The record under which the global registry is published.
constexpr const char* CliRegistryRecordName = "cli";

struct CliRegistryCommand {
  void* context;
  CliCommandExecuteCallback execute_callback;
  CliCommandFlag flags;
  size_t stack_depth;            // bytes of stack of the command's thread
  QuorSemaphore* run_semaphore;  // max 1, count 1, for CliCommandFlagExclusive only; else null
};

// Names hashed and compared by their bytes (quor_string_hash, quor_string_equal).
struct CliRegistryNameHash {
  size_t operator()(const QuorString* name) const;
};
struct CliRegistryNameEqual {
  bool operator()(const QuorString* a, const QuorString* b) const;
};
// The registry owns the name strings. Iteration follows the map's own order.
typedef std::unordered_map<QuorString*, CliRegistryCommand, CliRegistryNameHash, CliRegistryNameEqual>
    CliRegistryCommands;

struct CliRegistry {
  CliRegistryCommands commands;
  QuorMutex* mutex;  // recursive
};

CliRegistry* cli_registry_alloc();
void cli_registry_free(CliRegistry* registry);

// Registers `callback` under `name` with a stack of CliCommandStackSizeDefault
// bytes; a name already present is replaced (an exclusive command must not
// be running then). A null registry, name or callback, a name with a space,
// or CliCommandFlagUseShellThread with CliCommandFlagDontAttachStdio is a
// failed check.
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context);
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_size);

// Removes `name`; false when there is none. An exclusive command must not
// be running (failed check).
bool cli_registry_delete_command(CliRegistry* registry, const char* name);

// Copies the record of `name` into `result` and returns true; false (and
// `result` untouched) when there is none.
bool cli_registry_get_command(CliRegistry* registry, QuorString* name, CliRegistryCommand* result);

void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);
// The map itself: iterate it only between cli_registry_lock and cli_registry_unlock.
CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry);
