/*
 * Completes the command word before the cursor. The key handlers turn Tab, Enter, the arrows and
 * Esc into actions for cli_shell_completions_render, which does one of four things: fill
 * `variants` from each registry, draw them as a grid below the line, move the highlight, or write
 * the chosen name into the line. `selected` and `is_displaying` are the shared state:
 * clear_variants resets the highlight, draw sets the flag and close_menu clears it. Tab copies a
 * recalled history line into slot 0 before opening, so the segment measured on the editing line
 * and the text that select_no_close changes are one string. Every drawing path moves the cursor
 * relative to itself and ends back on the line.
 */
#include "cli/shell/cli_shell_completions.h"

#include <stdio.h>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell_line.h"
#include "quor/core/check.h"
#include "quor/core/string.h"

namespace {

CliShellCompletions* completions_of(void* context) {
  quor_check(context != nullptr);
  return static_cast<CliShellCompletions*>(context);
}

// Resets the highlight along with the list, so a refill never keeps an index past the new names.
void clear_variants(CliShellCompletions* completions) {
  for (QuorString* name : completions->variants) quor_string_free(name);
  completions->variants.clear();
  completions->selected = 0;
}

const char* variant(CliShellCompletions* completions, size_t index) {
  return quor_string_get_cstr(completions->variants[index]);
}

size_t cursor_column(CliShellCompletions* completions) {
  return cli_shell_line_column(completions->line, cli_shell_line_get_line_position(completions->line));
}

size_t end_of_line_column(CliShellCompletions* completions) {
  return cli_shell_line_column(completions->line, quor_string_size(cli_shell_line_get_selected(completions->line)));
}

// Prints one row below the line, with each name padded to the cell width and the highlighted one
// in reverse video, and breaks the row after every third cell. It then clears any rows an older
// menu left and climbs count / columns + 1 rows. With 5 names the cells end on the second menu
// row, so it climbs 2; with 3 the break leaves the cursor on the third row, 3 / 3 + 1 = 2 again;
// with 0 the message takes one row, so it climbs 1.
void draw(CliShellCompletions* completions) {
  const size_t count = completions->variants.size();
  printf("\n\r");
  for (size_t i = 0; i < count; i++) {
    if (i == completions->selected) {
      printf("\033[7m%-30s\033[0m", variant(completions, i));
    } else {
      printf("%-30s", variant(completions, i));
    }
    if ((i + 1) % CliShellCompletionsColumns == 0) printf("\r\n");
  }
  if (count == 0) printf("\033[31mno completions\033[0m");
  printf("\033[0J\033[%zuA\033[%zuG", count / CliShellCompletionsColumns + 1, cursor_column(completions));
  // The flag is set even for an empty list, so the next key erases the message through close_menu.
  completions->is_displaying = true;
}

void close_menu(CliShellCompletions* completions) {
  quor_check(completions->is_displaying);
  // Jumps to the line's end before clearing downward, so line text right of the cursor survives;
  // then it returns to the cursor's column.
  printf("\033[%zuG\033[0J\033[%zuG", end_of_line_column(completions), cursor_column(completions));
  completions->is_displaying = false;
}

// Replaces only the part of the command word before the cursor, and anything after the cursor
// stays. It does nothing with no names or with the cursor among the arguments.
void select_no_close(CliShellCompletions* completions) {
  if (completions->variants.empty()) return;
  const CliShellCompletionSegment segment = cli_shell_completions_segment(completions);
  if (segment.type != CliShellCompletionSegmentTypeCommand) return;
  CliShellLine* line = completions->line;
  QuorString* text = cli_shell_line_get_selected(line);
  const size_t name_length = quor_string_size(completions->variants[completions->selected]);
  if (quor_string_size(text) - segment.length + name_length > CliShellLineMaxLength) {
    putchar(0x07);  // the line would outgrow its bound: the bell, as for a typed character
    return;
  }
  quor_string_replace_at(text, segment.start, segment.length, variant(completions, completions->selected));
  char prompt[CliShellLinePromptCapacity];
  // Reprints the whole line from the column just after the prompt (prompt length + 1) and clears
  // what a longer old word left.
  printf("\033[%zuG%s\033[0K", cli_shell_line_format_prompt(line, prompt, sizeof prompt) + 1,
         quor_string_get_cstr(text));
  const size_t position = cli_shell_line_get_line_position(line);
  // Shifts the cursor by the change in length, never below 0. With the cursor at 2 in "he" and the
  // name "help": 4 >= 2, so 2 + (4 - 2) = 4, then the position is clamped to the line.
  const size_t moved = name_length >= segment.length ? position + (name_length - segment.length)
                       : position > segment.length - name_length ? position - (segment.length - name_length)
                                                                 : 0;
  cli_shell_line_set_line_position(line, moved);
  // The line was printed whole: bring the terminal's cursor back when it belongs elsewhere.
  if (cli_shell_line_get_line_position(line) != quor_string_size(text)) printf("\033[%zuG", cursor_column(completions));
}

// The index the arrow `action` leads to in a grid of three columns numbered row by row.
size_t grid_target(size_t count, size_t selected, CliShellCompletionsAction action) {
  const long n = static_cast<long>(count);
  const long s = static_cast<long>(selected);
  const long columns = static_cast<long>(CliShellCompletionsColumns);
  const long x = s % columns;
  const long y = s / columns;
  const long used_columns = n < columns ? n : columns;
  // rows(c) is column c's height: n / 3 full rows, plus one more in the first n % 3 columns. For n
  // = 5, columns 0 and 1 have 2 rows and column 2 has 1.
  auto rows = [&](long column) { return n / columns + (column < n % columns ? 1 : 0); };
  long target = s;
  switch (action) {
    // Left and Right step in row order; the clamps at the end wrap -1 to the last cell and n to
    // the first.
    case CliShellCompletionsActionLeft: target = s - 1; break;
    case CliShellCompletionsActionRight: target = s + 1; break;
    default: {
      const long row = action == CliShellCompletionsActionUp ? y - 1 : y + 1;
      // Up from the top row goes to the bottom cell of the column to the left, wrapping from
      // column 0 to the last used column. With n = 5, Up from 2 reaches column 1 at row rows(1) -
      // 1 = 1, which is index 4.
      if (row < 0) {
        const long column = x == 0 ? used_columns - 1 : x - 1;
        target = (rows(column) - 1) * columns + column;
      } else if (row >= rows(x)) {
        // Down past a column's bottom goes to the next column's top, or to 0 after the last used
        // column: with n = 5, Down from 4 gives 2.
        target = x + 1 >= used_columns ? 0 : x + 1;
      } else {
        target = row * columns + x;
      }
    }
  }
  if (target > n - 1) target = 0;
  if (target < 0) target = n - 1;
  return static_cast<size_t>(target);
}

// Repaints only the old cell plainly and the new cell highlighted, walking down from the line to
// each cell's row and back. A target equal to the current cell, as in a one-name list, draws
// nothing.
void move_selection(CliShellCompletions* completions, CliShellCompletionsAction action) {
  if (completions->variants.empty()) return;
  const size_t from = completions->selected;
  const size_t to = grid_target(completions->variants.size(), from, action);
  if (to == from) return;
  completions->selected = to;
  const size_t columns = CliShellCompletionsColumns;
  const size_t width = CliShellCompletionsCellWidth;
  printf("\n\r");
  // Cells on row 0 skip the move, because a count of 0 in a cursor-down sequence still moves one
  // row on VT100-style terminals.
  if (from > 2) printf("\033[%zuB", from / columns);
  printf("\033[%zuG%-30s", width * (from % columns) + 1, variant(completions, from));
  if (from > 2) printf("\033[%zuA", from / columns);
  printf("\033[1G");
  if (to > 2) printf("\033[%zuB", to / columns);
  printf("\033[%zuG\033[7m%-30s\033[0m", width * (to % columns) + 1, variant(completions, to));
  printf("\033[%zuA\033[%zuG", to / columns + 1, end_of_line_column(completions));
}

const CliShellKeyComboRecord kCompletionRecords[] = {
    {{CliModKeyNo, CliKeyCR}, cli_shell_completions_key_combo_cr},
    {{CliModKeyNo, CliKeyUp}, cli_shell_completions_key_combo_up_down},
    {{CliModKeyNo, CliKeyDown}, cli_shell_completions_key_combo_up_down},
    {{CliModKeyNo, CliKeyLeft}, cli_shell_completions_key_combo_left_right},
    {{CliModKeyNo, CliKeyRight}, cli_shell_completions_key_combo_left_right},
    {{CliModKeyNo, CliKeyTab}, cli_shell_completions_key_combo_tab},
    {{CliModKeyNo, CliKeyEsc}, cli_shell_completions_key_combo_esc},
};

}  // namespace

