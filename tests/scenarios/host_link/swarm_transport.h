// A host whose timing is drawn from the run's seed, within what the link
// allows, and (in the fault mode) one fault outside it. It stands between
// the host library and the wire:
//   - what the library writes leaves in pieces of 1..kMaxPiece bytes, each
//     handed to the wire once the one before is on the line, after a pause
//     of 0..kMaxGapUs (a host's UART driver refilling its FIFO late);
//   - once the link is up, the host drops its RTS now and then for
//     kMinHoldUs..kMaxHoldUs (its receive buffer full), far inside the chip's
//     1000 ms transmit guard;
//   - a fault, when armed: one byte flipped in one direction, or the host
//     stops draining the chip for good.
// Runs on the simulated core, like the transport it wraps.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "vumo_host/transport.h"
#include "world/seed.h"

namespace host_link_swarm {

constexpr size_t kMaxPiece = 96;
constexpr uint64_t kMaxGapUs = 30;
constexpr uint64_t kMinHoldUs = 100;
constexpr uint64_t kMaxHoldUs = 20000;
// Mean time between two RTS drops, in µs.
constexpr uint64_t kMeanHoldSpacingUs = 40000;

enum class Fault : uint8_t {
  None,
  CorruptToChip,    // one byte the host sends is flipped on the wire
  CorruptToHost,    // one byte the chip sends is flipped on the wire
  HostStopsReading, // the host's RTS drops for good and it reads nothing more
};
const char* fault_name(Fault fault);

class SwarmTransport final : public vumo_host::HostTransport {
 public:
  SwarmTransport(vumo_host::HostTransport& wire, vumo_host::HostClock& clock, world::Random random);

  void write(std::span<const uint8_t> bytes) override;
  void on_bytes(BytesHandler handler) override;
  void want_bytes(size_t count) override { wire_.want_bytes(count); }
  void set_rts(bool active) override;
  bool cts() const override { return wire_.cts(); }
  void on_cts(LineHandler handler) override { wire_.on_cts(std::move(handler)); }

  // From now on the host drops its RTS now and then (call once the link is up).
  void start_flow_control();
  // Arms `fault` to happen once, `after_us` from now.
  void arm_fault(Fault fault, uint64_t after_us);
  // The fault has happened (at fault_at_us()).
  bool fault_done() const { return fault_done_; }
  uint64_t fault_at_us() const { return fault_at_us_; }

  uint64_t rts_drops() const { return rts_drops_; }
  uint64_t pieces() const { return pieces_; }

 private:
  void send_piece();
  // The armed corruption: one bit of `bytes` flipped, the fault done.
  void corrupt(std::span<uint8_t> bytes);
  void apply_rts();
  void schedule_hold();

  vumo_host::HostTransport& wire_;
  vumo_host::HostClock& clock_;
  world::Random random_;
  BytesHandler handler_;
  std::deque<uint8_t> pending_;
  bool sending_ = false;  // a piece's pause is running
  bool host_rts_ = false; // what the library asked for
  bool holding_ = false;  // a drop of ours is running
  bool stopped_reading_ = false;
  Fault fault_ = Fault::None;
  bool fault_due_ = false;
  bool fault_done_ = false;
  uint64_t fault_at_us_ = 0;
  uint64_t rts_drops_ = 0;
  uint64_t pieces_ = 0;
};

}  // namespace host_link_swarm
