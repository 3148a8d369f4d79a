// The terminal in raw mode for the span of a session with the chip's
// command line: keys reach the chip one by one (no line editing, no echo,
// Ctrl-C and Ctrl-Z as bytes, no flow control keys), output still turns
// "\n" into "\r\n". Restored when the object goes, whatever ended the
// session. Does nothing when standard input is not a terminal.
#pragma once

#include <termios.h>

class RawTerminal {
 public:
  RawTerminal();
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  bool active() const { return active_; }

 private:
  termios saved_{};
  bool active_ = false;
};

// The key that leaves a session, as telnet has it: Ctrl-] (0x1d).
constexpr unsigned char kLeaveSessionKey = 0x1d;