// The fallback for keys not in the table closes an open menu and returns false, so the key still
// reaches the line editor's handlers.
const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    cli_shell_completions_hide_if_open_and_continue_handling, sizeof kCompletionRecords / sizeof kCompletionRecords[0],
    kCompletionRecords};

// Value-initialised, so there are no names, the selection is 0 and the menu is not displayed.
// `registries` must hold CliShellRegistryIdCount pointers.
CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell, CliShellLine* line) {
  quor_check(registries != nullptr && shell != nullptr && line != nullptr);
  auto* completions = new CliShellCompletions{};
  for (size_t i = 0; i < CliShellRegistryIdCount; i++) completions->registries[i] = registries[i];
  completions->shell = shell;
  completions->line = line;
  return completions;
}

void cli_shell_completions_free(CliShellCompletions* completions) {
  quor_check(completions != nullptr);
  clear_variants(completions);
  delete completions;
}

// Looks only at text before the cursor and skips leading spaces. A space after the word but before
// the cursor means arguments, with length 0. With "  he" and the cursor at 4 the segment is start
// 2, length 2; with "help x" and the cursor at 6, the space at 4 makes it Arguments.
CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions) {
  QuorString* text = cli_shell_line_get_editing(completions->line);
  size_t end = cli_shell_line_get_line_position(completions->line);
  if (end > quor_string_size(text)) end = quor_string_size(text);
  size_t start = 0;
  while (start < end && quor_string_get_char(text, start) == ' ') start++;
  const size_t space = quor_string_search_char(text, ' ', start);
  if (space != QUOR_STRING_NOT_FOUND && space < end) {
    return CliShellCompletionSegment{CliShellCompletionSegmentTypeArguments, space, 0};
  }
  return CliShellCompletionSegment{CliShellCompletionSegmentTypeCommand, start, end - start};
}

