// The wire on one of the chip's UARTs, seen from the other end: every byte
// the chip transmits (with the time its frame ended), bytes sent to the chip
// at the baud it has programmed, and the RTS/CTS lines where the board has
// them (USART0, the host link). The host-link library and the serial-port
// server build on this.
//
// Threading: like everything on the simulated core, a wire is used only on
// the core (test bodies, hardware events, rtos_sim::post work). Another
// host thread (a socket) posts its calls with rtos_sim::post. Observers run
// on the core, from hardware events or register accesses: they must not
// block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>

#include "model/uart_model.h"

namespace world {

struct UartWireOptions {
  // The peer's RTS (the chip's CTS) at attach time; see set_peer_rts.
  bool peer_rts = true;
  // Hold our next frame while the chip's RTS is inactive, as a well-behaved
  // host with flow control on does (ports with flow-control lines only).
  bool honour_chip_rts = false;
};

class UartWire {
 public:
  // Attaches to `port`; one wire per port at a time.
  explicit UartWire(chip_sim::UartPort port, UartWireOptions options = {});
  // Detaches: nothing sent is still pending, the CTS pad floats again.
  ~UartWire();
  UartWire(const UartWire&) = delete;
  UartWire& operator=(const UartWire&) = delete;

  chip_sim::UartPort port() const { return port_; }
  // Whether the board wires RTS and CTS on this port.
  bool has_flow_lines() const;

  // ---- chip to peer ----
  using ByteObserver = std::function<void(uint8_t byte, uint64_t end_cycles)>;
  // Every byte the chip transmits, when its stop bit ends (null: none).
  void on_chip_byte(ByteObserver observer);

  // ---- peer to chip ----
  // Queues frames for the chip, sent back to back at the chip's programmed
  // baud and framing. A frame that ends while the chip's receive FIFO is
  // full is an overrun on the chip, and lost; so is every frame sent while
  // the chip's UART has no bit clock.
  void send(const uint8_t* data, size_t size);
  void send(std::string_view text);
  // A frame with a bad stop bit, and a break (the line low for a frame).
  void send_framing_error(uint8_t byte);
  void send_break();
  // Frames queued or on the line.
  size_t pending() const { return queue_.size(); }
  // Frames the chip took, and frames it did not.
  uint64_t delivered() const { return delivered_; }
  uint64_t lost() const { return lost_; }

  // ---- flow control (ports with flow-control lines) ----
  // The peer's RTS, wired to the chip's CTS input. The lines are active low:
  // active drives the CTS pad low, inactive high. On a port without the
  // lines this is a usage error.
  void set_peer_rts(bool active);
  bool peer_rts() const { return peer_rts_; }
  // The chip's RTS output (true: active, the chip may receive).
  bool chip_rts() const;
  using RtsObserver = std::function<void(bool active)>;
  // Called on every change of the chip's RTS (null: none).
  void on_chip_rts(RtsObserver observer);
  void set_honour_chip_rts(bool honour);

 private:
  struct Frame {
    uint8_t byte;
    chip_sim::UartLine line;
  };

  void enqueue(uint8_t byte, chip_sim::UartLine line);
  void pump(uint64_t earliest_q);
  void end_frame();
  void chip_rts_changed(bool active);

  const chip_sim::UartPort port_;
  chip_sim::UartPins& pins_;
  bool honour_chip_rts_;
  bool peer_rts_ = true;
  std::deque<Frame> queue_;  // the front one is on the line while event_ is set
  uint64_t event_ = 0;
  uint64_t line_free_q_ = 0;  // end of our last frame, in quarter cycles
  uint64_t delivered_ = 0;
  uint64_t lost_ = 0;
  ByteObserver byte_observer_;
  RtsObserver rts_observer_;
};

}  // namespace world
