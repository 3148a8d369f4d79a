/*
 * Edits one command line with a short history and repaints it with ANSI sequences as each key
 * arrives. Slot 0 of `history` is the text being typed; Up and Down only change
 * `history_position`. The first edit of a recalled slot copies it into slot 0 through
 * begin_editing, so stored lines keep their text. Enter trims the selected text, copies it,
 * rotates it to slot 1 through push_into_history and hands the copy to the shell. `line_position`
 * indexes the selected slot and is clamped wherever a slot change could leave it past the end.
 */
#include "cli/shell/cli_shell_line.h"

#include <stdio.h>

#include "quor/core/check.h"
#include "quor/core/string.h"

namespace {

// Stripped from the selected line on Enter before it is tested for emptiness and run.
constexpr const char* kTrimmed = " \n\r\t";
constexpr char kBell = 0x07;

CliShellLine* line_of(void* context) {
  quor_check(context != nullptr);
  return static_cast<CliShellLine*>(context);
}

size_t selected_size(CliShellLine* line) { return quor_string_size(cli_shell_line_get_selected(line)); }

// Holds line_position <= size of the selected slot, which can be shorter than the slot the cursor
// was last measured on.
void clamp_position(CliShellLine* line) {
  const size_t size = selected_size(line);
  if (line->line_position > size) line->line_position = size;
}

// What every editing action starts with: edit a copy of a recalled line, never the entry.
QuorString* begin_editing(CliShellLine* line) {
  cli_shell_line_ensure_not_overwriting_history(line);
  clamp_position(line);
  return cli_shell_line_get_editing(line);
}

void ring_bell() { putchar(kBell); }

void print_cursor_column(CliShellLine* line) { printf("\033[%zuG", cli_shell_line_column(line, line->line_position)); }

// Accepts only plain ASCII 0x20 to 0x7E; every other key is reported as unhandled.
bool is_printable(CliKeyCombo combo) { return combo.modifiers == CliModKeyNo && combo.key >= 0x20 && combo.key <= 0x7E; }

// Takes slot `position` (> 0) out of the history, the later slots moving up one place.
QuorString* take_out_of_history(CliShellLine* line, size_t position) {
  // The caller owns the returned string. With 4 entries, taking slot 2 moves slot 3 into 2, leaves
  // 3 entries and nulls slot 3.
  QuorString* taken = line->history[position];
  for (size_t k = position + 1; k < line->history_entries; k++) line->history[k - 1] = line->history[k];
  line->history_entries--;
  line->history[line->history_entries] = nullptr;
  return taken;
}

// Moves the line to run to slot 1 (the front of the history) and leaves an empty slot 0.
void push_into_history(CliShellLine* line) {
  // A freshly typed line equal to a stored one is treated as a recall of that entry, so each text
  // is kept once.
  if (line->history_position == 0) {
    for (size_t k = 1; k < line->history_entries; k++) {
      if (quor_string_equal(line->history[k], line->history[0])) {
        line->history_position = k;
        break;
      }
    }
  }
  // The entry's text goes into slot 0 and its old slot closes up.
  if (line->history_position > 0) {
    quor_string_move(line->history[0], take_out_of_history(line, line->history_position));
  }
  // A full history drops its oldest entry to make room.
  if (line->history_entries == CliShellLineHistorySize) {
    quor_string_free(take_out_of_history(line, CliShellLineHistorySize - 1));
  }
  // Shifting every slot up one makes the submitted string slot 1 under a new empty slot 0. With
  // slot 0 "help", slot 1 "ls" and slot 2 "help", the match is at 2, giving "help", "ls" and then
  // "", "help", "ls".
  for (size_t k = line->history_entries; k > 0; k--) line->history[k] = line->history[k - 1];
  line->history[0] = quor_string_alloc();
  line->history_entries++;
  line->history_position = 0;
  line->line_position = 0;
}

// DEL and Backspace both delete left; ETB deletes the run to the left and FF repaints.
const CliShellKeyComboRecord kLineRecords[] = {
    {{CliModKeyNo, CliKeyETX}, cli_shell_line_input_ctrl_c},
    {{CliModKeyNo, CliKeyEOT}, cli_shell_line_input_eot},
    {{CliModKeyNo, CliKeyCR}, cli_shell_line_input_cr},
    {{CliModKeyNo, CliKeyUp}, cli_shell_line_input_up_down},
    {{CliModKeyNo, CliKeyDown}, cli_shell_line_input_up_down},
    {{CliModKeyNo, CliKeyLeft}, cli_shell_line_input_left_right},
    {{CliModKeyNo, CliKeyRight}, cli_shell_line_input_left_right},
    {{CliModKeyNo, CliKeyHome}, cli_shell_line_input_home},
    {{CliModKeyNo, CliKeyEnd}, cli_shell_line_input_end},
    {{CliModKeyNo, CliKeyBackspace}, cli_shell_line_input_bksp},
    {{CliModKeyNo, CliKeyDEL}, cli_shell_line_input_bksp},
    {{CliModKeyNo, CliKeyFF}, cli_shell_line_input_ctrl_l},
    {{CliModKeyCtrl, CliKeyLeft}, cli_shell_line_input_ctrl_left_right},
    {{CliModKeyCtrl, CliKeyRight}, cli_shell_line_input_ctrl_left_right},
    {{CliModKeyNo, CliKeyETB}, cli_shell_line_input_ctrl_bksp},
};

}  // namespace

