// One line at a time on stdout, from any thread, flushed at once so a
// script reading us sees each line as it happens. On a terminal a status
// line (the LED swatch) may stand below them: each line printed clears it,
// and it is drawn again under the line.
#pragma once

#include <cstddef>
#include <string>

void say(const std::string& line);
// Whether stdout is a terminal (checked once).
bool output_is_terminal();
// Sets and draws the status line (a terminal only; elsewhere ignored).
void set_status_line(const std::string& line);
// After a command typed on the terminal: the terminal echoed it behind the
// status line; it is rewritten there as "> COMMAND" and the status line
// drawn again below it.
void command_typed(const std::string& line);
// Clears the status line for good (before the program ends).
void clear_status_line();
// While a terminal session with the chip's command line runs, the chip
// owns the screen: the status line is taken down and not drawn, lines end
// in "\r\n" (the terminal is raw), and the chip's bytes go out as they are.
void set_terminal_session(bool on);
void terminal_bytes(const void* data, size_t size);
