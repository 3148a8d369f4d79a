// The simulator's control interface served over TCP on the loopback
// interface: any number of clients, each sending command lines (see
// control_commands.h) and reading one reply line per command, plus the LED
// lines it asked to have pushed.
//
// The socket runs on its own host thread and never waits for the simulated
// core: each complete line is posted to the core (rtos_sim::post), which
// runs the command and leaves the reply for the socket thread, so replies
// and pushed lines keep the order the core made them in. A client that
// leaves is forgotten; one that stops reading is dropped once more than
// kOutputLimit of its output waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sim_control {

class ControlServer {
 public:
  // On the simulated core's thread (before the firmware runs, say). Binds
  // 127.0.0.1:`tcp_port` (0: any free port) and starts serving. Null with
  // `error` set when the port cannot be served.
  static std::unique_ptr<ControlServer> start(uint16_t tcp_port, std::string& error);
  // Stops the socket thread and closes every connection; on the core's
  // thread. Work it posted may be left to run, which is harmless, or to be
  // dropped by rtos_sim::reset.
  virtual ~ControlServer() = default;

  // Output waiting for one client beyond which the client is dropped.
  static constexpr size_t kOutputLimit = 64 * 1024;
  // Lines of one client posted to the core and not yet answered beyond
  // which its socket is not read (TCP then holds the client off).
  static constexpr int kLinesInFlight = 64;

  // The TCP port it listens on (the one chosen when asked for 0).
  virtual uint16_t tcp_port() const = 0;
  // Clients connected now, as the socket thread counts them.
  virtual size_t client_count() const = 0;
};

}  // namespace sim_control
