// The line editor and the completion menu through the shell's pipe: the
// bytes each key sends back, the line each run submits, the history, and
// completion with one match, several (the grid walked with the arrows) and
// none.
#include "cli/shell/cli_shell_line.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "quor/core/string.h"
#include "runtime_fixture.h"
#include "shell_session.h"

namespace runtime_test {
namespace {

// Prints its arguments between angle brackets, the form that ran() builds as the expected output
// of every run in this file.
void say(PipeSide*, QuorString* args, void*) { printf("<%s>", quor_string_get_cstr(args)); }

// "say" and, for the completions, "echo" (the only global name with "e", beside the built-in "exit").
CliRegistry* editor_registry() {
  // The shell adds the built-ins help, ? and exit on its own. The completion tests rely on them:
  // "he" matches only help, and "e" matches echo and exit.
  CliRegistry* registry = cli_registry_alloc();
  cli_registry_add_command(registry, "say", CliCommandFlagDefault, say, nullptr);
  cli_registry_add_command(registry, "echo", CliCommandFlagDefault, say, nullptr);
  return registry;
}

// What the shell prints when it runs "say ARGS", or for an empty line.
std::string ran(const char* args) { return args ? "\r\n<" + std::string(args) + ">" + kPrompt : kPrompt; }

// Pads a name to one 30-column cell of the completion menu. The name must be shorter than 30
// characters, as every name here is.
std::string cell(const std::string& name) { return name + std::string(30 - name.size(), ' '); }
// Wraps a cell in reverse video (SGR 7) and a reset (SGR 0), which is how the menu marks the
// selected entry.
std::string highlighted(const std::string& name) { return "\033[7m" + cell(name) + "\033[0m"; }

class CliShellLineTest : public RuntimeTest {};

// Each case types its keys, then Enter. The line that runs shows what the editing left in the
// buffer, apart from what was echoed.
struct EditCase {
  // The label that PrintTo shows for the case.
  const char* name;
  std::string keys;
  std::string echo;  // what the keys print
  const char* runs;  // the arguments of "say" that Enter then runs; null: the line is empty
};

// gtest prints a failing parameter through this, so a failure shows the case name rather than raw
// escape bytes.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class CliShellEditing : public CliShellLineTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(CliShellEditing, EchoesTheKeysAndRunsTheLine) {
  std::string echo, run;
  // The session, the registry and every call live inside run_in_thread. Only the captured strings
  // are checked outside it.
  run_in_thread([&] {
    CliRegistry* registry = editor_registry();
    ShellSession session(registry);
    // The keys and Enter are typed in separate calls, so echo holds only the editing output and
    // run holds only what Enter produced.
    echo = session.type(GetParam().keys);
    run = session.type("\r");
    // The shell is joined before the registry it reads from is freed.
    session.end();
    cli_registry_free(registry);
  });
  EXPECT_EQ(echo, GetParam().echo);
  EXPECT_EQ(run, ran(GetParam().runs));
}

// Screen columns after the prompt "917>: ": cursor index i is column 7 + i.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliShellEditing,
    ::testing::Values(
        EditCase{"Typing", "say ab", "say ab", "ab"},
        EditCase{"InsertInTheMiddle", "say ab\x1b[DX", "say ab\033[1D\033[4hX\033[4l", "aXb"},
        EditCase{"BackspaceAtTheEnd", "say ab\x7f", "say ab\033[1D\033[0K", "a"},
        EditCase{"BackspaceInTheMiddle", "say abc\x1b[D\x08", "say abc\033[1D\033[1Dc\033[0K\033[1D", "ac"},
        EditCase{"BackspaceAtTheStartRingsTheBell", "\x7f", "\a", nullptr},
        EditCase{"LeftAtTheStartAndRightAtTheEndStay", "s\x1b[D\x1b[D\x1b[C\x1b[C" "ay a",
                 "s\033[1D\033[1C" "ay a", "a"},
        EditCase{"HomeThenEnd", "say ab\x1b[H\x1b[F!", "say ab\033[" + column(0) + "G\033[" + column(6) + "G!", "ab!"},
        EditCase{"CtrlLeftWalksRunsToTheStart", "say ab cd\x1b[1;5D\x1b[1;5D\x1b[1;5D\x1b[1;5D\x1b[1;5D\x1b[1;5D\x1b[1;5D",
                 "say ab cd\033[14G\033[13G\033[11G\033[10G\033[7G\033[7G\033[7G", "ab cd"},
        EditCase{"CtrlRightWalksRunsToTheEnd", "say ab\x1b[H\x1b[1;5C\x1b[1;5C\x1b[1;5C\x1b[1;5C",
                 "say ab\033[7G\033[10G\033[11G\033[13G\033[13G", "ab"},
        EditCase{"CtrlWDeletesTheLastWord", "say ab cd\x17", "say ab cd\033[14G\033[0K\033[14G", "ab"},
        EditCase{"CtrlWInTheMiddle", "say ab cd\x1b[D\x1b[D\x1b[D\x17",
                 "say ab cd\033[1D\033[1D\033[1D\033[11G cd\033[0K\033[11G", " cd"},
        EditCase{"CtrlLRedrawsTheLine", "say a\x0c", "say a\033[2J\033[3J\033[1;1H917>: say a\033[12G", "a"},
        EditCase{"CtrlCDropsTheLine", "say ab\x03", "say ab^C" + kPrompt, nullptr},
        EditCase{"BlanksOnlyRunNothing", "   ", "   ", nullptr},
        EditCase{"BlanksAroundAreTrimmed", "  say a  ", "  say a  ", "a"},
        EditCase{"AltKeysAndUnknownSequencesAreDropped", "say a\x1bx\x1b[Zb", "say ab", "ab"},
        EditCase{"ALoneEscChangesNothing", "say a\x1b", "say a", "a"}));

