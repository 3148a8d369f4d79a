// The host link library on the simulated chip, in process: the transport
// is the wire on USART0, the clock the simulated core's. Everything runs on
// the simulated core (test bodies, hardware events), in virtual or real time.
#pragma once

#include <cstdint>
#include <map>

#include "vumo_host/transport.h"
#include "world/uart_wire.h"

namespace vumo_host {

class SimWireTransport final : public HostTransport {
 public:
  // Attaches to USART0 with our RTS inactive (nobody present yet), holding
  // our bytes while the chip's RTS is inactive, as a host with flow control on.
  SimWireTransport();
  ~SimWireTransport() override;

  void write(std::span<const uint8_t> bytes) override;
  void on_bytes(BytesHandler handler) override;
  void want_bytes(size_t count) override;
  void set_rts(bool active) override;
  bool cts() const override;
  void on_cts(LineHandler handler) override;

  world::UartWire& wire() { return wire_; }

 private:
  world::UartWire wire_;
  BytesHandler bytes_handler_;
};

class SimClock final : public HostClock {
 public:
  ~SimClock() override;
  uint64_t now_us() const override;
  TimerId call_after(uint64_t delay_us, std::function<void()> fn) override;
  void cancel(TimerId id) override;

 private:
  std::map<TimerId, uint64_t> pending_;  // our id -> the core's event id
  TimerId next_id_ = 1;
};

}  // namespace vumo_host
