// The UARTs on the simulated chip as the world outside sees them: the line
// the chip transmits on, the line it receives from, and the flow-control
// lines. The registers behave as chip/uart.h describes; this is the other
// side of the port, for sim/world. Every call here runs on the simulated
// core (in a hardware event, posted work, or a test body).
#pragma once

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

class UartPins {
 public:
  virtual ~UartPins() = default;

  // Called once per transmitted frame, at the end of its stop bit
  // (`end_cycles` on the simulated clock). One sink per port; null removes.
  using TxSink = std::function<void(uint8_t byte, uint64_t end_cycles)>;
  virtual void set_tx_sink(TxSink sink) = 0;

  // A frame has just arrived whole (its stop bit ends now). False when the
  // chip did not keep it: receive FIFO full (an overrun, as LSR reports) or
  // no bit clock.
  virtual bool receive(uint8_t byte, UartLine line) = 0;

  // Length of one frame at the programmed baud and framing, in quarter
  // processor cycles (baud rates rarely divide the clock); 0 while the port
  // has no bit clock (divisor 0 or clock gated off).
  virtual uint64_t frame_quarter_cycles() const = 0;

  // The CTS input (true: active, the peer may receive). Starts active.
  virtual void set_cts(bool active) = 0;
  virtual bool cts() const = 0;

  // The RTS output (true: active, the chip may receive) and a watcher of
  // its changes (one per port; null removes). Called from inside register
  // accesses and events, after the port's state is settled.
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

}  // namespace chip_sim
