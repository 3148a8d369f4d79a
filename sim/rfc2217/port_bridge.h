// The server's half that lives on the simulated core: it owns the UART
// wire, passes the chip's bytes and RTS changes to the socket thread through
// the outbox, and carries out what the socket thread posts (client bytes,
// the client's RTS, a break, connect and disconnect). Every method except
// the constructor runs as rtos_sim::post work or a hardware event, so the
// core sees the client only at its own steps, in a reproducible order.
#pragma once

#include <cstdint>
#include <string>

#include "model/uart_model.h"
#include "rfc2217/outbox.h"
#include "world/uart_wire.h"

namespace rfc2217 {

class PortBridge {
 public:
  // On the core's thread. The chip sees no peer (CTS inactive) until a
  // client connects.
  PortBridge(chip_sim::UartPort port, Outbox& outbox);
  ~PortBridge();
  PortBridge(const PortBridge&) = delete;
  PortBridge& operator=(const PortBridge&) = delete;

  void connected(uint32_t connection, bool peer_rts);
  void disconnected(uint32_t connection);
  void to_chip(uint32_t connection, const std::string& bytes);
  void set_peer_rts(uint32_t connection, bool active);
  void send_break(uint32_t connection);

 private:
  uint8_t modem_state() const;
  void chip_rts_changed(bool active);
  void watch_line();

  chip_sim::UartPort port_;
  Outbox& outbox_;
  world::UartWire wire_;
  uint32_t connection_ = 0;  // 0: no client
  uint64_t watch_event_ = 0;
};

}  // namespace rfc2217
