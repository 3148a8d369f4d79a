// The UARTs on the simulated chip as the world outside sees them: the line
// the chip transmits on, the line it receives from, and the flow-control
// lines. The registers behave as chip/uart.h describes; this is the other
// side of the port, for sim/world. Every call here runs on the simulated
// core (in a hardware event, posted work, or a test body).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace chip_sim {

enum class UartPort : uint8_t { Usart0 = 0, Uart1 = 1, UlpUart = 2 };
constexpr unsigned kUartPorts = 3;

const char* uart_port_name(UartPort port);

// What arrives on the receive line besides a plain byte.
enum class UartLine : uint8_t {
  Byte,          // a well-formed frame
  FramingError,  // the stop bit read low
  Break,         // the line held low for a whole frame
};

// Frames the chip transmitted back to back, in order: frame i's stop bit
// ended at end_cycles(i) on the simulated clock.
struct UartTxFrames {
  const uint8_t* bytes;
  size_t count;
  uint64_t first_end_q;  // end of the first frame, in quarter cycles
  uint64_t frame_q;      // length of a frame, in quarter cycles
  uint64_t end_cycles(size_t i) const { return (first_end_q + i * frame_q + 3) / 4; }
};

// The peer's end of the receive line (sim/world's wire): the frames it puts
// on the line toward the chip, one at a time. The UART takes each frame
// when its stop bit ends, or later, when someone looks, with the state it
// would have had then; so the peer's own counts are up to date only after
// UartPins::settle.
class UartRxPeer {
 public:
  virtual ~UartRxPeer() = default;
  struct Frame {
    uint8_t byte;
    UartLine line;
    uint64_t end_q;  // end of its stop bit, in quarter cycles
  };
  // The frame on the line, if one is (false: the line is idle).
  virtual bool frame_on_line(Frame* frame) const = 0;
  // Of the frames queued, counting the one on the line: how many plain
  // bytes come first that go on the line back to back as things stand
  // (at most `limit`), and how many frames in all.
  virtual size_t plain_frames_queued(size_t limit) const = 0;
  virtual size_t frames_queued() const = 0;
  // The chip takes the frame on the line at the end of its stop bit:
  // first taken, then ended with whether the chip kept it. Between the
  // two the line counts as busy; after ended the peer may put its next
  // frame on the line (back to back, or later).
  virtual void frame_taken() = 0;
  virtual void frame_ended(bool kept) = 0;
};

class UartPins {
 public:
  virtual ~UartPins() = default;

  // Transmitted frames, reported after their stop bits end: each one no
  // later than the patience set below allows, possibly together with
  // later ones. One sink per port; null removes.
  using TxSink = std::function<void(const UartTxFrames& frames)>;
  virtual void set_tx_sink(TxSink sink) = 0;
  // The sink acts on nothing until `frames` more frames have ended since
  // it was last called: that frame is reported when its stop bit ends,
  // the ones before it may wait until then (or until someone looks). 1:
  // every frame when it ends. Stays until set again.
  virtual void set_tx_patience(size_t frames) = 0;

  // The receive line's peer (one per port; null: nothing arrives), and its
  // notice that a frame went on an idle line or its queue changed.
  virtual void set_rx_peer(UartRxPeer* peer) = 0;
  virtual void rx_peer_changed() = 0;

  // A frame has just arrived whole (its stop bit ends now), outside any
  // peer. False when the chip did not keep it: receive FIFO full (an
  // overrun, as LSR reports) or no bit clock.
  virtual bool receive(uint8_t byte, UartLine line) = 0;

  // Brings the port's frames in both directions up to now: the peer's
  // counts and the frames the sink has not seen yet.
  virtual void settle() = 0;

  // Length of one frame at the programmed baud and framing, in quarter
  // processor cycles (baud rates rarely divide the clock); 0 while the port
  // has no bit clock (divisor 0 or clock gated off).
  virtual uint64_t frame_quarter_cycles() const = 0;

  // The CTS input (true: active, the peer may receive). Starts active.
  virtual void set_cts(bool active) = 0;
  virtual bool cts() const = 0;

  // The RTS output (true: active, the chip may receive) and a watcher of
  // its changes (one per port; null removes). Called from inside register
  // accesses and events, after the port's state is settled, and only when
  // the line really changes.
  virtual bool rts() const = 0;
  using RtsObserver = std::function<void(bool active)>;
  virtual void set_rts_observer(RtsObserver observer) = 0;
};

UartPins& uart_pins(UartPort port);

// The core has stopped for good (a crash halts it) but the UARTs run on:
// every transmitter sends what it holds at once, each frame reported with
// the time it would have ended, so the last bytes of a crash report reach
// the wire before the simulation ends.
void uart_finish_transmission();

// Puts every UART back to its reset state and forgets sinks and observers
// (between runs in one process).
void uart_reset_all();
// Every port back to power-on with its peers kept: a chip reset, which the
// peers see as the chip's lines going to their reset levels.
void uart_power_on_all();

}  // namespace chip_sim