// Copies every name beginning with the segment text, registry by registry, while holding that
// registry's lock; the copies outlive the unlock. A name present in two registries is listed once
// per registry.
void cli_shell_completions_fill_variants(CliShellCompletions* completions) {
  clear_variants(completions);
  const CliShellCompletionSegment segment = cli_shell_completions_segment(completions);
  if (segment.type != CliShellCompletionSegmentTypeCommand) return;
  QuorString* prefix = quor_string_alloc();
  quor_string_set_n(prefix, cli_shell_line_get_editing(completions->line), segment.start, segment.length);
  for (CliRegistry* registry : completions->registries) {
    cli_registry_lock(registry);
    for (const auto& entry : *cli_registry_get_commands(registry)) {
      if (quor_string_start_with(entry.first, prefix)) completions->variants.push_back(quor_string_alloc_set(entry.first));
    }
    cli_registry_unlock(registry);
  }
  quor_string_free(prefix);
}

void cli_shell_completions_full_rerender(CliShellCompletions* completions) {
  if (completions->is_displaying) draw(completions);
}

void cli_shell_completions_render(CliShellCompletions* completions, CliShellCompletionsAction action) {
  quor_check(completions != nullptr);
  switch (action) {
    case CliShellCompletionsActionOpen:
      quor_check(!completions->is_displaying);
      cli_shell_completions_fill_variants(completions);
      // A single match goes straight into the line and the menu stays closed. Zero or several
      // matches are drawn, with zero shown as a message.
      if (completions->variants.size() == 1) {
        select_no_close(completions);
      } else {
        draw(completions);
      }
      break;
    case CliShellCompletionsActionClose: close_menu(completions); break;
    case CliShellCompletionsActionUp:
    case CliShellCompletionsActionDown:
    case CliShellCompletionsActionLeft:
    case CliShellCompletionsActionRight: move_selection(completions, action); break;
    // The insert comes before close_menu, which clears from the line's new end.
    case CliShellCompletionsActionSelect:
      select_no_close(completions);
      close_menu(completions);
      break;
    case CliShellCompletionsActionSelectNoClose: select_no_close(completions); break;
    case CliShellCompletionsActionFullRerender: cli_shell_completions_full_rerender(completions); break;
  }
}

// ---- key actions ---------------------------------------------------------------------------

bool cli_shell_completions_key_combo_tab(CliKeyCombo, void* context) {
  // When the menu is open Tab moves right; otherwise it copies any recalled line into slot 0 and
  // opens the menu. The key is consumed either way.
  CliShellCompletions* completions = completions_of(context);
  if (completions->is_displaying) {
    cli_shell_completions_render(completions, CliShellCompletionsActionRight);
  } else {
    cli_shell_line_ensure_not_overwriting_history(completions->line);
    cli_shell_completions_render(completions, CliShellCompletionsActionOpen);
  }
  return true;
}

bool cli_shell_completions_key_combo_cr(CliKeyCombo, void* context) {
  CliShellCompletions* completions = completions_of(context);
  // While the menu is closed this returns false, so Enter reaches the line editor and runs the
  // line.
  if (!completions->is_displaying) return false;
  cli_shell_completions_render(completions, CliShellCompletionsActionSelect);
  return true;
}

bool cli_shell_completions_key_combo_up_down(CliKeyCombo combo, void* context) {
  CliShellCompletions* completions = completions_of(context);
  if (!completions->is_displaying) return false;
  cli_shell_completions_render(completions,
                               combo.key == CliKeyUp ? CliShellCompletionsActionUp : CliShellCompletionsActionDown);
  return true;
}

bool cli_shell_completions_key_combo_left_right(CliKeyCombo combo, void* context) {
  CliShellCompletions* completions = completions_of(context);
  if (!completions->is_displaying) return false;
  cli_shell_completions_render(completions,
                               combo.key == CliKeyLeft ? CliShellCompletionsActionLeft : CliShellCompletionsActionRight);
  return true;
}

bool cli_shell_completions_key_combo_esc(CliKeyCombo, void* context) {
  CliShellCompletions* completions = completions_of(context);
  if (!completions->is_displaying) return false;
  cli_shell_completions_render(completions, CliShellCompletionsActionClose);
  return true;
}

bool cli_shell_completions_hide_if_open_and_continue_handling(CliKeyCombo, void* context) {
  CliShellCompletions* completions = completions_of(context);
  if (completions->is_displaying) cli_shell_completions_render(completions, CliShellCompletionsActionClose);
  return false;
}
