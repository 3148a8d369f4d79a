/*
 * Turns the command table into the lines `help` prints: each command becomes two spaces, its name
 * and argument form, padding out to a fixed column, then its summary. A topic picks one entry by
 * exact name, or lists every name when none matches.
 */
#include "console_help.h"

#include <algorithm>

namespace {

constexpr size_t kUsageColumn = 28;  // descriptions line up after the widest usage in practice

std::string usage_of(const CommandHelp& command) {
  std::string usage = command.name;
  if (command.args[0] != '\0') usage += std::string(" ") + command.args;
  return usage;
}

std::string line_of(const CommandHelp& command) {
  std::string line = "  " + usage_of(command);
  // A usage at or past the column gets two spaces instead, so a summary never runs into it; "
  // quit" (6 characters) gets 22 spaces.
  line += line.size() < kUsageColumn ? std::string(kUsageColumn - line.size(), ' ') : std::string("  ");
  return line + command.summary;
}

}  // namespace

std::vector<std::string> help_lines(std::span<const CommandHelp> commands, const std::string& topic) {
  if (topic.empty()) {
    std::vector<std::string> lines = {"commands (help COMMAND for one):"};
    for (const CommandHelp& command : commands) lines.push_back(line_of(command));
    return lines;
  }
  const auto found =
      std::find_if(commands.begin(), commands.end(), [&](const CommandHelp& c) { return topic == c.name; });
  if (found != commands.end()) return {line_of(*found)};
  std::string names;
  for (const CommandHelp& command : commands) names += std::string(names.empty() ? "" : ", ") + command.name;
  return {"no command '" + topic + "' to explain; the commands are: " + names};
}
