// The simulator: sets up the simulated chip and its world, then runs the
// firmware from reset.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "control/control_server.h"
#include "net/tap_lan.h"
#include "device/device.h"
#include "options.h"
#include "rfc2217/serial_server.h"
#include "rtos_sim.h"
#include "model/uart_model.h"
#include "world/default_access_points.h"
#include "world/uart_wire.h"
#include "world/seed.h"
#include "world/world.h"

// The firmware's entry point, handed to device::run at the end of main.
extern "C" int firmware_main();

namespace {

// Stays stdout unless --log opens a file; the stop hook's fflush(nullptr) flushes it as well.
FILE* g_log_output = stdout;

// The log port: every byte the chip sends on ULP_UART, unchanged.
void print_log_byte(uint8_t byte, uint64_t) {
  std::fputc(byte, g_log_output);
  // A flush on each newline keeps a reader of the log current without flushing every byte.
  if (byte == '\n') std::fflush(g_log_output);
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions options = parse_options(argc, argv);
  if (!options.log_path.empty()) {
    g_log_output = std::fopen(options.log_path.c_str(), "w");
    if (!g_log_output) {
      std::fprintf(stderr, "vumo-sim: cannot write the log to %s: %s\n", options.log_path.c_str(), std::strerror(errno));
      return 2;
    }
  }
  rtos_sim::set_time_mode(options.time_mode);
  if (options.run_for_s) {
    // Seconds become milliseconds: --run-for 2.5 gives a limit of 2500.
    rtos_sim::set_time_limit(static_cast<uint64_t>(*options.run_for_s * 1000.0));
  }
  // The seed is set before world::reset, and the device starts only after both, as start_radio
  // requires.
  world::set_seed(options.seed);
  world::reset();  // buttons released, switch at Off, nothing on the wires
  if (options.default_access_points) world::add_default_access_points();
  std::unique_ptr<sim_net::TapLan> lan;
  if (!options.lan_tap.empty()) {
    std::string error;
    lan = sim_net::TapLan::start(options.lan_tap, error);
    if (!lan) {
      std::fprintf(stderr, "vumo-sim: --lan tap:%s: %s\n", options.lan_tap.c_str(), error.c_str());
      return 2;
    }
    std::fprintf(stderr, "vumo-sim: the access points' network is TAP %s\n", lan->name().c_str());
    std::fflush(stderr);
  }
  // A local of main, so the log port stays wired for the whole run, which ends inside the stop
  // hook.
  world::UartWire log_port(chip_sim::UartPort::UlpUart);
  log_port.on_chip_byte(print_log_byte);
  std::unique_ptr<sim_control::ControlServer> controls;
  if (options.control_tcp_port) {
    std::string error;
    controls = sim_control::ControlServer::start(*options.control_tcp_port, error);
    if (!controls) {
      std::fprintf(stderr, "vumo-sim: cannot serve the controls: %s\n", error.c_str());
      return 2;
    }
    std::fprintf(stderr, "vumo-sim: controls served at tcp://127.0.0.1:%u\n", controls->tcp_port());
    std::fflush(stderr);
  }
  std::unique_ptr<rfc2217::SerialServer> serial;
  if (options.serial_tcp_port) {
    std::string error;
    serial = rfc2217::SerialServer::start(chip_sim::UartPort::Usart0, *options.serial_tcp_port, error);
    if (!serial) {
      std::fprintf(stderr, "vumo-sim: cannot serve USART0: %s\n", error.c_str());
      return 2;
    }
    std::fprintf(stderr, "vumo-sim: USART0 served at rfc2217://127.0.0.1:%u\n", serial->tcp_port());
    std::fflush(stderr);
    if (options.serial_wait) {
      std::fprintf(stderr, "vumo-sim: waiting for a client to turn RTS on before booting\n");
      // Blocks before the device starts, so a client sees the firmware's first bytes on USART0.
      serial->wait_for_client_rts();
    }
  }
  // On a halt, pending UART output is drained so the log is complete, and a temporary state
  // directory is removed.
  rtos_sim::set_halt_hook([] {
    chip_sim::uart_finish_transmission();
    device::remove_temporary_state();
  });
  rtos_sim::set_stop_hook([] {
    std::fflush(nullptr);
    device::remove_temporary_state();
    // _exit skips destructors and atexit handlers, so the streams are flushed first; a time limit
    // exits 0, and any other stop means every task is blocked and exits 4.
    if (rtos_sim::stop_reason() == rtos_sim::StopReason::TimeLimit) _exit(0);
    std::fprintf(stderr, "vumo-sim: every task is blocked for good and nothing is left to happen\n");
    _exit(4);
  });
  std::string state_error;
  // With --key-store erased, a new device's key store starts empty.
  if (!options.product_key_store) device::set_factory_key_store({});
  if (!device::start(options.state_dir, options.serial, state_error)) {
    std::fprintf(stderr, "vumo-sim: %s\n", state_error.c_str());
    return 2;
  }
  if (options.serial_tcp_port || options.control_tcp_port) {  // someone drives the device: say which one
    std::fprintf(stderr, "vumo-sim: device %s, state in %s\n", device::serial().c_str(), device::state_dir().c_str());
  }
  device::on_boot([](uint64_t boot, device::StartCause cause) {
    // The first start is not reported; only later resets and power cycles are.
    if (boot == 1) return;
    std::fprintf(stderr, "vumo-sim: the chip starts again (%s, start %llu)\n",
                 cause == device::StartCause::Reset ? "reset" : "power on", static_cast<unsigned long long>(boot));
    std::fflush(stderr);
  });
  device::run(firmware_main);  // through every reset and power cycle; the run ends in the stop hook
  // Reached only if device::run returns instead of ending in the stop hook.
  return 4;
}
