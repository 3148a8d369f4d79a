// vumo-provision: a factory station for one device. It reaches the chip's
// command line over the host link (RFC 2217, or a simulator it starts),
// writes the batch's keys, has the chip make its device identity, certifies
// it with the batch's CA, locks the key store and checks that the device
// reports its key enclave valid. Exit status 0 when the device is
// provisioned, 1 when a step failed (the message says which and why), 2 for
// bad options.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "factory_batch.h"
#include "factory_station.h"
#include "output.h"
#include "sim_process.h"
#include "vumo_host/cli_client.h"
#include "vumo_host/cli_command_output.h"
#include "vumo_host/frame.h"
#include "vumo_host/intercom_host.h"
#include "vumo_host/rfc2217_transport.h"

namespace {

// A command that prints nothing for this long has hung (a key write takes
// milliseconds; the simulator under an emulator is slower, not this slow).
constexpr int kCommandTimeoutS = 120;
// The host link gets this as its handshake window. The wait in run allows 10 s more (60000 ms
// gives 70 s), so the link's own HandshakeFailed verdict arrives before the station gives up.
constexpr uint32_t kHandshakeWindowMs = 60000;

// Writes to stdout for --help (status 0) and to stderr for anything else, then exits with that
// status; it never returns, so callers that reach it after a bad option need no return path.
[[noreturn]] void usage(const char* program, int status) {
  std::fprintf(status == 0 ? stdout : stderr,
               "Usage: %s (--connect HOST:PORT | --sim PATH [--emulator CMD] [--sim-arg ARG]...) --batch FILE\n\n"
               "Provisions one device through its command line: writes the batch's keys, has\n"
               "the chip make its device identity (key pair and signing request), certifies\n"
               "it with the batch's CA, sets the key store read-only and checks that the\n"
               "device reports its key enclave valid. A device is provisioned once: one\n"
               "whose key store holds keys or is read-only is refused.\n\n"
               "  --connect HOST:PORT   the chip's host link as an RFC 2217 port\n"
               "  --sim PATH            start PATH (vumo-sim) and provision its device; for a\n"
               "                        new device give --sim-arg --key-store --sim-arg erased\n"
               "  --emulator CMD        run the --sim program under CMD (e.g. qemu-i386)\n"
               "  --sim-arg ARG         one more option for the --sim program (repeatable)\n"
               "  --batch FILE          the factory batch (the test product's:\n"
               "                        <build>/test_product/private/factory_batch.txt)\n"
               "  --help                this text\n\n"
               "Exit status: 0 provisioned, 1 a step failed (the message says which), 2 bad options.\n",
               program);
  std::exit(status);
}

struct Options {
  std::string connect, sim, batch;
  std::vector<std::string> emulator, sim_args;
};

// Walks argv once. The value lambda takes its argument by advancing i, so an option's value is
// never read as an option itself; an option given last with no value exits with status 2.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s: %s needs a value\n", argv[0], a.c_str());
        usage(argv[0], 2);
      }
      return argv[++i];
    };
    if (a == "--help") {
      usage(argv[0], 0);
    } else if (a == "--connect") {
      o.connect = value();
    } else if (a == "--sim") {
      o.sim = value();
    } else if (a == "--emulator") {
      // The value is split on whitespace, so "qemu-i386 -L /x" becomes three words, and a repeated
      // --emulator appends words rather than replacing them.
      std::istringstream words(value());
      for (std::string word; words >> word;) o.emulator.push_back(word);
    } else if (a == "--sim-arg") {
      o.sim_args.push_back(value());
    } else if (a == "--batch") {
      o.batch = value();
    } else {
      std::fprintf(stderr, "%s: unknown option '%s'\n", argv[0], a.c_str());
      usage(argv[0], 2);
    }
  }
  // Exactly one of the two must be given: both empty or both set compare equal and are refused.
  if (o.connect.empty() == o.sim.empty()) {
    std::fprintf(stderr, "%s: give one of --connect HOST:PORT and --sim PATH\n", argv[0]);
    usage(argv[0], 2);
  }
  if (o.batch.empty()) {
    std::fprintf(stderr, "%s: give the factory batch with --batch FILE\n", argv[0]);
    usage(argv[0], 2);
  }
  return o;
}

// The session's state, shared by the event thread (which feeds it) and the
// station's thread (which waits on it).
struct Session {
  // Guards every field below. Each callback takes it, writes, then notifies changed so the waiter
  // in run re-checks its predicate.
  std::mutex mutex;
  std::condition_variable changed;
  vumo_host::LinkState link = vumo_host::LinkState::Idle;
  std::optional<vumo_host::CliCommandOutput> command;  // the line running now
  std::string greeting;                                // the session's first output, to its prompt
  // Set only from the greeting, before the first command; once a command is emplaced, output goes
  // to it instead.
  bool prompted = false;
  // Either this or a non-empty closed ends every wait in run early, whatever that wait was for.
  bool chip_ended = false;
  std::string closed;  // the connection's end, when it ended
};

// Returns 1, the status for a failed step, so main and run can end with `return fail(...)`.
int fail(const std::string& message) {
  say("vumo-provision: " + message);
  return 1;
}

}  // namespace

