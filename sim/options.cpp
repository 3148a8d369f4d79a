/*
 * Parses the simulator's command line into SimOptions, one argument at a time; a later copy of an
 * option overwrites an earlier one. A malformed value, an unknown option or a missing value prints
 * what was wrong on stderr and ends the process through usage() with status 2, while --help ends
 * it with status 0. Options that take a value read it from the next argument, and --serial and
 * --control share the tcp:PORT parser. Combinations of options are checked after the loop.
 */
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/core_model.h"
#include "model/guest_error.h"
#include "rtos_port.h"
#include "world/seed.h"

namespace {

// Prints the help on stdout for --help (status 0) or on stderr after an error, then exits; the
// exit statuses in the text come from the port's and the chip model's constants.
[[noreturn]] void usage(const char* program, int status) {
  std::fprintf(status == 0 ? stdout : stderr,
               "Usage: %s [options]\n"
               "Boots the VUMO co-processor firmware on the simulated chip.\n\n"
               "  --time real|virtual   clock locked to the wall clock (default), or virtual\n"
               "                        time that jumps ahead whenever the chip is idle\n"
               "  --log FILE            write the log port's output to FILE instead of stdout\n"
               "  --run-for SECONDS     stop after this much simulated time (exit status 0)\n"
               "  --serial tcp:PORT     serve USART0 (the host link) as a serial port with\n"
               "                        RFC 2217 control on 127.0.0.1:PORT, e.g. for\n"
               "                        rfc2217://127.0.0.1:PORT; PORT 0 picks a free port and\n"
               "                        prints it on stderr (default: not served)\n"
               "  --serial-wait         with --serial: boot the firmware only once a client\n"
               "                        has connected and turned its RTS on, so that it\n"
               "                        takes part in the host link's opening handshake\n"
               "  --control tcp:PORT    serve the controls on 127.0.0.1:PORT as text commands,\n"
               "                        one per line: press|release|click ok|back|start,\n"
               "                        switch vumo|status|off|apps|settings, turn STEPS,\n"
               "                        led, watch led, unwatch led, reset, power off|on,\n"
               "                        power cut N, ap add|remove|vanish|appear|passphrase|\n"
               "                        drop|list (the air's access points), crypto fail|\n"
               "                        nowrap|trng-repeat on|off, crypto (the radio's crypto\n"
               "                        faults), help; PORT 0 picks a free port and prints it\n"
               "                        on stderr (default: not served)\n"
               "  --seed N              the run's seed (decimal or 0x hex): the random\n"
               "                        generator's sequence and the cost of each kernel\n"
               "                        call within its range; the same seed repeats the\n"
               "                        same virtual-time run (default 0: nominal timing)\n"
               "  --state DIR           keep the device's flash in DIR (created if missing), so\n"
               "                        settings and keys survive the run; default: a fresh\n"
               "                        temporary directory, removed at the end\n"
               "  --device VBnnnnnnnn   the device's serial when DIR is new (default: random);\n"
               "                        it fixes the device's MAC addresses and radio secret\n"
               "  --lan tap:NAME        the network behind the access points is Linux TAP device\n"
               "                        NAME (made if missing; needs root), so that Linux\n"
               "                        stacks reach the device (default: none behind them)\n"
               "  --no-access-points    start with an empty air (default: VumoLab, WPA2,\n"
               "                        passphrase \"vumo-lab-pass\", and VumoGuest, open)\n"
               "  --key-store product|erased\n"
               "                        what a new device's key store holds: the test\n"
               "                        product's keys, as a factory leaves it (default), or\n"
               "                        nothing, as the chip comes before provisioning\n"
               "  --help                this text\n\n"
               "Exit status: 0 after --run-for, %d when the firmware crashed (report on the log),\n"
               "%d when it asked for a system reset, %d when a driver misused a register (the\n"
               "guest error on stderr names the register and what was wrong).\n",
               program, PORT_HALT_EXIT_STATUS, chip_sim::kResetExitStatus, chip_sim::kGuestErrorExitStatus);
  std::exit(status);
}

// The PORT of an option's tcp:PORT value.
uint16_t tcp_port(const char* program, const char* option, const char* v) {
  char* end = nullptr;
  long port = std::strncmp(v, "tcp:", 4) == 0 ? std::strtol(v + 4, &end, 10) : -1;
  // Without the tcp: prefix the port is -1, so the short-circuit never reads the null end; end ==
  // v + 4 catches an empty number and *end catches trailing text, so tcp:8080 gives 8080 while
  // tcp: and tcp:80x are refused.
  if (port < 0 || port > 65535 || end == v + 4 || *end != '\0') {
    std::fprintf(stderr, "%s: %s takes tcp:PORT with PORT 0..65535 (0: any free port), not '%s'\n", program,
                 option, v);
    usage(program, 2);
  }
  // The range was checked above, so the cast keeps the value.
  return static_cast<uint16_t>(port);
}

}  // namespace