// The bound counts the whole line. "say " takes 4 characters and the x's take the other
// CliShellLineMaxLength - 4, so the line is full before "yz" arrives.
TEST_F(CliShellLineTest, ALineStopsAtItsBoundWithTheBell) {
  std::string echo;
  size_t ran_length = 0;
  run_in_thread([&] {
    CliRegistry* registry = editor_registry();
    ShellSession session(registry);
    const std::string full = "say " + std::string(CliShellLineMaxLength - 4, 'x');
    // Each of the two extra keys is refused with its own bell, "\a", and nothing of it is echoed.
    echo = session.type(full + "yz", 500);
    const std::string run = session.type("\r", 500);
    // ran("") is "\r\n<>" plus the prompt, so subtracting its size leaves the length of the
    // arguments. For example, with run "\r\n<ab>\r\n917>: " the difference is 2.
    ran_length = run.size() - ran("").size();
    session.end();
    cli_registry_free(registry);
  });
  EXPECT_EQ(echo, "say " + std::string(CliShellLineMaxLength - 4, 'x') + "\a\a");
  // Only the x's reach the command, so "yz" never entered the buffer.
  EXPECT_EQ(ran_length, CliShellLineMaxLength - 4);
}

// ---- history -----------------------------------------------------------------------------

std::string recalled(const std::string& line) { return "\033[1G917>: " + line + "\033[0K"; }
// The ANSI cursor-up and cursor-down key sequences, which the editor takes as history keys.
constexpr const char* kUp = "\x1b[A";
constexpr const char* kDown = "\x1b[B";

TEST_F(CliShellLineTest, UpAndDownWalkTheHistoryNewestFirst) {
  std::vector<std::string> out;
  run_in_thread([&] {
    CliRegistry* registry = editor_registry();
    ShellSession session(registry);
    for (const char* line : {"say a\r", "say b\r", "say c\r"}) session.type(line);
    // Four Ups from three entries, then four Downs. Past the oldest entry, Up prints nothing. Down
    // past the newest prints recalled(""), the empty line being edited, and one more Down prints
    // nothing.
    for (const char* key : {kUp, kUp, kUp, kUp, kDown, kDown, kDown, kDown}) out.push_back(session.type(key));
    session.end();
    cli_registry_free(registry);
  });
  EXPECT_EQ(out, (std::vector<std::string>{recalled("say c"), recalled("say b"), recalled("say a"), "",
                                           recalled("say b"), recalled("say c"), recalled(""), ""}));
}

