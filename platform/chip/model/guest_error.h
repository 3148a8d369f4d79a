// Driver misuse of a register block, as the models see it: a read of a
// write-only register, a write to a read-only or reserved one, an access
// where the block has no register, a write that sets bits the register does
// not have. A real chip ignores such an access or misbehaves; the simulated
// chip reports it, so that the driver's bug shows where it happens.
//
// The default reaction ends the run: one line on standard error,
//   vumo-sim: guest error: USART0+0x14 (LSR): write to a read-only register
// and the simulated core halts (the halt hook runs, so the log port's last
// bytes still reach the wire); the process exits with kGuestErrorExitStatus.
// Tests that provoke misuse on purpose install a handler instead
// (GuestErrorRecorder below) and look at the reports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace chip_sim {

class Model;

// The simulator's exit status after a guest error (3 is a firmware crash,
// 5 a system reset).
constexpr int kGuestErrorExitStatus = 6;

// `report` is the line without the "vumo-sim: guest error: " prefix, e.g.
// "USART0+0x14 (LSR): write to a read-only register". Runs on the simulated
// core inside a HostScope, before the access takes effect; when it returns
// the access goes on as the model does it (mostly: ignored).
using GuestErrorHandler = std::function<void(const std::string& report)>;
// Installs `handler` (null: the default, which halts) and returns the one it
// replaces.
GuestErrorHandler set_guest_error_handler(GuestErrorHandler handler);

// A model reports misuse of its register at `offset` bytes into its block.
// `register_name` may be null (no register there); `what` says what the
// driver did ("write to a read-only register").
void report_guest_error(const Model& block, uint32_t offset, const char* register_name, const char* what);

// For tests: while it lives, guest errors are recorded instead of halting
// the run; the handler it replaced comes back when it goes.
class GuestErrorRecorder {
 public:
  GuestErrorRecorder();
  ~GuestErrorRecorder();
  GuestErrorRecorder(const GuestErrorRecorder&) = delete;
  GuestErrorRecorder& operator=(const GuestErrorRecorder&) = delete;

  // The reports so far, and forgets them.
  std::vector<std::string> take();

 private:
  std::vector<std::string> reports_;
  GuestErrorHandler previous_;
};

}  // namespace chip_sim