// Keys without a record go to input_normal, which inserts printable characters.
const CliShellKeyComboSet cli_shell_line_key_combo_set = {
    cli_shell_line_input_normal, sizeof kLineRecords / sizeof kLineRecords[0], kLineRecords};

// Starts with one empty slot 0, so history_entries is never 0; both positions are
// value-initialised to 0.
CliShellLine* cli_shell_line_alloc(CliShell* shell) {
  quor_check(shell != nullptr);
  auto* line = new CliShellLine{};
  line->shell = shell;
  line->history[0] = quor_string_alloc();
  line->history_entries = 1;
  return line;
}

void cli_shell_line_free(CliShellLine* line) {
  quor_check(line != nullptr);
  for (size_t k = 0; k < line->history_entries; k++) quor_string_free(line->history[k]);
  delete line;
}

// The selected slot may be a stored entry while browsing; the editing slot is always slot 0.
QuorString* cli_shell_line_get_selected(CliShellLine* line) { return line->history[line->history_position]; }
QuorString* cli_shell_line_get_editing(CliShellLine* line) { return line->history[0]; }
size_t cli_shell_line_get_line_position(CliShellLine* line) { return line->line_position; }

void cli_shell_line_set_line_position(CliShellLine* line, size_t position) {
  line->line_position = position;
  clamp_position(line);
}

void cli_shell_line_set_about_to_exit(CliShellLine* line) { line->about_to_exit = true; }

size_t cli_shell_line_format_prompt(CliShellLine* line, char* buf, size_t length) {
  quor_check(buf != nullptr && length > 0);
  // snprintf reports the untruncated length, so the result is capped at length - 1, the part that
  // fits. A 40-character name gives 43, returned as 31 with the 32-byte capacity. An encoding
  // error leaves an empty prompt and returns 0.
  const int written = snprintf(buf, length, "%s>: ", cli_shell_get_prompt(line->shell));
  if (written < 0) {
    buf[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(written) < length ? static_cast<size_t>(written) : length - 1;
}

size_t cli_shell_line_prompt_length(CliShellLine* line) {
  char prompt[CliShellLinePromptCapacity];
  return cli_shell_line_format_prompt(line, prompt, sizeof prompt);
}

void cli_shell_line_prompt(CliShellLine* line) {
  char prompt[CliShellLinePromptCapacity];
  cli_shell_line_format_prompt(line, prompt, sizeof prompt);
  printf("\r\n%s", prompt);
}

size_t cli_shell_line_column(CliShellLine* line, size_t position) {
  // Returns a 1-based column: with a 7-character prompt, index 0 is column 8.
  return cli_shell_line_prompt_length(line) + position + 1;
}

void cli_shell_line_full_rerender(CliShellLine* line) {
  char prompt[CliShellLinePromptCapacity];
  cli_shell_line_format_prompt(line, prompt, sizeof prompt);
  clamp_position(line);
  // Clears the screen and the scrollback, homes the cursor, prints the prompt and the line, then
  // moves to the cursor's column.
  printf("\033[2J\033[3J\033[1;1H%s%s\033[%zuG", prompt, quor_string_get_cstr(cli_shell_line_get_selected(line)),
         cli_shell_line_column(line, line->line_position));
}

// Whatever slot 0 held before is overwritten by the copy.
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line) {
  if (line->history_position == 0) return;
  quor_string_set(line->history[0], line->history[line->history_position]);
  line->history_position = 0;
}

void cli_shell_line_check(CliShellLine* line) {
  quor_check(line->history_entries >= 1 && line->history_entries <= CliShellLineHistorySize);
  quor_check(line->history_position < line->history_entries);
  quor_check(line->line_position <= selected_size(line));
  for (size_t k = 0; k < line->history_entries; k++) {
    quor_check(quor_string_size(line->history[k]) <= CliShellLineMaxLength);
  }
}

CliCharClass cli_shell_line_char_class(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
    return CliCharClassWord;
  }
  return c == ' ' ? CliCharClassSpace : CliCharClassOther;
}

