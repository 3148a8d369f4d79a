// vumo-console: the host link over RFC 2217, by hand. Connects to a running
// vumo-sim (--connect) or starts one (--sim), runs the link as the host,
// prints what happens and takes commands on stdin.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "output.h"
#include "sim_process.h"

namespace {

// Prints to stdout and exits 0 for --help, or prints to stderr with the given status; the command
// list comes from Console::help_table() rather than being written out here.
void usage(const char* program, int status) {
  FILE* out = status == 0 ? stdout : stderr;
  std::fprintf(out,
               "Usage: %s (--connect HOST:PORT | --sim PATH) [options]\n"
               "Runs the host link to the VUMO co-processor over RFC 2217 and takes commands on stdin.\n\n"
               "  --connect HOST:PORT     a running simulator: vumo-sim --serial tcp:PORT\n"
               "  --control HOST:PORT     with --connect: the simulator's controls, vumo-sim\n"
               "                          --control tcp:PORT (without it the control commands\n"
               "                          and the LED are not available)\n"
               "  --sim PATH              start PATH (vumo-sim) in real time serving USART0 and\n"
               "                          its controls on free ports, its boot held until we are\n"
               "                          present; its log goes to our stdout\n"
               "  --emulator CMD          run the --sim program under CMD (e.g. qemu-i386)\n"
               "  --sim-arg ARG           one more option for the --sim program (repeatable),\n"
               "                          e.g. --sim-arg --lan --sim-arg tap:vumolan0\n"
               "  --announce LIST         channels we open once the link is up (default 0-7 and\n"
               "                          9: Input, WifiControl, WifiData, StatusLights, Cli, Ble,\n"
               "                          CryptoBackup, TlsCrypto, SlInfo; the chip answers only\n"
               "                          on channels we opened)\n"
               "  --cli                   once the link is up, open the chip's command line on\n"
               "                          this terminal (raw mode; Ctrl-] leaves it and ends the\n"
               "                          console, as does the chip's exit)\n"
               "  --tunnel tap:NAME       carry channel WifiData on Linux TAP device NAME (made if\n"
               "                          missing; needs root): the host's IPv4 through the chip\n"
               "  --handshake-window MS   how long the handshake may take (default 60000: a\n"
               "                          simulator under an emulator boots slowly)\n"
               "  --help                  this text\n\n"
               "Commands on stdin (also 'help' there):\n",
               program);
  const std::vector<std::string> lines = help_lines(Console::help_table(), "");
  for (size_t i = 1; i < lines.size(); i++) std::fprintf(out, "%s\n", lines[i].c_str());  // past the heading
  std::fprintf(out,
               "CHANNEL is 0..10 or a name (Input, WifiControl, ..., Cli, ..., Debug).\n"
               "Input events print as 'input: ...'. The LED shows as a colour swatch on a\n"
               "terminal, elsewhere as lines 'led #rrggbb (r R g G b B)' (levels: share of time lit).\n");
  std::exit(status);
}

struct Options {
  std::string connect;
  std::string control;
  std::string sim;
  std::vector<std::string> emulator;
  // The default is the nine channels named in the usage text; --announce replaces the whole list.
  std::vector<uint8_t> announce = {
      static_cast<uint8_t>(vumo_host::Channel::Input), static_cast<uint8_t>(vumo_host::Channel::WifiControl),
      static_cast<uint8_t>(vumo_host::Channel::WifiData), static_cast<uint8_t>(vumo_host::Channel::StatusLights),
      static_cast<uint8_t>(vumo_host::Channel::Cli), static_cast<uint8_t>(vumo_host::Channel::Ble),
      static_cast<uint8_t>(vumo_host::Channel::CryptoBackup),
      static_cast<uint8_t>(vumo_host::Channel::TlsCrypto), static_cast<uint8_t>(vumo_host::Channel::SlInfo)};
  uint32_t window_ms = 60000;
  std::string tunnel;  // TAP name
  std::vector<std::string> sim_args;
  bool cli = false;
};

// Exit status 2 marks a usage error, apart from the 1 that main returns when starting or
// connecting fails.
[[noreturn]] void bad(const std::string& what) {
  std::fprintf(stderr, "vumo-console: %s (see --help)\n", what.c_str());
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    // value() consumes the next argument and advances i, so an option's value is never read as an
    // option; at the end of argv it exits through bad().
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) bad(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      usage(argv[0], 0);
    } else if (a == "--connect") {
      o.connect = value();
    } else if (a == "--control") {
      o.control = value();
    } else if (a == "--sim") {
      o.sim = value();
    } else if (a == "--emulator") {
      // Split on whitespace: "qemu-i386 -L /x" becomes three words, which start() places before
      // the simulator path.
      std::istringstream words(value());
      for (std::string w; words >> w;) o.emulator.push_back(w);
    } else if (a == "--cli") {
      o.cli = true;
    } else if (a == "--sim-arg") {
      o.sim_args.push_back(value());
    } else if (a == "--tunnel") {
      const std::string v = value();
      // Refuses both a missing "tap:" prefix and a bare "tap:" with no name (size 4).
      if (v.rfind("tap:", 0) != 0 || v.size() == 4) bad("--tunnel takes tap:NAME, e.g. tap:vumo0");
      o.tunnel = v.substr(4);
    } else if (a == "--announce") {
      std::istringstream list(value());
      // Cleared each time, so when --announce is repeated only the last list counts.
      o.announce.clear();
      // The list is comma separated: "0,Cli,9" gives three channels, and each item, including an
      // empty one, goes to parse_channel.
      for (std::string w; std::getline(list, w, ',');) {
        const int c = parse_channel(w);
        if (c < 0) bad("--announce: no channel '" + w + "' (0..10 or a name)");
        o.announce.push_back(static_cast<uint8_t>(c));
      }
    } else if (a == "--handshake-window") {
      // strtoul yields 0 for text that is not a number, so that is refused just like an explicit
      // 0.
      o.window_ms = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
      if (o.window_ms == 0) bad("--handshake-window takes milliseconds above 0");
    } else {
      bad("unknown option " + a);
    }
  }
  // Exactly one of the two is required: if both are empty or both are set, the two tests compare
  // equal.
  if (o.connect.empty() == o.sim.empty()) bad("give one of --connect HOST:PORT and --sim PATH");
  if (!o.sim_args.empty() && o.sim.empty()) bad("--sim-arg goes with --sim");
  if (!o.control.empty() && !o.sim.empty()) {
    bad("--control goes with --connect; with --sim the console finds the controls itself");
  }
  return o;
}

