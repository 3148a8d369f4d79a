// The shell's line editor: the command line being typed, a short history of
// earlier lines and the cursor. It redraws the terminal line with ANSI
// sequences as keys arrive and submits finished lines to its shell.
//
// Slot 0 of the history is the line being edited, slots 1.. earlier lines,
// most recent first, each at most once. Editing a recalled line edits a
// copy in slot 0, so stored entries never change. A line holds at most
// CliShellLineMaxLength characters: a key that would make it longer rings
// the bell and changes nothing, so a host that types without end cannot
// exhaust the heap.
//
// Everything runs on the shell's thread; output goes to standard output
// (the shell's pipe) and is flushed by the shell after each key.
#pragma once

#include <stddef.h>

#include "cli/shell/cli_shell.h"

constexpr size_t CliShellLineHistorySize = 10;  // slot 0 and up to 9 earlier lines
// Room for the longest command the system takes (a key of 996 bytes in hex).
constexpr size_t CliShellLineMaxLength = 2048;
constexpr size_t CliShellLinePromptCapacity = 32;  // bytes of the formatted prompt, its zero included

struct CliShellLine {
  size_t history_position;  // selected slot; 0 is the line being edited
  size_t line_position;     // cursor index within the selected line
  QuorString* history[CliShellLineHistorySize];
  size_t history_entries;   // slots in use, at least 1
  CliShell* shell;
  bool about_to_exit;       // set by exit and Ctrl+D: no prompt after the current line
};

enum CliCharClass : uint8_t {
  CliCharClassWord = 0,   // ASCII letters, digits, "_"
  CliCharClassSpace = 1,  // " "
  CliCharClassOther = 2,
};

enum CliSkipDirection : uint8_t {
  CliSkipDirectionLeft = 0,
  CliSkipDirectionRight = 1,
};

extern const CliShellKeyComboSet cli_shell_line_key_combo_set;

CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);

QuorString* cli_shell_line_get_selected(CliShellLine* line);
QuorString* cli_shell_line_get_editing(CliShellLine* line);
size_t cli_shell_line_get_line_position(CliShellLine* line);
// Clamped to the selected line's length.
void cli_shell_line_set_line_position(CliShellLine* line, size_t position);
void cli_shell_line_set_about_to_exit(CliShellLine* line);

// Prints "\r\n" and the prompt.
void cli_shell_line_prompt(CliShellLine* line);
// The prompt ("NAME>: ") into `buf` (cut to `length` - 1 characters); returns its length.
size_t cli_shell_line_format_prompt(CliShellLine* line, char* buf, size_t length);
size_t cli_shell_line_prompt_length(CliShellLine* line);
// Redraws prompt and line (screen cleared) with the cursor in place.
void cli_shell_line_full_rerender(CliShellLine* line);
// If a history slot is selected, copies it into slot 0 and selects slot 0.
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line);
// The screen column (1-based) of cursor index `position`.
size_t cli_shell_line_column(CliShellLine* line, size_t position);

// The editor's invariants after every key: the selected slot in use, the
// cursor within its line, every line within CliShellLineMaxLength (failed
// checks otherwise).
void cli_shell_line_check(CliShellLine* line);

CliCharClass cli_shell_line_char_class(char c);
// The boundary of the run of one character class next to `position` in `direction`.
size_t cli_shell_line_skip_run(QuorString* text, size_t position, CliSkipDirection direction);

// The key actions (component context: the CliShellLine).
bool cli_shell_line_input_ctrl_c(CliKeyCombo combo, void* context);
bool cli_shell_line_input_eot(CliKeyCombo combo, void* context);
bool cli_shell_line_input_cr(CliKeyCombo combo, void* context);
bool cli_shell_line_input_up_down(CliKeyCombo combo, void* context);
bool cli_shell_line_input_left_right(CliKeyCombo combo, void* context);
bool cli_shell_line_input_home(CliKeyCombo combo, void* context);
bool cli_shell_line_input_end(CliKeyCombo combo, void* context);
bool cli_shell_line_input_bksp(CliKeyCombo combo, void* context);
bool cli_shell_line_input_ctrl_l(CliKeyCombo combo, void* context);
bool cli_shell_line_input_ctrl_left_right(CliKeyCombo combo, void* context);
bool cli_shell_line_input_ctrl_bksp(CliKeyCombo combo, void* context);
bool cli_shell_line_input_normal(CliKeyCombo combo, void* context);