// Clamps position to the text, then crosses the characters of the class next to it. In "foo  bar",
// left from 8 stops at 5 and right from 3 stops at 5; at either end the position is returned
// unchanged.
size_t cli_shell_line_skip_run(QuorString* text, size_t position, CliSkipDirection direction) {
  const size_t size = quor_string_size(text);
  if (position > size) position = size;
  if (direction == CliSkipDirectionLeft) {
    if (position == 0) return position;
    const CliCharClass run = cli_shell_line_char_class(quor_string_get_char(text, position - 1));
    while (position > 0 && cli_shell_line_char_class(quor_string_get_char(text, position - 1)) == run) position--;
  } else {
    if (position >= size) return position;
    const CliCharClass run = cli_shell_line_char_class(quor_string_get_char(text, position));
    while (position < size && cli_shell_line_char_class(quor_string_get_char(text, position)) == run) position++;
  }
  return position;
}

// ---- key actions ---------------------------------------------------------------------------

bool cli_shell_line_input_normal(CliKeyCombo combo, void* context) {
  if (!is_printable(combo)) return false;
  CliShellLine* line = line_of(context);
  QuorString* text = begin_editing(line);
  // A full line rings the bell and still reports the key as handled, so no other handler inserts
  // it.
  if (quor_string_size(text) >= CliShellLineMaxLength) {
    ring_bell();
    return true;
  }
  const char c = static_cast<char>(combo.key);
  if (line->line_position == quor_string_size(text)) {
    quor_string_push_back(text, c);
    putchar(c);
  } else {
    const char inserted[2] = {c, '\0'};
    quor_string_replace_at(text, line->line_position, 0, inserted);
    // Insert mode (4h) makes the terminal shift the rest of the row right; 4l turns it off again.
    printf("\033[4h%c\033[4l", c);
  }
  line->line_position++;
  return true;
}

bool cli_shell_line_input_bksp(CliKeyCombo, void* context) {
  CliShellLine* line = line_of(context);
  QuorString* text = begin_editing(line);
  if (line->line_position == 0) {
    ring_bell();
    return true;
  }
  // Reprints the tail over the gap. With "abcd" and the cursor at 2, the cursor goes to 1, "cd" is
  // printed, the row is cleared to its end and the cursor steps back 2.
  line->line_position--;
  quor_string_replace_at(text, line->line_position, 1, "");
  printf("\033[1D%s\033[0K", quor_string_get_cstr(text) + line->line_position);
  const size_t after = quor_string_size(text) - line->line_position;
  // A count of 0 in a cursor-left sequence would still move one column, so the move is skipped
  // when nothing follows.
  if (after > 0) printf("\033[%zuD", after);
  return true;
}

bool cli_shell_line_input_ctrl_bksp(CliKeyCombo, void* context) {
  CliShellLine* line = line_of(context);
  QuorString* text = begin_editing(line);
  // Deletes the run of one class left of the cursor; at 0 nothing is removed and the line is only
  // reprinted.
  const size_t start = cli_shell_line_skip_run(text, line->line_position, CliSkipDirectionLeft);
  quor_string_replace_at(text, start, line->line_position - start, "");
  line->line_position = start;
  const size_t column = cli_shell_line_column(line, start);
  printf("\033[%zuG%s\033[0K\033[%zuG", column, quor_string_get_cstr(text) + start, column);
  return true;
}

