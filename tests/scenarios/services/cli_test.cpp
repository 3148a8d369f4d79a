// The command line over the host link as the host sees it: sessions opened,
// used and closed, the bytes the chip sends compared exactly where the
// shell defines them (welcome text, prompt, echo, ANSI sequences, "\r\n"),
// the line editor's keys and the completion menu over the link, commands
// that stream and one that outlives its session, and malformed messages.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cli_scenario.h"

namespace {

using cli_scenario::Bytes;
using cli_scenario::CliRun;
using cli_scenario::close_session;
using cli_scenario::kPrompt;
using cli_scenario::open_session;
using cli_scenario::pause;
using cli_scenario::seen;
using cli_scenario::send_raw;
using cli_scenario::Step;
using cli_scenario::type;
using cli_scenario::visible;
using cli_scenario::wait_for_disconnect;
using cli_scenario::welcome_text;
using host_link_scenario::logged;

const std::string kLeft = "\033[D", kRight = "\033[C", kUp = "\033[A", kDown = "\033[B";
const std::string kHome = "\033[H", kEnd = "\033[F";
const std::string kCtrlC = "\x03", kTab = "\t", kEsc = "\033", kDel = "\x7f", kBackspace = "\x08";

// The shell prints the prompt "917>: ", six characters: cursor index i is
// screen column 7 + i.
std::string column(size_t index) { return "\033[" + std::to_string(7 + index) + "G"; }
std::string pad30(const std::string& name) { return name + std::string(30 - name.size(), ' '); }

// Log lines that hold both texts.
size_t lines_with(const std::string& log, const std::string& a, const std::string& b) {
  size_t count = 0;
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) count++;
    start = end + 1;
  }
  return count;
}

// A key sequence and exactly what the chip answers to it.
struct Exchange {
  std::string keys;
  std::string answer;
};

// Opens a session, plays the exchanges in turn (each done when its answer
// has arrived), and checks each answer byte for byte.
CliRun exchanges(std::vector<Exchange> table) {
  CliRun run;
  run.steps.push_back(open_session());
  for (const auto& e : table) run.steps.push_back(type(e.keys, e.answer));
  run.check = [table](const std::string&) {
    ASSERT_GE(seen().step_output.size(), table.size() + 1);
    for (size_t i = 0; i < table.size(); i++) {
      EXPECT_EQ(visible(seen().step_output[i + 1]), visible(table[i].answer)) << "keys " << visible(table[i].keys);
    }
  };
  return run;
}

TEST(Cli, SessionOpenedUsedClosedAndASecondAfterIt) {
  CliRun run;
  run.steps = {open_session(), type("echo hi\r", "hi\r\n" + kPrompt), close_session(), pause(200), open_session(),
               type("exit\r", "")};
  run.steps[5].until_disconnect = true;
  run.check = [](const std::string& log) {
    const auto& out = seen().step_output;
    EXPECT_EQ(visible(out[0]), visible(welcome_text() + kPrompt)) << "welcome text and prompt";
    EXPECT_EQ(visible(out[1]), visible("echo hi\r\nhi\r\n" + kPrompt)) << "echo of each key, then the command";
    EXPECT_EQ(visible(out[4]), visible(welcome_text() + kPrompt)) << "the second session starts afresh";
    EXPECT_EQ(visible(out[5]), visible("exit\r\n")) << "exit: no prompt after it";
    EXPECT_EQ(seen().disconnect_ms.size(), 2u) << "the chip answers the host's Disconnect, and says when its shell ended";
    EXPECT_GT(seen().data_sizes.size(), 4u) << "the welcome text needs several 63-byte messages";
    EXPECT_TRUE(logged(log, "ProtocolSpawn"));
    EXPECT_TRUE(logged(log, "ProtocolDisconnect"));
  };
  cli_scenario::run(std::move(run));
}

TEST(Cli, LineEditorKeysOverTheLink) {
  cli_scenario::run(exchanges({
      // insert in the middle
      {"echo ac" + kLeft + "b\r", "echo ac\033[1D\033[4hb\033[4l\r\nabc\r\n" + kPrompt},
      // Home, then End
      {"cho x" + kHome + "e" + kEnd + "y\r", "cho x" + column(0) + "\033[4he\033[4l" + column(6) + "y\r\nxy\r\n" + kPrompt},
      // Backspace at the end and in the middle, DEL the same
      {"echo abx" + kBackspace + "c\r", "echo abx\033[1D\033[0Kc\r\nabc\r\n" + kPrompt},
      {"echo axbc" + kLeft + kLeft + kDel + "\r", "echo axbc\033[1D\033[1D\033[1Dbc\033[0K\033[2D\r\nabc\r\n" + kPrompt},
      // Backspace at the start rings the bell
      {kDel, "\a"},
      // Right at the end does nothing; Left then Right moves back
      {kRight + "x" + kLeft + kRight + "\x03", "x\033[1D\033[1C^C" + kPrompt},
      // history: Up twice, Down once, run what is shown
      {"echo one\r", "echo one\r\none\r\n" + kPrompt},
      {"echo two\r", "echo two\r\ntwo\r\n" + kPrompt},
      {kUp, "\033[1G917>: echo two\033[0K"},
      {kUp, "\033[1G917>: echo one\033[0K"},
      {kDown + "\r", "\033[1G917>: echo two\033[0K\r\ntwo\r\n" + kPrompt},
  }));
}

