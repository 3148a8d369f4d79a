// The wire on one of the chip's UARTs, seen from the other end: every byte
// the chip transmits (with the time its frame ended), bytes sent to the chip
// at the baud it has programmed, and the RTS/CTS lines where the board has
// them (USART0, the host link). The host-link library and the serial-port
// server build on this.
//
// The chip's port takes our frames and reports its own lazily (see
// chip_sim::UartPins): the counts below are brought up to now when read,
// and chip bytes reach an observer at their stop bit's end, or, for a
// frames observer, no later than it asked for.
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

class UartWire : private chip_sim::UartRxPeer {
 public:
  // Attaches to `port`; one wire per port at a time.
  explicit UartWire(chip_sim::UartPort port, UartWireOptions options = {});
  // Detaches: nothing sent is still pending, the CTS pad floats again.
  ~UartWire() override;
  UartWire(const UartWire&) = delete;
  UartWire& operator=(const UartWire&) = delete;

  chip_sim::UartPort port() const { return port_; }
  // Whether the board wires RTS and CTS on this port.
  bool has_flow_lines() const;

  // ---- chip to peer ----
  using ByteObserver = std::function<void(uint8_t byte, uint64_t end_cycles)>;
  // Every byte the chip transmits, when its stop bit ends (null: none).
  void on_chip_byte(ByteObserver observer);
  // The same in runs of bytes, each with its end time: an observer that
  // acts only once it has `count` more bytes says so with
  // want_chip_bytes, and the run reaches it when that byte ends (earlier
  // bytes with it, or sooner when someone else looks at the port). Stays
  // until set again; 1 (every byte on time) to start with. With a byte
  // observer set, every byte is on time whatever this says.
  using FramesObserver = std::function<void(const chip_sim::UartTxFrames& frames)>;
  void on_chip_frames(FramesObserver observer);
  void want_chip_bytes(size_t count);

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
  size_t pending() const;
  // Frames the chip took, and frames it did not.
  uint64_t delivered() const;
  uint64_t lost() const;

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
  struct QueuedFrame {
    uint8_t byte;
    chip_sim::UartLine line;
  };

  void enqueue(uint8_t byte, chip_sim::UartLine line);
  void pump(uint64_t earliest_q);
  void chip_rts_changed(bool active);
  void chip_frames(const chip_sim::UartTxFrames& frames);
  void update_patience();

  // The receive line as the chip's port takes it.
  bool frame_on_line(Frame* frame) const override;
  size_t plain_frames_queued(size_t limit) const override;
  size_t frames_queued() const override { return queue_.size(); }
  void frame_taken() override;
  void frame_ended(bool kept) override;

  const chip_sim::UartPort port_;
  chip_sim::UartPins& pins_;
  bool flow_lines_ = false;
  bool honour_chip_rts_;
  bool peer_rts_ = true;
  std::deque<QueuedFrame> queue_;  // the front one is on the line while on_line_
  size_t special_queued_ = 0;     // frames in queue_ that are not plain bytes
  bool on_line_ = false;
  bool taking_ = false;  // the chip is taking the frame on the line
  uint64_t line_free_q_ = 0;  // end of our last frame, in quarter cycles
  uint64_t delivered_ = 0;
  uint64_t lost_ = 0;
  ByteObserver byte_observer_;
  FramesObserver frames_observer_;
  size_t wanted_ = 1;
  RtsObserver rts_observer_;
};

}  // namespace world
