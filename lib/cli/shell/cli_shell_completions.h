// The shell's completion menu for command names. Tab lists the commands of
// both registries (global first) that start with the word under the cursor
// in a grid of three columns, walked with the arrows and chosen with Enter
// or Tab; a single match goes into the line at once; "no completions" when
// nothing matches (the cursor among the arguments, or an unknown prefix).
//
// The menu is offered every key before the line editor: it uses Tab, Enter,
// the arrows and Esc while open, and closes before any other key, which then
// goes on to the editor. Tab on a recalled history line first makes it the
// line being edited, so a completion changes the line shown and never the
// stored entry. Everything runs on the shell's thread.
#pragma once

#include <stddef.h>

#include <vector>

#include "cli/shell/cli_shell.h"

struct CliShellLine;

constexpr size_t CliShellCompletionsColumns = 3;
constexpr size_t CliShellCompletionsCellWidth = 30;

enum CliShellCompletionsAction : uint8_t {
  CliShellCompletionsActionOpen = 0,
  CliShellCompletionsActionClose = 1,
  CliShellCompletionsActionUp = 2,
  CliShellCompletionsActionDown = 3,
  CliShellCompletionsActionLeft = 4,
  CliShellCompletionsActionRight = 5,
  CliShellCompletionsActionSelect = 6,
  CliShellCompletionsActionSelectNoClose = 7,
  CliShellCompletionsActionFullRerender = 8,
};

enum CliShellCompletionSegmentType : uint8_t {
  CliShellCompletionSegmentTypeCommand = 0,    // the cursor is in the command name
  CliShellCompletionSegmentTypeArguments = 1,  // the cursor is past it: nothing to complete
};

// The part of the line being edited that a completion replaces.
struct CliShellCompletionSegment {
  CliShellCompletionSegmentType type;
  size_t start;
  size_t length;
};

struct CliShellCompletions {
  CliRegistry* registries[CliShellRegistryIdCount];  // global first; not owned
  CliShell* shell;
  CliShellLine* line;
  std::vector<QuorString*> variants;  // owned copies of the matching names
  size_t selected;                    // index into variants
  bool is_displaying;                 // the menu is on screen
};

extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;

CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell, CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);

// Open needs the menu closed, Close needs it open (failed checks otherwise).
void cli_shell_completions_render(CliShellCompletions* completions, CliShellCompletionsAction action);
void cli_shell_completions_fill_variants(CliShellCompletions* completions);
CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions);
// Redraws the menu, only while it is displayed.
void cli_shell_completions_full_rerender(CliShellCompletions* completions);

// The key actions (component context: the CliShellCompletions).
bool cli_shell_completions_key_combo_cr(CliKeyCombo combo, void* context);
bool cli_shell_completions_key_combo_up_down(CliKeyCombo combo, void* context);
bool cli_shell_completions_key_combo_left_right(CliKeyCombo combo, void* context);
bool cli_shell_completions_key_combo_tab(CliKeyCombo combo, void* context);
bool cli_shell_completions_key_combo_esc(CliKeyCombo combo, void* context);
bool cli_shell_completions_hide_if_open_and_continue_handling(CliKeyCombo combo, void* context);
