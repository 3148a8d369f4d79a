// The command table, its registration and the start-up hook.
#include "cli_commands.h"

#include "cli/cli_registry.h"
#include "crypto_command.h"
#include "netstat_cli.h"
#include "quor/core/record.h"

// Each entry's stack size and flags go to the registry unchanged: crypto gets 4096 bytes and every
// other entry gets 2048.
const VorlixInternalCommandApplication VORLIX_CLI_COMMANDS[] = {
    {cli_command_top, "top", 2048, CliCommandFlagDefault},
    {crypto_command, "crypto", 4096, CliCommandFlagDefault},
    {netstat_cli_command_entry, "netstat", 2048, CliCommandFlagDefault},
    {cli_command_free, "free", 2048, CliCommandFlagDefault},
    {cli_command_echo, "echo", 2048, CliCommandFlagDefault},
    {cli_command_log, "log", 2048, CliCommandFlagDefault},
    {cli_command_uptime, "uptime", 2048, CliCommandFlagDefault},
    {cli_command_free_blocks, "free_blocks", 2048, CliCommandFlagDefault},
};
// The count comes from the array's size, so adding or removing an entry needs no other change. The
// eight entries shown give 8, which the test pins.
const size_t VORLIX_CLI_COMMANDS_COUNT = sizeof VORLIX_CLI_COMMANDS / sizeof VORLIX_CLI_COMMANDS[0];

void cli_commands_init(CliRegistry* registry) {
  // device_info is registered outside the table, so the registry always holds one more command
  // than the table.
  cli_registry_add_command_ex(registry, "device_info", CliCommandFlagParallelSafe, cli_command_device_info, nullptr,
                              CliCommandStackSizeDefault);
  for (size_t i = 0; i < VORLIX_CLI_COMMANDS_COUNT; i++) {
    const VorlixInternalCommandApplication& command = VORLIX_CLI_COMMANDS[i];
    // Entries are added in table order, and each one has a null context.
    cli_registry_add_command_ex(registry, command.name, command.flags, command.callback, nullptr, command.stack_size);
  }
}

void cli_on_system_start() {
  CliRegistry* registry = cli_registry_alloc();
  // Every command is added before the record exists, so anyone who opens the "cli" record finds a
  // registry that is already full.
  cli_commands_init(registry);
  quor_record_create(CliRegistryRecordName, registry);  // lives as long as the system
}