TEST(Cli, CompletionOverTheLink) {
  cli_scenario::run(exchanges({
      // one match: completed in place
      {"upti" + kTab, "upti" + column(0) + "uptime\033[0K"},
      {kCtrlC, "^C" + kPrompt},
      // several: the grid (global registry first), Tab walks right, Left back,
      // Enter puts the chosen one into the line without running it
      {"e" + kTab, "e\n\r\033[7m" + pad30("echo") + "\033[0m" + pad30("exit") + "\033[0J\033[1A" + column(1)},
      {kTab, "\n\r\033[1G" + pad30("echo") + "\033[1G\033[31G\033[7m" + pad30("exit") + "\033[0m\033[1A" + column(1)},
      {kLeft, "\n\r\033[31G" + pad30("exit") + "\033[1G\033[1G\033[7m" + pad30("echo") + "\033[0m\033[1A" + column(1)},
      {"\r", column(0) + "echo\033[0K" + column(4) + "\033[0J" + column(4)},
      {" ok\r", " ok\r\nok\r\n" + kPrompt},
      // none: after the command name and a space; Esc closes the menu
      {"echo " + kTab, "echo \n\r\033[31mno completions\033[0m\033[0J\033[1A" + column(5)},
      {kEsc, column(5) + "\033[0J" + column(5)},
      {kCtrlC, "^C" + kPrompt},
  }));
}

TEST(Cli, UnknownCommandEchoAndUptime) {
  CliRun run = exchanges({
      {"frobnicate\r", "frobnicate\r\n\033[31mcould not find command `frobnicate`, try `help`\033[0m" + kPrompt},
      {"echo\r", "echo\r\n\r\n" + kPrompt},
  });
  run.steps.push_back(type("uptime\r", kPrompt));
  auto check = run.check;
  run.check = [check](const std::string& log) {
    check(log);
    const std::string& out = seen().step_output.back();
    EXPECT_TRUE(std::regex_match(out, std::regex("uptime\r\nUptime: 00d 00h 00m [0-9][0-9]s\r\n917>: ")))
        << visible(out);
  };
  cli_scenario::run(std::move(run));
}

TEST(Cli, LogStreamsUntilCtrlC) {
  CliRun run;
  run.steps = {
      open_session(),
      type("log debug\r", "Press CTRL+C to stop...\r\n"),
      // a line the chip logs while the command streams: a refused message
      send_raw({0xC0}, "ignored: message type 3"),
      type(kCtrlC, kPrompt),
      type("echo after\r", "after\r\n" + kPrompt),
  };
  run.check = [](const std::string& log) {
    const auto& out = seen().step_output;
    EXPECT_EQ(visible(out[1]), visible("log debug\r\nCurrent log level: debug\r\nUse <log ?> to list available log "
                                       "levels\r\nPress CTRL+C to stop...\r\n"));
    EXPECT_NE(out[2].find("[CliIntercom]"), std::string::npos) << visible(out[2]);
    EXPECT_EQ(out[3].substr(out[3].size() - kPrompt.size()), kPrompt) << "Ctrl+C ends the command";
    EXPECT_TRUE(logged(log, "Message of 1 bytes, header 0xc0, ignored: message type 3"));
  };
  cli_scenario::run(std::move(run));
}

TEST(Cli, CommandThatOutlivesItsSessionEndsCleanly) {
  CliRun run;
  run.steps = {open_session(), type("log\r", "Press CTRL+C to stop...\r\n"), close_session(), pause(500),
               open_session(), type("echo again\r", "again\r\n" + kPrompt)};
  run.check = [](const std::string& log) {
    EXPECT_EQ(visible(seen().step_output[4]), visible(welcome_text() + kPrompt));
    EXPECT_EQ(seen().disconnect_ms.size(), 1u) << "the chip confirms the end of the first session";
    EXPECT_EQ(lines_with(log, "[CliShell]", "Stopped"), 1u) << "the first shell stopped once its command returned";
    EXPECT_EQ(lines_with(log, "[CliShell]", "Started"), 2u);
  };
  cli_scenario::run(std::move(run));
}

// Each malformed message is logged and changes nothing: no session starts,
// and the one opened after them behaves as the first.
struct Malformed {
  Bytes message;
  std::string logged_text;
};

