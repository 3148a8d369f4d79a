#include "rfc2217/port_bridge.h"

#include "rfc2217/telnet_codec.h"
#include "rtos_sim.h"

namespace rfc2217 {

PortBridge::PortBridge(chip_sim::UartPort port, Outbox& outbox)
    // The wire holds our bytes while the chip's RTS is inactive, as the
    // host's UART does with automatic flow control.
    : port_(port), outbox_(outbox), wire_(port, {.peer_rts = false, .honour_chip_rts = true}) {
  outbox_.chip_rts = wire_.chip_rts();
  wire_.on_chip_byte([this](uint8_t byte, uint64_t) {
    if (connection_ != 0) outbox_.push_data(connection_, byte);  // with no client the bytes fall off the line
  });
  wire_.on_chip_rts([this](bool active) { chip_rts_changed(active); });
}

PortBridge::~PortBridge() {
  rtos_sim::HostScope host;
  rtos_sim::cancel_event(watch_event_);
}

uint8_t PortBridge::modem_state() const { return wire_.chip_rts() ? kModemCts : 0; }

void PortBridge::connected(uint32_t connection, bool peer_rts) {
  connection_ = connection;
  wire_.set_peer_rts(peer_rts);
  outbox_.push_modem(connection_, modem_state());
}

void PortBridge::disconnected(uint32_t connection) {
  if (connection != connection_) return;
  connection_ = 0;
  wire_.set_peer_rts(false);  // nobody there: the chip sees no presence
}

void PortBridge::to_chip(uint32_t connection, const std::string& bytes) {
  if (connection == connection_) wire_.send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  watch_line();
}

void PortBridge::set_peer_rts(uint32_t connection, bool active) {
  if (connection == connection_) wire_.set_peer_rts(active);
}

void PortBridge::send_break(uint32_t connection) {
  if (connection == connection_) wire_.send_break();
  watch_line();
}

void PortBridge::chip_rts_changed(bool active) {
  outbox_.chip_rts = active;
  if (connection_ != 0) {
    outbox_.push_modem(connection_, static_cast<uint8_t>(modem_state() | kModemCtsDelta));
  } else {
    outbox_.wake();
  }
  if (active) watch_line();
}

// Tells the socket thread once the wire has put every client byte on the
// line, so it reads the client again: the bytes in flight stay bounded
// and a client faster than the baud is held off by TCP. The wire moves
// only while the chip's RTS is active; its change restarts the watch.
void PortBridge::watch_line() {
  if (wire_.pending() == 0) {
    rtos_sim::cancel_event(watch_event_);
    watch_event_ = 0;
    if (outbox_.to_chip_in_flight.exchange(false)) outbox_.wake();
    return;
  }
  if (watch_event_ != 0 || !wire_.chip_rts()) return;
  uint64_t frame_q = chip_sim::uart_pins(port_).frame_quarter_cycles();
  uint64_t drained_at = rtos_sim::now_cycles() + (wire_.pending() * frame_q + 3) / 4 + 1;
  watch_event_ = rtos_sim::schedule_event(drained_at, [this] {
    watch_event_ = 0;
    watch_line();
  });
}

}  // namespace rfc2217