// Two Ups land on "say b". Enter then prints only the run, because the line is already on screen.
TEST_F(CliShellLineTest, RunningALineAgainMovesItToTheFrontWithoutADuplicate) {
  std::vector<std::string> out;
  run_in_thread([&] {
    CliRegistry* registry = editor_registry();
    ShellSession session(registry);
    for (const char* line : {"say a\r", "say b\r", "say c\r"}) session.type(line);
    session.type(kUp);
    session.type(kUp);
    out.push_back(session.type("\r"));  // b, from the history
    out.push_back(session.type("say c\r"));  // c, typed again
    // After b ran again and then c was typed again, the history reads c, b, a with no second c.
    // The fourth Up finds nothing older and prints nothing.
    for (int i = 0; i < 4; i++) out.push_back(session.type(kUp));
    session.end();
    cli_registry_free(registry);
  });
  EXPECT_EQ(out, (std::vector<std::string>{ran("b"), "say c" + ran("c"), recalled("say c"), recalled("say b"),
                                           recalled("say a"), ""}));
}

// Twelve lines go in, and Up walks back only from 12 to 4. The tenth Up prints nothing, so the
// three oldest were dropped.
TEST_F(CliShellLineTest, TheHistoryKeepsTheLastNineLines) {
  std::vector<std::string> out;
  run_in_thread([&] {
    CliRegistry* registry = editor_registry();
    ShellSession session(registry);
    for (int i = 1; i <= 12; i++) session.type("say " + std::to_string(i) + "\r");
    for (int i = 0; i < 10; i++) out.push_back(session.type(kUp));
    session.end();
    cli_registry_free(registry);
  });
  std::vector<std::string> expected;
  for (int i = 12; i >= 4; i--) expected.push_back(recalled("say " + std::to_string(i)));
  expected.push_back("");
  EXPECT_EQ(out, expected);
}

// The recalled "say a" is extended to "say ax" and run. The next Up shows the new entry, and the
// one after shows "say a" unchanged.
TEST_F(CliShellLineTest, EditingARecalledLineLeavesTheStoredEntryAlone) {
  std::vector<std::string> out;
  run_in_thread([&] {
    CliRegistry* registry = editor_registry();
    ShellSession session(registry);
    session.type("say a\r");
    session.type(kUp);
    out.push_back(session.type("x\r"));
    out.push_back(session.type(kUp));
    out.push_back(session.type(kUp));
    session.end();
    cli_registry_free(registry);
  });
  EXPECT_EQ(out, (std::vector<std::string>{"x" + ran("ax"), recalled("say ax"), recalled("say a")}));
}

// ---- completions ---------------------------------------------------------------------------

TEST_F(CliShellLineTest, TabWithOneMatchCompletesInPlace) {
  std::string completed, run;
  run_in_thread([&] {
    CliRegistry* registry = editor_registry();
    ShellSession session(registry);
    // With a single match, the cursor goes back to column 7 (index 0), the line is rewritten as
    // "help", and the rest is cleared.
    completed = session.type("he\t");
    run = session.type("\r");
    session.end();
    cli_registry_free(registry);
  });
  EXPECT_EQ(completed, "he\033[7Ghelp\033[0K");
  // Enter runs the completed help: "\r\n" (2 characters), "Available commands:" (19) and "\r" make
  // up the 22 characters compared here.
  EXPECT_EQ(run.substr(0, 22), "\r\nAvailable commands:\r");
}

TEST_F(CliShellLineTest, TabWithSeveralMatchesShowsTheMenuTabMovesEnterChooses) {
  std::vector<std::string> out;
  run_in_thread([&] {
    CliRegistry* registry = editor_registry();
    ShellSession session(registry);
    // Tab opens the menu, Tab moves the selection, the first Enter takes the choice into the line,
    // and the second Enter runs it.
    for (const char* keys : {"e\t", "\t", "\r", "\r"}) out.push_back(session.type(keys));
    out.push_back(session.shell_ended() ? "ended" : "running");
    session.end();
    cli_registry_free(registry);
  });
  ASSERT_EQ(out.size(), 5u);
  // The menu opens on the row below with echo selected. It clears below, goes one row up, and puts
  // the cursor back at column 8, just after "e".
  EXPECT_EQ(out[0], "e\n\r" + highlighted("echo") + cell("exit") + "\033[0J\033[1A\033[8G");
  // Tab redraws the old cell plainly at column 1 and the new one highlighted at column 31, the
  // second 30-column cell, which is what redraw() builds for 0 to 1.
  EXPECT_EQ(out[1], "\n\r\033[1G" + cell("echo") + "\033[1G\033[31G" + highlighted("exit") + "\033[1A\033[8G");
  // "exit" replaces "e" from column 7. The cursor lands at 11 (7 + 4) and the menu below is
  // cleared.
  EXPECT_EQ(out[2], "\033[7Gexit\033[0K\033[11G\033[0J\033[11G");  // into the line, not run
  // The built-in exit prints no prompt, and the shell ends, as the final check shows.
  EXPECT_EQ(out[3], "\r\n");                                       // Enter again runs it
  EXPECT_EQ(out[4], "ended");
}

