// A UART of the simulated chip served as a serial port over TCP with the
// Telnet COM-port control option (RFC 2217), one client at a time, on the
// loopback interface. The client's RTS is the chip's CTS input; the chip's
// RTS reaches the client as CTS (NOTIFY-MODEMSTATE at connect and on every
// change). While the chip's RTS is inactive the server stops reading the
// socket, so TCP holds the client off.
//
// The socket runs on its own host thread; everything it does to the chip
// goes through rtos_sim::post.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "model/uart_model.h"

namespace rfc2217 {

class SerialServer {
 public:
  // On the simulated core's thread (before the firmware runs, say). Binds
  // 127.0.0.1:`tcp_port` (0: any free port) and starts serving. Null with
  // `error` set when the port cannot be served.
  static std::unique_ptr<SerialServer> start(chip_sim::UartPort port, uint16_t tcp_port, std::string& error);
  // Stops the socket thread and detaches from the wire; on the core's
  // thread, and before rtos_sim::reset only if nothing it posted is left
  // to run (reset drops such work).
  virtual ~SerialServer() = default;

  // Client bytes the server keeps while the chip cannot take them. Reading
  // goes on until this much is held, so the client's commands behind a few
  // data bytes are still answered; beyond it TCP holds the client off.
  static constexpr size_t kHoldLimit = 1024;

  // The TCP port it listens on (the one chosen when asked for 0).
  virtual uint16_t tcp_port() const = 0;
  // Client bytes held now for the chip (at most kHoldLimit).
  virtual size_t held_for_chip() const = 0;

  // Waits until a client has turned its RTS on (the chip then sees it
  // present), running meanwhile what the socket thread posts. The simulator
  // calls it on the core's thread before the firmware boots, so that a
  // client catches the host link's opening however long it took to connect.
  virtual void wait_for_client_rts() = 0;
};

}  // namespace rfc2217