TEST(Cli, MalformedMessagesAreLoggedAndNotActedOn) {
  const std::vector<Malformed> table = {
      {{}, "ignored: an empty message"},
      {{0xC0}, "ignored: message type 3"},
      {{0xC3, 'a', 'b', 'c'}, "ignored: message type 3"},
      {{0x85, 'a'}, "ignored: a size other than 1 + the header's length"},
      {{0x81, 'a', 'b'}, "ignored: a size other than 1 + the header's length"},
      {{0x01}, "ignored: a size other than 1 + the header's length"},
      {{0x01, 'x'}, "ignored: a payload on Spawn or Disconnect"},
      {{0x41, 'x'}, "ignored: a payload on Spawn or Disconnect"},
      {{0x82, 'h', 'i'}, "Data of 2 bytes outside a session ignored"},
  };
  CliRun run;
  for (const auto& m : table) run.steps.push_back(send_raw(m.message));
  run.steps.push_back(pause(100));
  run.steps.push_back(open_session());
  // a second Spawn during the session is refused; the session goes on
  run.steps.push_back(send_raw({0x00}));
  // a Data message of exactly 63 bytes is taken whole
  const std::string full = "echo " + std::string(57, 'z') + "\r";
  run.steps.push_back(send_raw(vumo_host::encode_cli_data(Bytes(full.begin(), full.end())).at(0),
                               std::string(57, 'z') + "\r\n" + kPrompt));
  run.check = [table, full](const std::string& log) {
    for (const auto& m : table) EXPECT_TRUE(logged(log, m.logged_text)) << m.logged_text;
    const auto& out = seen().step_output;
    for (size_t i = 0; i <= table.size(); i++) EXPECT_EQ(visible(out[i]), "") << "step " << i;
    EXPECT_EQ(visible(out[table.size() + 1]), visible(welcome_text() + kPrompt));
    EXPECT_EQ(visible(out[table.size() + 2]), "") << "a refused Spawn prints nothing";
    EXPECT_TRUE(logged(log, "Spawn refused: a session is open already"));
    EXPECT_EQ(visible(out[table.size() + 3]), visible(full + "\n" + std::string(57, 'z') + "\r\n" + kPrompt));
    EXPECT_EQ(full.size(), 63u);
    EXPECT_TRUE(seen().disconnect_ms.empty());
  };
  cli_scenario::run(std::move(run));
}

}  // namespace

namespace {

// device_info on the default device: the 27 properties of the chip, one a
// line, the test product's key store making the enclave valid.
TEST(Cli, DeviceInfoListsEveryPropertyWithAValidEnclave) {
  CliRun run;
  run.run_ms = 12000;
  run.steps = {open_session(), type("device_info\r", "sl_mbr_variant                : "), pause(200)};
  run.check = [](const std::string&) {
    const std::string out = seen().step_output[1] + seen().step_output[2];
    size_t lines = 0;
    for (size_t at = out.find("\nsl_"); at != std::string::npos; at = out.find("\nsl_", at + 1)) lines++;
    EXPECT_EQ(lines, 27u) << visible(out);
    for (const char* line : {"sl_firmware_commit            : ", "sl_wifi_mac                   : 02:",
                             "sl_nwp_firmware               : 1be.2.14.0.5.0.1\r\n",
                             "sl_enclave_valid              : true\r\n"}) {
      EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << visible(out);
    }
    EXPECT_LT(out.find("sl_firmware_commit "), out.find("sl_mbr_variant ")) << "in the list's order";
  };
  cli_scenario::run(std::move(run));
}

// The radio information: 27 frames on channel SlInfo once per boot, only the
// last flagged.
TEST(SlInfo, TwentySevenFramesOnlyTheLastFlagged) {
  static std::vector<std::vector<uint8_t>> frames;
  host_link_scenario::LinkRun run;
  run.run_ms = 5000;
  run.host.announce = {static_cast<uint8_t>(vumo_host::Channel::SlInfo)};
  run.at_boot = [](vumo_host::IntercomHost& host) {
    host.on_receive(static_cast<uint8_t>(vumo_host::Channel::SlInfo),
                    [](std::span<const uint8_t> f) { frames.emplace_back(f.begin(), f.end()); });
  };
  run.check = [](vumo_host::IntercomHost&, const std::string& log, const host_link_scenario::ChipPeer&) {
    ASSERT_EQ(frames.size(), 27u) << log;
    for (size_t i = 0; i < frames.size(); i++) {
      ASSERT_EQ(frames[i].size(), 259u);
      EXPECT_EQ(frames[i][258], i + 1 == frames.size() ? 1 : 0) << "frame " << i;
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frames[0].data())), "sl_firmware_commit");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frames[24].data())), "sl_enclave_valid");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frames[24].data() + 129)), "true");
    EXPECT_TRUE(logged(log, "Info sent"));
  };
  host_link_scenario::run_firmware(std::move(run));
}

}  // namespace
