/*
 * Keeps commands in a hash map from owned name strings to records, guarded by a recursive mutex
 * that every change and lookup takes. Stored names are allocated here and freed when an entry is
 * deleted or the registry is freed. Each exclusive command owns a semaphore with a count of one,
 * and this code frees it only when the count shows no run in progress. Lookups copy the record out
 * so callers can run the command unlocked.
 */
#include "cli/cli_registry.h"

#include <string.h>

#include "quor/core/check.h"
#include "quor/core/common.h"
#include "quor/core/mutex.h"
#include "quor/core/semaphore.h"
#include "quor/core/string.h"

// Hash and equality go by content, so a key allocated just for a lookup finds the stored string of
// the same name.
size_t CliRegistryNameHash::operator()(const QuorString* name) const { return quor_string_hash(name); }

bool CliRegistryNameEqual::operator()(const QuorString* a, const QuorString* b) const {
  return quor_string_equal(a, b);
}

namespace {

// A record's own resources; an exclusive command's run semaphore must be
// free (no instance running), or a shell would release a freed semaphore.
void command_release(CliRegistryCommand* command) {
  if (command->run_semaphore == nullptr) return;
  // A count of 0 means a shell holds the semaphore for a running instance.
  quor_check(quor_semaphore_get_count(command->run_semaphore) == 1);
  quor_semaphore_free(command->run_semaphore);
  command->run_semaphore = nullptr;
}

}  // namespace

CliRegistry* cli_registry_alloc() {
  auto* registry = new CliRegistry{};
  // Recursive, so code holding the lock through cli_registry_lock may still call the locking
  // functions here.
  registry->mutex = quor_mutex_alloc(QuorMutexTypeRecursive);
  return registry;
}

void cli_registry_free(CliRegistry* registry) {
  quor_check(registry != nullptr);
  cli_registry_lock(registry);
  // Each record's semaphore and each owned name are released before the map drops its entries.
  for (auto& [name, command] : registry->commands) {
    command_release(&command);
    quor_string_free(name);
  }
  registry->commands.clear();
  quor_mutex_free(registry->mutex);
  delete registry;
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context) {
  cli_registry_add_command_ex(registry, name, flags, callback, context, CliCommandStackSizeDefault);
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_size) {
  quor_check(registry != nullptr);
  quor_check(name != nullptr);
  quor_check(callback != nullptr);
  // DontAttachStdio only matters to commands run on a thread of their own, so combining it with
  // UseShellThread is refused.
  quor_check(!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));
  // A name with a space could never be called, because the shell splits a typed line at its first
  // space.
  quor_check(strchr(name, ' ') == nullptr);

  CliRegistryCommand command{context, callback, flags, stack_size, nullptr};
  // Allocated before locking, so the replacement below only swaps records.
  if (flags & CliCommandFlagExclusive) command.run_semaphore = quor_semaphore_alloc(1, 1);

  // When the name is already stored, this key serves only for the lookup and is freed; the stored
  // string stays as the map's key.
  QuorString* key = quor_string_alloc_set_str(name);
  cli_registry_lock(registry);
  auto found = registry->commands.find(key);
  if (found != registry->commands.end()) {
    // The old record's semaphore must be free, so re-adding an exclusive command while it runs
    // fails the check.
    command_release(&found->second);
    found->second = command;
    quor_string_free(key);
  } else {
    registry->commands.emplace(key, command);
  }
  cli_registry_unlock(registry);
}

bool cli_registry_delete_command(CliRegistry* registry, const char* name) {
  quor_check(registry != nullptr);
  quor_check(name != nullptr);
  QuorString* key = quor_string_alloc_set_str(name);
  cli_registry_lock(registry);
  auto found = registry->commands.find(key);
  const bool present = found != registry->commands.end();
  if (present) {
    // The map's own key string is saved before erase, because erase makes it unreachable but does
    // not free it.
    QuorString* stored = found->first;
    command_release(&found->second);
    registry->commands.erase(found);
    quor_string_free(stored);
  }
  cli_registry_unlock(registry);
  // The lookup key is a separate allocation, freed after unlocking.
  quor_string_free(key);
  return present;
}

bool cli_registry_get_command(CliRegistry* registry, QuorString* name, CliRegistryCommand* result) {
  quor_check(registry != nullptr);
  quor_check(name != nullptr);
  quor_check(result != nullptr);
  cli_registry_lock(registry);
  auto found = registry->commands.find(name);
  const bool present = found != registry->commands.end();
  // The copy includes run_semaphore, and that pointer stays valid only until the command is
  // deleted or replaced.
  if (present) *result = found->second;
  cli_registry_unlock(registry);
  return present;
}

void cli_registry_lock(CliRegistry* registry) {
  quor_check(registry != nullptr);
  quor_check(quor_mutex_acquire(registry->mutex, QuorWaitForever) == QuorStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
  quor_check(registry != nullptr);
  quor_check(quor_mutex_release(registry->mutex) == QuorStatusOk);
}

CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry) {
  quor_check(registry != nullptr);
  return &registry->commands;
}
