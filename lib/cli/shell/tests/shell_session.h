// A shell on a pipe, driven from a test body as its host would drive it:
// bytes typed into the other side, the shell's output read back after the
// shell has had (virtual) time to handle them.
#pragma once

#include <stdint.h>

#include <string>

#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "quor/core/kernel.h"

namespace runtime_test {

inline void no_motd(void*) {}

class ShellSession {
 public:
  // Virtual milliseconds a shell gets to handle what was typed: far beyond
  // the escape time-out, so every sequence is decoded by then.
  static constexpr uint32_t kSettleMs = 50;
  // Both directions hold more than any test types or reads at once, so
  // neither side blocks on the other.
  static constexpr size_t kPipeCapacity = 8192;

  explicit ShellSession(CliRegistry* registry, CliShellMotd motd = no_motd, const char* prompt = "917") {
    PipeSideBundle pipe = pipe_alloc(kPipeCapacity, 1);
    host_ = pipe.alices_side;
    shell_ = cli_shell_alloc(motd, nullptr, pipe.bobs_side, registry);
    if (prompt) cli_shell_set_prompt(shell_, prompt);
    cli_shell_free_pipe_on_exit(shell_);
    cli_shell_start(shell_);
    quor_delay_ms(kSettleMs);
    greeting_ = read();
  }
  ~ShellSession() { end(); }

  // Everything the shell printed and nobody read yet.
  std::string read() {
    std::string text(pipe_bytes_available(host_), '\0');
    if (!text.empty()) pipe_receive(host_, text.data(), text.size());
    return text;
  }

  // Types `keys` and returns what the shell printed in answer.
  std::string type(const std::string& keys, uint32_t settle_ms = kSettleMs) {
    if (!keys.empty()) pipe_send(host_, keys.data(), keys.size());
    quor_delay_ms(settle_ms);
    return read();
  }

  // The host leaves (or the shell ended by itself): waits for the shell and frees it.
  void end() {
    if (shell_ == nullptr) return;
    pipe_free(host_);
    cli_shell_join(shell_);
    cli_shell_free(shell_);
    shell_ = nullptr;
  }

  // True once the shell's thread has ended.
  bool shell_ended() { return quor_thread_get_state(shell_->thread) == QuorThreadStateStopped; }

  // What the shell printed on its own at start (the welcome text and the prompt).
  const std::string& greeting() const { return greeting_; }
  CliShell* shell() { return shell_; }
  PipeSide* host() { return host_; }

 private:
  PipeSide* host_;
  CliShell* shell_;
  std::string greeting_;
};

// The prompt of a shell named "917", as printed after every line.
inline const std::string kPrompt = "\r\n917>: ";

// The screen column of cursor index `i` after that prompt.
inline std::string column(size_t i) { return std::to_string(6 + i + 1); }

}  // namespace runtime_test
