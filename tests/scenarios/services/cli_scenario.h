// The command line over the host link through the host library: a run
// whose host plays a script of steps (open a session, type, close, send raw
// messages), each step done once the chip's output since it began holds a
// given text (or the chip's Disconnect has come), and that keeps what the
// chip sent during each step. Each test is its own process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_link_scenario.h"
#include "vumo_host/cli_client.h"

namespace cli_scenario {

using Bytes = std::vector<uint8_t>;

// What the host saw, on the core's thread.
struct Seen {
  std::string output;                   // every Data byte, in order
  std::vector<std::string> step_output;  // what arrived from each step's start to the next one's
  std::vector<size_t> data_sizes;       // payload size of each Data message
  std::vector<uint64_t> data_us;        // when each Data message arrived
  std::vector<uint64_t> disconnect_ms;  // when each chip Disconnect arrived
  std::vector<uint64_t> step_done_us;   // when each step was done
  std::vector<uint64_t> step_start_us;
  uint64_t bad_messages = 0;
  uint64_t steps_done = 0;
};
Seen& seen();

// What the host does `delay_ms` after the previous step is done (the first
// step: once the link is up). The step is done when the chip's output since
// the step began holds `until`, or, with `until_disconnect`, when the chip
// has sent Disconnect; with neither, at once.
struct Step {
  std::function<void(vumo_host::CliClient& cli)> act;
  std::string until;
  bool until_disconnect = false;
  uint64_t delay_ms = 20;
};

// Common steps.
Step open_session(uint64_t delay_ms = 20);  // Spawn; done at the first prompt
Step type(std::string keys, std::string until, uint64_t delay_ms = 20);
Step close_session(uint64_t delay_ms = 20);  // host Disconnect, done at once
Step send_raw(Bytes message, std::string until = {}, uint64_t delay_ms = 20);  // one message as it is
Step wait_for_disconnect(uint64_t delay_ms = 0);
Step pause(uint64_t ms);

struct CliRun {
  uint64_t run_ms = 8000;
  std::vector<Step> steps;
  // When the run ends, with the log port's text.
  std::function<void(const std::string& log)> check;
};

[[noreturn]] void run(CliRun run);
// The host side of the link (for messages the client would not send).
vumo_host::IntercomHost* host();

// The prompt as the shell prints it at a new line.
inline const std::string kPrompt = "\r\n917>: ";
// The welcome text of this build, as the chip prints it at a session's start.
std::string welcome_text();
// Printable form of terminal bytes for failure messages (ESC as \e, CR \r...).
std::string visible(const std::string& bytes);

}  // namespace cli_scenario