// Order matters: every callback is installed before client->start, and link.start is posted only
// after that, so no event can arrive before its handler exists.
int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  provision::FactoryBatch batch;
  std::string error;
  if (!provision::load_factory_batch(o.batch, batch, error)) return fail(error);

  // Used as is only for --sim, whose port comes from the started simulator.
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  std::unique_ptr<SimProcess> sim;
  if (!o.sim.empty()) {
    sim = std::make_unique<SimProcess>(o.emulator, o.sim, o.sim_args);
    const auto served = sim->start(error);
    if (!served) return fail(error);
    port = *served;
  } else {
    // rfind takes the last colon, and strtol stops at the first non-digit, so "host:5000x" gives
    // port 5000. No colon gives p = 0, and a leading colon (empty host) is refused too.
    const size_t colon = o.connect.rfind(':');
    const long p = colon == std::string::npos ? 0 : std::strtol(o.connect.c_str() + colon + 1, nullptr, 10);
    if (colon == 0 || p <= 0 || p > 65535) return fail("--connect takes HOST:PORT, e.g. 127.0.0.1:5000");
    host = o.connect.substr(0, colon);
    port = static_cast<uint16_t>(p);
  }
  auto client = vumo_host::Rfc2217Client::connect(host, port, error);
  if (!client) return fail(error);

  Session s;
  vumo_host::HostOptions options;
  options.handshake_window_ms = kHandshakeWindowMs;
  options.announce = {static_cast<uint8_t>(vumo_host::Channel::Cli)};
  vumo_host::IntercomHost link(*client, *client, options);
  link.on_state([&](vumo_host::LinkState state) {
    std::lock_guard lock(s.mutex);
    s.link = state;
    s.changed.notify_all();
  });
  // Before the first command, bytes pile up in greeting until it ends with the prompt. After that,
  // they go to the running command, which wakes the waiter only when feed returns true.
  vumo_host::CliClient cli(
      link,
      [&](std::span<const uint8_t> bytes) {
        std::lock_guard lock(s.mutex);
        if (s.command) {
          if (s.command->feed(bytes)) s.changed.notify_all();
        } else {
          s.greeting.append(bytes.begin(), bytes.end());
          if (s.greeting.ends_with("917>: ")) {
            s.prompted = true;
            s.changed.notify_all();
          }
        }
      },
      [&] {
        std::lock_guard lock(s.mutex);
        s.chip_ended = true;
        s.changed.notify_all();
      });
  // Records why the connection ended; any non-empty reason ends the waits in run.
  client->start([&](const std::string& reason) {
    std::lock_guard lock(s.mutex);
    s.closed = reason;
    s.changed.notify_all();
  });
  // link.start, and every later call on cli (open, send, close), is posted to the client's thread;
  // the station's thread only waits on the session.
  client->post([&] { link.start(); });

  const auto run = [&]() -> int {
    std::unique_lock lock(s.mutex);
    // Returns false on timeout. A true result may also mean the connection closed or the chip
    // ended, so each caller re-checks its own condition afterwards.
    const auto wait = [&](int seconds, auto done) {
      return s.changed.wait_for(lock, std::chrono::seconds(seconds),
                                [&] { return done() || !s.closed.empty() || s.chip_ended; });
    };
    say("vumo-provision: waiting for the host link");
    // 60000 / 1000 + 10 = 70 s.
    wait(kHandshakeWindowMs / 1000 + 10, [&] {
      return s.link == vumo_host::LinkState::Up || s.link == vumo_host::LinkState::HandshakeFailed ||
             s.link == vumo_host::LinkState::LinkError;
    });
    // When the link failed without the connection closing, closed is empty and the parentheses
    // come out empty.
    if (s.link != vumo_host::LinkState::Up) return fail("the host link did not come up (" + s.closed + ")");
    client->post([&] { cli.open(); });
    if (!wait(kCommandTimeoutS, [&] { return s.prompted; }) || !s.prompted) {
      return fail("the chip's command line did not open (no prompt on channel Cli)");
    }
    // Takes the batch over. next_line yields each command line until it has none, and lines_done()
    // + 1 is the 1-based number of the line about to be sent.
    provision::FactoryStation station(std::move(batch));
    while (auto line = station.next_line()) {
      say("vumo-provision: [" + std::to_string(station.lines_done() + 1) + "/" +
          std::to_string(station.lines_total()) + "] " + station.doing());
      // Emplaced under the lock before the keys are sent, so the output callback routes the chip's
      // answer here and not to greeting.
      s.command.emplace(*line);
      const std::string keys = s.command->keys();
      // keys is captured by value because the event thread runs this later, after this loop's
      // locals may have changed.
      client->post([&cli, keys] { cli.send(std::span(reinterpret_cast<const uint8_t*>(keys.data()), keys.size())); });
      if (!wait(kCommandTimeoutS, [&] { return s.command->done(); }) || !s.command->done()) {
        return fail("the chip did not finish '" + line->substr(0, 40) + "...' within " +
                    std::to_string(kCommandTimeoutS) + " s" + (s.closed.empty() ? "" : " (" + s.closed + ")") +
                    (s.chip_ended ? " (the chip ended the session)" : ""));
      }
      // The output is copied and the command reset before unlocking, so output that arrives
      // afterwards lands in greeting rather than in a finished command. The lock is released while
      // took runs so the event thread is never blocked on it.
      const std::string output = s.command->output();
      s.command.reset();
      lock.unlock();
      station.took(output);
      lock.lock();
    }
    if (!station.succeeded()) return fail(station.error());
    say("vumo-provision: provisioned: the key store is read-only and the device reports sl_enclave_valid true");
    return 0;
  };
  // Cleanup runs whatever run returned: the CLI session is closed on the event thread if still
  // open, then the client stops, then the simulator.
  const int status = run();
  client->post([&] {
    if (cli.session_open()) cli.close();
  });
  client->stop();
  if (sim) sim->stop_waiting();
  return status;
}
