// One command line run at the chip's shell, as a program (not a person)
// sees it: the line is typed at the end of an empty line, so the shell
// echoes it as it is; Enter ends it, the command prints, and the shell's
// prompt at a new line ("\r\n917>: ") says the command is over.
//
// Pure: the caller carries the bytes (CliClient) and feeds what the chip
// sent since the line was typed.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vumo_host {

class CliCommandOutput {
 public:
  // `line`: the command line, without its line end.
  explicit CliCommandOutput(std::string line) : line_(std::move(line)) {}

  // The keys to send: the line and Enter.
  std::string keys() const { return line_ + "\r"; }

  // Terminal bytes from the chip, in order. Returns done().
  bool feed(std::span<const uint8_t> bytes);
  // Whether the prompt that follows the command has come.
  bool done() const { return done_; }
  // What the command printed, between the echoed line's end and the
  // prompt ("\r\n" line ends and any ANSI sequences as they came); empty
  // until done().
  std::string output() const;
  // Everything received since the line was typed, for error messages.
  const std::string& received() const { return received_; }

 private:
  std::string line_;
  std::string received_;
  bool done_ = false;
};

}  // namespace vumo_host
