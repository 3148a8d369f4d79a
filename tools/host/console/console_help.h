// What `help` prints: the console's command table seen as names, argument
// forms and one-line descriptions. Pure, so tests check the lines.
#pragma once

#include <span>
#include <string>
#include <vector>

struct CommandHelp {
  const char* name;
  const char* args;     // how the arguments are written; "" for none
  const char* summary;  // one line: what the command does
};

// `help` (empty topic): a heading, then every command in table order, one
// line each. `help NAME`: that command's line. An unknown NAME: one line
// saying so, with the names there are.
std::vector<std::string> help_lines(std::span<const CommandHelp> commands, const std::string& topic);