SimOptions parse_options(int argc, char** argv) {
  SimOptions o;
  // Starts at 1 to skip the program name, which every message prints as argv[0].
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    // Advances i past the value, so the loop does not read it again as an option; an option in
    // last place with no value is refused.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s: %s needs a value\n", argv[0], a);
        usage(argv[0], 2);
      }
      return argv[++i];
    };
    if (std::strcmp(a, "--help") == 0) {
      usage(argv[0], 0);
    } else if (std::strcmp(a, "--time") == 0) {
      const char* v = value();
      if (std::strcmp(v, "real") == 0) {
        o.time_mode = rtos_sim::TimeMode::Real;
      } else if (std::strcmp(v, "virtual") == 0) {
        o.time_mode = rtos_sim::TimeMode::Virtual;
      } else {
        // Only the exact words real and virtual are accepted; without --time, SimOptions keeps its
        // default.
        std::fprintf(stderr, "%s: --time takes real or virtual, not '%s'\n", argv[0], v);
        usage(argv[0], 2);
      }
    } else if (std::strcmp(a, "--seed") == 0) {
      const char* v = value();
      if (!world::parse_seed(v, o.seed)) {
        std::fprintf(stderr, "%s: --seed takes a number (decimal or 0x hex), not '%s'\n", argv[0], v);
        usage(argv[0], 2);
      }
    } else if (std::strcmp(a, "--state") == 0) {
      o.state_dir = value();
    } else if (std::strcmp(a, "--device") == 0) {
      // Not checked here; when an identity is made, a serial that is not VB and 8 digits is
      // refused.
      o.serial = value();
    } else if (std::strcmp(a, "--log") == 0) {
      o.log_path = value();
    } else if (std::strcmp(a, "--run-for") == 0) {
      const char* v = value();
      char* end = nullptr;
      // end must reach the end of the string and the value must be above 0, so 0.5 is accepted and
      // 10s, 0 and an empty value are refused.
      double s = std::strtod(v, &end);
      if (end == v || *end != '\0' || s <= 0) {
        std::fprintf(stderr, "%s: --run-for takes a positive number of seconds, not '%s'\n", argv[0], v);
        usage(argv[0], 2);
      }
      o.run_for_s = s;
    } else if (std::strcmp(a, "--lan") == 0) {
      const char* v = value();
      // Needs the tap: prefix and a non-empty name; tap:vumolan0 stores vumolan0.
      if (std::strncmp(v, "tap:", 4) != 0 || v[4] == '\0') {
        std::fprintf(stderr, "%s: --lan takes tap:NAME, e.g. tap:vumolan0, not '%s'\n", argv[0], v);
        usage(argv[0], 2);
      }
      o.lan_tap = v + 4;
    } else if (std::strcmp(a, "--key-store") == 0) {
      const char* v = value();
      if (std::strcmp(v, "product") != 0 && std::strcmp(v, "erased") != 0) {
        std::fprintf(stderr, "%s: --key-store takes product or erased, not '%s'\n", argv[0], v);
        usage(argv[0], 2);
      }
      // The value was checked above, so anything but product here means erased.
      o.product_key_store = std::strcmp(v, "product") == 0;
    } else if (std::strcmp(a, "--no-access-points") == 0) {
      o.default_access_points = false;
    } else if (std::strcmp(a, "--serial-wait") == 0) {
      o.serial_wait = true;
    } else if (std::strcmp(a, "--serial") == 0) {
      // Stored even when it is 0 (any free port): main checks whether the option was given, not
      // its value.
      o.serial_tcp_port = tcp_port(argv[0], a, value());
    } else if (std::strcmp(a, "--control") == 0) {
      o.control_tcp_port = tcp_port(argv[0], a, value());
    } else {
      // Any argument not matched above, including a stray value, ends the run.
      std::fprintf(stderr, "%s: unknown option '%s'\n", argv[0], a);
      usage(argv[0], 2);
    }
  }
  // Checked after the loop, so --serial-wait may come before or after --serial.
  if (o.serial_wait && !o.serial_tcp_port) {
    std::fprintf(stderr, "%s: --serial-wait needs --serial tcp:PORT (a port to wait on)\n", argv[0]);
    usage(argv[0], 2);
  }
  return o;
}
