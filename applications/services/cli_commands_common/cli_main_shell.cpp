// The welcome text of the host's shell.
#include <stdio.h>

#include "cli/shell/cli_shell.h"
#include "cli_commands.h"
#include "version/version.h"

void cli_main_motd(void*) {
  printf("\033[38;2;255;130;0m\r\n\033[97mWelcome to VUMO Bar \033[93m917\033[97m Command Line Interface!\r\n");
  printf("Read the manual: %s\r\n", CliShellManualAddress);
  printf("Run `help` or `?` to list available commands\r\n\r\n\033[0m");
  // The firmware line is optional: without version information, the greeting ends after the help
  // hint.
  const Version* version = version_get();
  if (version == nullptr) return;
  // The fields are branch, version and hash, with "-dirty" appended when the dirty flag is set,
  // then the build date.
  printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
         version_get_version(version), version_get_githash(version),
         version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
}
