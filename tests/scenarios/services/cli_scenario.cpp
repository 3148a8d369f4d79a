/*
 * Drives a scripted command-line session over the host link. At boot, run installs a CliClient
 * whose data and disconnect callbacks record everything into the shared Seen and call progress;
 * the link coming up starts step 0. Each step is scheduled through at_ms delay_ms after the
 * previous one finished. On start it snapshots the output length and disconnect count, runs its
 * action, then waits for its text past that offset or for a newer disconnect. Finishing a step
 * schedules the next, so steps run strictly one after another.
 */
#include "cli_scenario.h"

#include <memory>

#include "cli/shell/cli_shell.h"
#include "version/version.h"
#include "vumo_host/frame.h"

namespace cli_scenario {
namespace {

using host_link_scenario::at_ms;
using host_link_scenario::now_ms;

constexpr uint8_t kChannel = static_cast<uint8_t>(vumo_host::Channel::Cli);

std::vector<Step> g_steps;
size_t g_current = 0;
bool g_waiting = false;
size_t g_step_offset = 0;  // where the current step's output begins
// Disconnects already counted when the current step began, so only a later one completes an
// until_disconnect step.
size_t g_disconnects_at_start = 0;
std::unique_ptr<vumo_host::CliClient> g_cli;
vumo_host::IntercomHost* g_host = nullptr;

void run_step(size_t i);

// Searching from g_step_offset means text printed before the step began, such as the previous
// command's prompt, cannot complete it.
bool step_satisfied() {
  const Step& step = g_steps[g_current];
  if (step.until_disconnect) return seen().disconnect_ms.size() > g_disconnects_at_start;
  return seen().output.find(step.until, g_step_offset) != std::string::npos;
}

void step_done() {
  g_waiting = false;
  seen().step_done_us.push_back(host_link_scenario::now_us());
  seen().steps_done++;
  run_step(g_current + 1);
}

void progress() {
  // g_waiting is false between steps, so bytes arriving during a step's delay or after the last
  // step are recorded but complete nothing.
  if (!g_waiting || !step_satisfied()) return;
  step_done();
}

void run_step(size_t i) {
  // Past the last step nothing more is scheduled, leaving steps_done equal to the script length.
  if (i >= g_steps.size()) return;
  at_ms(now_ms() + g_steps[i].delay_ms, [i] {
    g_current = i;
    // Snapshots are taken before act runs, so any answer the action provokes counts toward this
    // step.
    g_step_offset = seen().output.size();
    g_disconnects_at_start = seen().disconnect_ms.size();
    seen().step_output.emplace_back();
    seen().step_start_us.push_back(host_link_scenario::now_us());
    g_waiting = true;
    if (g_steps[i].act) g_steps[i].act(*g_cli);
    const Step& step = g_steps[i];
    // A step with neither condition, such as pause or close_session, finishes at once.
    if (!step.until_disconnect && step.until.empty()) {
      step_done();
    } else {
      // Checked here too, in case output that arrived while act ran already satisfies the step.
      progress();
    }
  });
}

}  // namespace

Seen& seen() {
  static Seen s;
  return s;
}

Step open_session(uint64_t delay_ms) {
  return {[](vumo_host::CliClient& cli) {
            const auto outcome = cli.open().outcome;
            // Held is accepted as well as Sent for opening.
            EXPECT_TRUE(outcome == vumo_host::SendOutcome::Sent || outcome == vumo_host::SendOutcome::Held)
                << vumo_host::send_outcome_name(outcome);
          },
          kPrompt, false, delay_ms};
}

Step type(std::string keys, std::string until, uint64_t delay_ms) {
  return {[keys](vumo_host::CliClient& cli) {
            const Bytes bytes(keys.begin(), keys.end());
            EXPECT_EQ(cli.send(bytes).outcome, vumo_host::SendOutcome::Sent) << "typing " << visible(keys);
          },
          std::move(until), false, delay_ms};
}

Step close_session(uint64_t delay_ms) {
  return {[](vumo_host::CliClient& cli) {
            EXPECT_EQ(cli.close().outcome, vumo_host::SendOutcome::Sent) << "closing a session that is open";
          },
          {}, false, delay_ms};
}

Step send_raw(Bytes message, std::string until, uint64_t delay_ms) {
  // Bypasses the client and writes the bytes as they are on the Cli channel through g_host, which
  // is set at boot.
  return {[message](vumo_host::CliClient&) { g_host->send(kChannel, message); }, std::move(until), false, delay_ms};
}

Step wait_for_disconnect(uint64_t delay_ms) { return {nullptr, {}, true, delay_ms}; }

Step pause(uint64_t ms) { return {nullptr, {}, false, ms}; }

[[noreturn]] void run(CliRun cli_run) {
  host_link_scenario::LinkRun run;
  run.run_ms = cli_run.run_ms;
  run.host.announce = {kChannel};
  g_steps = std::move(cli_run.steps);
  // Static so that the captureless run.check lambda can reach the caller's check.
  static std::function<void(const std::string&)> check;
  check = std::move(cli_run.check);
  run.at_boot = [](vumo_host::IntercomHost& host) {
    g_host = &host;
    g_cli = std::make_unique<vumo_host::CliClient>(
        host,
        [](std::span<const uint8_t> bytes) {
          seen().data_sizes.push_back(bytes.size());
          seen().data_us.push_back(host_link_scenario::now_us());
          seen().output.append(bytes.begin(), bytes.end());
          // step_output is empty until the first step starts, so earlier bytes go only to output.
          if (!seen().step_output.empty()) seen().step_output.back().append(bytes.begin(), bytes.end());
          progress();
        },
        [] {
          seen().disconnect_ms.push_back(now_ms());
          progress();
        },
        [](std::span<const uint8_t>) { seen().bad_messages++; });
  };
  run.on_up = [](vumo_host::IntercomHost&) { run_step(0); };
  run.check = [](vumo_host::IntercomHost& host, const std::string& log, const host_link_scenario::ChipPeer&) {
    EXPECT_EQ(host.state(), vumo_host::LinkState::Up) << host.error();
    EXPECT_EQ(seen().bad_messages, 0u) << "the chip sent a message on channel Cli that does not decode";
    // On a stall, the last step's output shows what the chip sent since that step began.
    EXPECT_EQ(seen().steps_done, g_steps.size())
        << "the script stopped at step " << seen().steps_done << "; the chip's output since it began: "
        << visible(seen().step_output.empty() ? std::string() : seen().step_output.back());
    for (size_t size : seen().data_sizes) {
      EXPECT_GE(size, 1u) << "the chip sends no empty Data message";
      EXPECT_LE(size, vumo_host::kCliMaxPayload);
    }
    if (check) check(log);
  };
  host_link_scenario::run_firmware(std::move(run));
}

vumo_host::IntercomHost* host() { return g_host; }

std::string welcome_text() {
  std::string text =
      "\033[38;2;255;130;0m\r\n\033[97mWelcome to VUMO Bar \033[93m917\033[97m Command Line Interface!\r\n"
      "Read the manual: ";
  text += CliShellManualAddress;
  text += "\r\nRun `help` or `?` to list available commands\r\n\r\n\033[0m";
  // The firmware version line is appended only when version_get returns non-null.
  if (const Version* version = version_get()) {
    text += std::string("Firmware version: ") + version_get_gitbranch(version) + " " + version_get_version(version) +
            " (" + version_get_githash(version) + (version_get_dirty_flag(version) ? "-dirty" : "") +
            " built on " + version_get_builddate(version) + ")\r\n";
  }
  return text;
}

std::string visible(const std::string& bytes) {
  return vumo_host::printable_terminal_bytes(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace cli_scenario
