#include "output.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace {

constexpr const char* kClearLine = "\r\x1b[2K";  // to the start of the line, and erase it

std::mutex mutex;
std::string status;  // empty: no status line drawn
bool session = false;       // a terminal session owns the screen
std::string held_status;    // the status line to draw again after it

void put(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

bool output_is_terminal() {
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  return terminal;
}

void say(const std::string& line) {
  std::lock_guard lock(mutex);
  if (!status.empty()) put(kClearLine);
  put(line);
  if (session) std::fputc('\r', stdout);
  std::fputc('\n', stdout);
  if (!status.empty()) put(status);
  std::fflush(stdout);
}

void set_status_line(const std::string& line) {
  if (!output_is_terminal()) return;
  std::lock_guard lock(mutex);
  if (session) {
    held_status = line;
    return;
  }
  if (!status.empty()) put(kClearLine);
  status = line;
  put(status);
  std::fflush(stdout);
}

void command_typed(const std::string& line) {
  if (!output_is_terminal() || isatty(STDIN_FILENO) != 1) return;
  std::lock_guard lock(mutex);
  if (status.empty()) return;  // the echo stands on a line of its own
  put("\x1b[1A");               // back to the line the echo went to
  put(kClearLine);
  put("> " + line + "\n");
  put(status);
  std::fflush(stdout);
}

void clear_status_line() {
  std::lock_guard lock(mutex);
  if (status.empty()) return;
  put(kClearLine);
  status.clear();
  std::fflush(stdout);
}

void set_terminal_session(bool on) {
  std::lock_guard lock(mutex);
  if (on == session) return;
  session = on;
  if (on) {
    if (!status.empty()) put(kClearLine);
    held_status = status;
    status.clear();
  } else if (output_is_terminal() && !held_status.empty()) {
    put("\r\n");
    status = held_status;
    put(status);
  }
  std::fflush(stdout);
}

void terminal_bytes(const void* data, size_t size) {
  std::lock_guard lock(mutex);
  std::fwrite(data, 1, size, stdout);
  std::fflush(stdout);
}