TEST_F(CliShellLineTest, NoCompletionsAmongTheArgumentsOrForAnUnknownPrefix) {
  std::vector<std::string> out;
  run_in_thread([&] {
    CliRegistry* registry = editor_registry();
    ShellSession session(registry);
    // Completion applies only to the first word, so after "say " the menu shows a red "no
    // completions" and the cursor returns to column 11, the end of the line.
    out.push_back(session.type("say \t"));
    out.push_back(session.type("\x1b"));  // Esc closes the menu
    // Ctrl+C drops "say " and prints a fresh prompt, so "zz" starts on an empty line.
    out.push_back(session.type("\x03"));
    out.push_back(session.type("zz\t"));
    out.push_back(session.type("q"));  // any other key closes it and is typed
    session.end();
    cli_registry_free(registry);
  });
  // The red notice on the row below, followed by clear-below and one row up. Each case then
  // appends the column at the end of its own line.
  const std::string none = "\n\r\033[31mno completions\033[0m\033[0J\033[1A";
  EXPECT_EQ(out, (std::vector<std::string>{"say " + none + "\033[11G", "\033[11G\033[0J\033[11G", "^C" + kPrompt,
                                           "zz" + none + "\033[9G", "\033[9G\033[0J\033[9Gq"}));
}

// The menu's names in their order on screen, read from its first drawing.
std::vector<std::string> menu_names(const std::string& drawing) {
  // The cells run from the first "\n\r" to the clear-below that ends the first drawing.
  std::string cells = drawing.substr(drawing.find("\n\r") + 2);
  cells = cells.substr(0, cells.find("\033[0J"));
  // The highlight and reset codes and the row breaks are removed, so only the 30-column cells are
  // left side by side.
  for (const char* mark : {"\033[7m", "\033[0m", "\r\n"}) {
    for (size_t at = cells.find(mark); at != std::string::npos; at = cells.find(mark)) cells.erase(at, strlen(mark));
  }
  std::vector<std::string> names;
  // Each name ends at the first space of its cell. For example, "g1" followed by 28 spaces gives
  // "g1".
  for (size_t i = 0; i + 30 <= cells.size(); i += 30) names.push_back(cells.substr(i, cells.find(' ', i) - i));
  return names;
}

// The two cells an arrow redraws, from the old selection to the new one; the line is "g" (end column 8).
std::string redraw(const std::vector<std::string>& names, size_t from, size_t to) {
  // For 0 to 3 this gives "\n\r\033[1G" + cell(g1) + "\033[1G\033[1B\033[1G" + highlighted(g4) +
  // "\033[2A\033[8G". Row = index / 3, column = 30 * (index % 3) + 1.
  std::string out = "\n\r";
  if (from > 2) out += "\033[" + std::to_string(from / 3) + "B";
  out += "\033[" + std::to_string(30 * (from % 3) + 1) + "G" + cell(names[from]);
  if (from > 2) out += "\033[" + std::to_string(from / 3) + "A";
  out += "\033[1G";
  if (to > 2) out += "\033[" + std::to_string(to / 3) + "B";
  out += "\033[" + std::to_string(30 * (to % 3) + 1) + "G" + highlighted(names[to]);
  // The cursor climbs to/3 + 1 rows, the menu rows plus the one from the line, and returns to
  // column 8, the end of "g".
  return out + "\033[" + std::to_string(to / 3 + 1) + "A\033[8G";
}