bool cli_shell_line_input_left_right(CliKeyCombo combo, void* context) {
  CliShellLine* line = line_of(context);
  // The cursor is clamped first; at either edge the key is swallowed without a bell.
  clamp_position(line);
  if (combo.key == CliKeyLeft && line->line_position > 0) {
    line->line_position--;
    printf("\033[1D");
  } else if (combo.key == CliKeyRight && line->line_position < selected_size(line)) {
    line->line_position++;
    printf("\033[1C");
  }
  return true;
}

bool cli_shell_line_input_ctrl_left_right(CliKeyCombo combo, void* context) {
  CliShellLine* line = line_of(context);
  // Moves over the selected slot without copying it, since nothing in it changes.
  line->line_position = cli_shell_line_skip_run(cli_shell_line_get_selected(line), line->line_position,
                                                combo.key == CliKeyLeft ? CliSkipDirectionLeft : CliSkipDirectionRight);
  print_cursor_column(line);
  return true;
}

bool cli_shell_line_input_home(CliKeyCombo, void* context) {
  CliShellLine* line = line_of(context);
  line->line_position = 0;
  print_cursor_column(line);
  return true;
}

bool cli_shell_line_input_end(CliKeyCombo, void* context) {
  CliShellLine* line = line_of(context);
  line->line_position = selected_size(line);
  print_cursor_column(line);
  return true;
}

bool cli_shell_line_input_up_down(CliKeyCombo combo, void* context) {
  CliShellLine* line = line_of(context);
  const size_t before = line->history_position;
  // Up goes to older slots and Down toward slot 0; at either end nothing is drawn. Slot 0's text
  // is left as it was while browsing.
  if (combo.key == CliKeyUp && before + 1 < line->history_entries) line->history_position++;
  if (combo.key == CliKeyDown && before > 0) line->history_position--;
  if (line->history_position == before) return true;
  char prompt[CliShellLinePromptCapacity];
  cli_shell_line_format_prompt(line, prompt, sizeof prompt);
  QuorString* selected = cli_shell_line_get_selected(line);
  printf("\033[1G%s%s\033[0K", prompt, quor_string_get_cstr(selected));
  line->line_position = quor_string_size(selected);
  return true;
}

bool cli_shell_line_input_ctrl_l(CliKeyCombo, void* context) {
  cli_shell_line_full_rerender(line_of(context));
  return true;
}

bool cli_shell_line_input_ctrl_c(CliKeyCombo, void* context) {
  CliShellLine* line = line_of(context);
  // Only slot 0 is emptied; stored entries keep their text.
  quor_string_reset(line->history[0]);
  line->history_position = 0;
  line->line_position = 0;
  printf("^C");
  cli_shell_line_prompt(line);
  return true;
}

bool cli_shell_line_input_eot(CliKeyCombo, void* context) {
  CliShellLine* line = line_of(context);
  // The flag is set before the exit command runs, and this handler prints no new prompt.
  line->about_to_exit = true;
  printf("^D");
  QuorString* exit_line = quor_string_alloc_set_str("exit");
  cli_shell_execute_command(line->shell, exit_line);
  quor_string_free(exit_line);
  return true;
}

bool cli_shell_line_input_cr(CliKeyCombo, void* context) {
  CliShellLine* line = line_of(context);
  QuorString* selected = cli_shell_line_get_selected(line);
  // The trim acts on the selected slot itself, which may be a stored entry.
  quor_string_trim(selected, kTrimmed);
  if (quor_string_empty(selected)) {
    line->line_position = 0;
    cli_shell_line_prompt(line);
    return true;
  }
  // The text is copied first, because push_into_history moves it and leaves a new empty slot 0.
  QuorString* command = quor_string_alloc_set(selected);
  push_into_history(line);
  printf("\r\n");
  cli_shell_execute_command(line->shell, command);
  quor_string_free(command);
  // A command that marked the line as about to exit gets no new prompt.
  if (!line->about_to_exit) cli_shell_line_prompt(line);
  return true;
}
