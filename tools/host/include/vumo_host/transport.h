// What the host link library stands on: a serial port with RTS/CTS, and a
// clock with timers. The in-process implementation rides the simulated
// chip's wire in virtual time; a socket client (RFC 2217) can implement the
// same two interfaces in real time.
//
// Threading: a transport and its clock call their handlers on one thread
// (the simulated core, or the client's own event thread), and the library
// is used only from that thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace vumo_host {

class HostTransport {
 public:
  using BytesHandler = std::function<void(std::span<const uint8_t> bytes)>;
  using LineHandler = std::function<void(bool active)>;

  virtual ~HostTransport() = default;

  // Queues bytes for the chip; they go out in order, held while the chip's
  // RTS is inactive.
  virtual void write(std::span<const uint8_t> bytes) = 0;
  // Bytes from the chip as they arrive (null: none).
  virtual void on_bytes(BytesHandler handler) = 0;
  // The receiver acts on nothing until `count` more bytes have arrived: a
  // transport may then hand them over together when the last one arrives
  // (the in-process wire does, to run faster). 1 until said otherwise.
  virtual void want_bytes(size_t count) { (void)count; }
  // Our RTS, the chip's CTS: active says we are present and may receive.
  virtual void set_rts(bool active) = 0;
  // The chip's RTS, our CTS: active while the chip may receive.
  virtual bool cts() const = 0;
  virtual void on_cts(LineHandler handler) = 0;
};

class HostClock {
 public:
  using TimerId = uint64_t;
  virtual ~HostClock() = default;

  virtual uint64_t now_us() const = 0;
  // Runs `fn` once, `delay_us` from now; cancel with the id returned.
  virtual TimerId call_after(uint64_t delay_us, std::function<void()> fn) = 0;
  // Unknown or already run ids are ignored.
  virtual void cancel(TimerId id) = 0;
};

}  // namespace vumo_host