TEST_F(CliShellLineTest, TheArrowsWalkTheGridColumnByColumnAndWrap) {
  // Seven names: rows 0 1 2 / 3 4 5 / 6. Down runs down a column and on to the
  // top of the next; Up runs up and on to the bottom of the one before.
  struct Step {
    const char* key;
    size_t to;
  };
  // Down and Up follow the columns and wrap. Left, Right and Tab step through the index order and
  // wrap: Right from 6 goes to 0, and Left from 0 goes back to 6.
  const std::vector<Step> walk = {{kDown, 3},     {kDown, 6},     {kDown, 1},     {kDown, 4}, {kDown, 2},
                                  {kDown, 5},     {kDown, 0},     {kUp, 5},       {kUp, 2},   {kUp, 4},
                                  {kUp, 1},       {kUp, 6},       {kUp, 3},       {"\x1b[D", 2},
                                  {"\x1b[C", 3},  {"\t", 4},      {"\x1b[C", 5},  {"\x1b[C", 6},
                                  {"\x1b[C", 0},  {"\x1b[D", 6}};
  std::string drawing, chosen;
  std::vector<std::string> moves;
  run_in_thread([&] {
    CliRegistry* registry = cli_registry_alloc();
    for (const char* name : {"g1", "g2", "g3", "g4", "g5", "g6", "g7"}) {
      cli_registry_add_command(registry, name, CliCommandFlagDefault, say, nullptr);
    }
    ShellSession session(registry);
    drawing = session.type("g\t");
    for (const Step& step : walk) moves.push_back(session.type(step.key));
    chosen = session.type("\r");
    session.end();
    cli_registry_free(registry);
  });
  // The names are read from the screen rather than assumed, so the test does not depend on the
  // order in which the registry lists them.
  const std::vector<std::string> names = menu_names(drawing);
  ASSERT_EQ(names.size(), 7u) << drawing;
  // Seven names fill three rows, so after clearing below, the cursor goes up 3 rows to column 8.
  // Each sequence is 4 characters, 12 in all.
  EXPECT_EQ(drawing.substr(drawing.size() - 12), "\033[0J\033[3A\033[8G");
  size_t at = 0;
  for (size_t i = 0; i < walk.size(); i++) {
    EXPECT_EQ(moves[i], redraw(names, at, walk[i].to)) << "step " << i;
    at = walk[i].to;
  }
  // The walk ends on index 6, whose name replaces "g". The cursor lands at column 9 (7 + 2).
  EXPECT_EQ(chosen, "\033[7G" + names[6] + "\033[0K\033[9G\033[0J\033[9G");
}

// ---- runs of characters --------------------------------------------------------------------

struct RunCase {
  const char* text;
  size_t position;
  CliSkipDirection direction;
  size_t boundary;
};

class CliShellRuns : public CliShellLineTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(CliShellRuns, FindsTheBoundaryOfTheRun) {
  // 99 is outside every expected boundary, so a call that never ran cannot pass.
  size_t boundary = 99;
  run_in_thread([&] {
    QuorString* text = quor_string_alloc_set_str(GetParam().text);
    boundary = cli_shell_line_skip_run(text, GetParam().position, GetParam().direction);
    quor_string_free(text);
  });
  EXPECT_EQ(boundary, GetParam().boundary);
}

// A run is a stretch of characters of one kind. In "a_1--x" the letters, the digit and the
// underscore form one run and the two dashes another, while in "ab cd" the space is a run of its
// own. An empty text, or a start already at an end, gives back the position itself.
INSTANTIATE_TEST_SUITE_P(Cli, CliShellRuns,
                         ::testing::Values(RunCase{"", 0, CliSkipDirectionLeft, 0}, RunCase{"", 0, CliSkipDirectionRight, 0},
                                           RunCase{"ab cd", 5, CliSkipDirectionLeft, 3},
                                           RunCase{"ab cd", 3, CliSkipDirectionLeft, 2},
                                           RunCase{"ab cd", 2, CliSkipDirectionLeft, 0},
                                           RunCase{"ab cd", 0, CliSkipDirectionLeft, 0},
                                           RunCase{"ab cd", 0, CliSkipDirectionRight, 2},
                                           RunCase{"ab cd", 5, CliSkipDirectionRight, 5},
                                           RunCase{"a_1--x", 0, CliSkipDirectionRight, 3},
                                           RunCase{"a_1--x", 5, CliSkipDirectionLeft, 3}));

}  // namespace
}  // namespace runtime_test
