// The console's help: built from the table that dispatches the commands.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "console.h"
#include "console_help.h"

namespace {

// Every command a person can type at the console.
const std::vector<std::string> kTyped = {"help",    "status",  "channels", "info", "send",   "sendhex", "light",
                                         "brightness", "wifi", "ble", "tls", "backup", "matter", "press", "release", "click",
                                         "switch", "turn",    "led",     "cli",      "quit",     "exit"};

// The table must list the commands in the same order as kTyped, since the vectors are compared
// element by element, and with no name repeated.
TEST(ConsoleHelp, ListsEveryCommandOnceWithADescription) {
  const std::vector<CommandHelp> table = Console::help_table();
  std::vector<std::string> names;
  for (const CommandHelp& c : table) names.push_back(c.name);
  EXPECT_EQ(names, kTyped) << "a command the console takes is missing from the table, or one too many";
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "a name twice";

  // An empty topic gives the heading followed by one line per command, in table order.
  const std::vector<std::string> lines = help_lines(table, "");
  ASSERT_EQ(lines.size(), table.size() + 1) << "a heading, then one line per command";
  EXPECT_EQ(lines[0], "commands (help COMMAND for one):");
  for (size_t i = 0; i < table.size(); i++) {
    const std::string& line = lines[i + 1];
    // A usage is two spaces, the name, then a space and the arguments only when the arguments are
    // non-empty. rfind at position 0 checks that the line starts with it.
    const std::string usage = "  " + std::string(table[i].name) + (table[i].args[0] ? " " : "") + table[i].args;
    EXPECT_EQ(line.rfind(usage, 0), 0u) << "line " << i + 1 << " does not start with its usage: " << line;
    EXPECT_GT(std::string(table[i].summary).size(), 10u) << table[i].name << " has no real description";
    EXPECT_NE(line.find(table[i].summary), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line per command: " << line;
  }
}

TEST(ConsoleHelp, OneCommandOrAnUnknownName) {
  const std::vector<CommandHelp> table = {{"send", "CHANNEL TEXT", "send TEXT on a channel"},
                                          {"quit", "", "end the console"}};
  struct Case {
    const char* topic;
    std::vector<std::string> expected;
  };
  // Summaries start at column 28, padded with spaces; "  send CHANNEL TEXT" is 19 characters
  // followed by 9 spaces. A topic must match a name exactly, case included. An unknown topic lists
  // all names, separated by commas.
  const std::vector<Case> cases = {
      {"send", {"  send CHANNEL TEXT         send TEXT on a channel"}},
      {"quit", {"  quit                      end the console"}},
      {"frobnicate", {"no command 'frobnicate' to explain; the commands are: send, quit"}},
      {"SEND", {"no command 'SEND' to explain; the commands are: send, quit"}},  // names are typed as listed
  };
  for (const auto& c : cases) EXPECT_EQ(help_lines(table, c.topic), c.expected) << "help " << c.topic;
}

TEST(ConsoleHelp, ALongUsageStillLeavesRoomBeforeTheDescription) {
  // The 38-character usage is longer than the column-28 padding, so two spaces still separate it
  // from the summary.
  const std::vector<CommandHelp> table = {{"switch", "vumo|status|off|apps|settings", "move the mode switch"}};
  EXPECT_EQ(help_lines(table, "switch"),
            std::vector<std::string>{"  switch vumo|status|off|apps|settings  move the mode switch"});
}

}  // namespace