bool split_host_port(const std::string& text, std::string& host, uint16_t& port) {
  // The last colon is used, so the host part may contain colons; ":5000" has its colon at 0 and is
  // refused for having no host.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  char* end = nullptr;
  const unsigned long p = std::strtoul(text.c_str() + colon + 1, &end, 10);
  // The port must be all digits up to the end and not empty: "h:50x" and "h:" fail, as do 0 and
  // anything over 65535.
  if (*end != '\0' || end == text.c_str() + colon + 1 || p == 0 || p > 65535) return false;
  host = text.substr(0, colon);
  port = static_cast<uint16_t>(p);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  // With --sim the simulator serves on loopback, so host keeps this value and only the port comes
  // from start().
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  std::unique_ptr<SimProcess> sim;
  std::string error;
  if (!o.sim.empty()) {
    sim = std::make_unique<SimProcess>(o.emulator, o.sim, o.sim_args);
    auto served = sim->start(error);
    if (!served) {
      std::fprintf(stderr, "vumo-console: %s\n", error.c_str());
      return 1;
    }
    port = *served;
  } else if (!split_host_port(o.connect, host, port)) {
    bad("--connect takes HOST:PORT with PORT 1..65535, e.g. 127.0.0.1:5000");
  }
  std::string control_host;
  uint16_t control_port = 0;
  if (!o.control.empty() && !split_host_port(o.control, control_host, control_port)) {
    bad("--control takes HOST:PORT with PORT 1..65535, e.g. 127.0.0.1:5001");
  }

  auto client = vumo_host::Rfc2217Client::connect(host, port, error);
  if (!client) {
    std::fprintf(stderr, "vumo-console: %s\n", error.c_str());
    return 1;
  }
  say("connected to rfc2217://" + host + ":" + std::to_string(port));
  vumo_host::HostOptions options;
  options.handshake_window_ms = o.window_ms;
  options.announce = o.announce;
  int status = 0;
  {
    // The TAP device is opened before the link starts, so a failure ends the program early; the
    // inner block destroys Console and the tunnel before client->stop() below.
    std::unique_ptr<TapTunnel> tunnel;
    if (!o.tunnel.empty()) {
      tunnel = TapTunnel::open(o.tunnel, *client, error);
      if (!tunnel) {
        std::fprintf(stderr, "vumo-console: --tunnel tap:%s: %s\n", o.tunnel.c_str(), error.c_str());
        return 1;
      }
    }
    Console console(*client, options);
    // Runs when the RFC 2217 connection closes; it only prints a message, and reading stdin goes
    // on.
    client->start([&](const std::string& reason) {
      say("connection closed: " + reason + " — type quit, then restart the simulator and the console");
    });
    if (tunnel) console.set_tunnel(std::move(tunnel));
    console.start();
    // The simulator names its controls' port when it is ready: wait for it
    // beside the link rather than before it.
    std::thread find_controls;
    // With --sim the control port is known only once the simulator prints it, so a thread waits
    // for it while the link and stdin already run; until then the hint explains why the controls
    // are unavailable.
    if (sim) {
      console.set_controls_hint("not reachable yet: vumo-sim has not said where it serves its controls");
      // Captures console and sim by reference, so it must be joined before this block ends and
      // they are destroyed.
      find_controls = std::thread([&] {
        if (auto control = sim->wait_control_port()) {
          console.connect_controls("127.0.0.1", *control);
        } else {
          console.set_controls_hint(
              "not reachable: vumo-sim did not say where it serves its controls — is it built with --control?");
        }
      });
    } else if (!o.control.empty()) {
      console.connect_controls(control_host, control_port);
    } else {
      console.set_controls_hint(
          "not reachable: give --control HOST:PORT for a simulator started with --control tcp:PORT");
    }
    if (o.cli) {
      // --cli waits up to the handshake window for the link and then hands the terminal to the
      // chip; in that mode the stdin loop below is skipped.
      if (console.wait_link_up(o.window_ms)) {
        console.cli_session();
      } else {
        say("cli: the link did not come up; no session");
        status = 1;
      }
    }
    // The loop ends when execute returns false or stdin reaches its end.
    for (std::string line; !o.cli && std::getline(std::cin, line);) {
      command_typed(line);
      if (!console.execute(line)) break;
    }
    // Wakes wait_control_port if the simulator never named its controls, so the join below cannot
    // hang.
    if (sim) sim->stop_waiting();
    console.close_controls();
    if (find_controls.joinable()) find_controls.join();
  }
  // Taking down the status line first lets "bye" stand on a clean line.
  clear_status_line();
  // Stopped only after Console and the tunnel are gone, since both hold a reference to the client.
  client->stop();
  say("bye");
  return status;
}
