/*
 * Wraps a host transport so that the host library's writes leave in randomly sized, randomly
 * spaced pieces, the host's RTS drops now and then, and one armed fault fires once. write queues
 * bytes in pending_, and send_piece drains that queue one piece at a time, rescheduling itself on
 * the clock while sending_ is set. Bytes from the wire reach the library through the handler
 * installed by on_bytes. The RTS put on the wire is the library's request masked by holding_ and
 * stopped_reading_, and apply_rts recomputes it whenever any of the three changes.
 */
#include "swarm_transport.h"

#include <algorithm>
#include <vector>

#include "model/uart_model.h"
#include "rtos_sim.h"

namespace host_link_swarm {
namespace {

// Simulated core cycles per microsecond, used to turn the UART's quarter-frame cycle count into
// time on the line.
constexpr uint64_t kCyclesPerUs = rtos_sim::kCyclesPerSecond / 1000000;

}  // namespace

const char* fault_name(Fault fault) {
  switch (fault) {
    case Fault::None: return "none";
    case Fault::CorruptToChip: return "a corrupt byte to the chip";
    case Fault::CorruptToHost: return "a corrupt byte to the host";
    case Fault::HostStopsReading: return "the host stops reading";
  }
  return "?";
}

SwarmTransport::SwarmTransport(vumo_host::HostTransport& wire, vumo_host::HostClock& clock, world::Random random)
    : wire_(wire), clock_(clock), random_(random) {}

void SwarmTransport::write(std::span<const uint8_t> bytes) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  // A chain is started only when none is running; otherwise the queued bytes go out with the
  // pieces already scheduled.
  if (!sending_) send_piece();
}

void SwarmTransport::send_piece() {
  // Cleared first, so that when the queue runs dry the next write starts a new chain.
  sending_ = false;
  if (pending_.empty()) return;
  // The piece size is drawn from 1..kMaxPiece but is capped at what is queued.
  size_t size = std::min<size_t>(pending_.size(), random_.between(1, kMaxPiece));
  std::vector<uint8_t> piece(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(size));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(size));
  // An armed CorruptToChip flips a bit in this piece before the wire sees it.
  if (fault_due_ && fault_ == Fault::CorruptToChip) corrupt(piece);
  pieces_++;
  wire_.write(piece);
  if (pending_.empty()) return;
  sending_ = true;
  // The next piece follows once the wire has put this one on the line (at
  // the port's rate, rounded up to whole µs), after a pause of its own.
  uint64_t quarter_cycles = chip_sim::uart_pins(chip_sim::UartPort::Usart0).frame_quarter_cycles();
  // Line time in µs: size times quarter_cycles over 4·kCyclesPerUs, rounded up by adding the
  // divisor minus one before dividing.
  uint64_t line_us = (size * quarter_cycles + 4 * kCyclesPerUs - 1) / (4 * kCyclesPerUs);
  clock_.call_after(line_us + random_.between(0, kMaxGapUs), [this] { send_piece(); });
}

void SwarmTransport::corrupt(std::span<uint8_t> bytes) {
  // Flips one random bit of one random byte. Both callers pass at least one byte: a piece has 1 or
  // more, and the receive path checks for empty input.
  bytes[random_.below(bytes.size())] ^= static_cast<uint8_t>(1u << random_.below(8));
  fault_due_ = false;
  fault_done_ = true;
  fault_at_us_ = clock_.now_us();
}

void SwarmTransport::on_bytes(BytesHandler handler) {
  handler_ = std::move(handler);
  // A null handler also detaches from the wire, so no lambda capturing this stays registered
  // there.
  if (!handler_) {
    wire_.on_bytes(nullptr);
    return;
  }
  wire_.on_bytes([this](std::span<const uint8_t> bytes) {
    // Once HostStopsReading has fired, incoming bytes are dropped here and the library never sees
    // them.
    if (stopped_reading_) return;
    if (fault_due_ && fault_ == Fault::CorruptToHost && !bytes.empty()) {
      // The bytes are corrupted in a copy because the wire's span is read-only.
      std::vector<uint8_t> copy(bytes.begin(), bytes.end());
      corrupt(copy);
      handler_(copy);
      return;
    }
    handler_(bytes);
  });
}

void SwarmTransport::set_rts(bool active) {
  host_rts_ = active;
  apply_rts();
}

// RTS is asserted only when the library wants it, no random hold is running, and the host has not
// stopped reading.
void SwarmTransport::apply_rts() { wire_.set_rts(host_rts_ && !holding_ && !stopped_reading_); }

void SwarmTransport::start_flow_control() { schedule_hold(); }

void SwarmTransport::schedule_hold() {
  // The gap before a drop is drawn from 1..2·kMeanHoldSpacingUs, which averages about
  // kMeanHoldSpacingUs. Each hold schedules the next one when it ends, so the chain runs for the
  // rest of the run once started.
  clock_.call_after(random_.between(1, 2 * kMeanHoldSpacingUs), [this] {
    holding_ = true;
    rts_drops_++;
    apply_rts();
    clock_.call_after(random_.between(kMinHoldUs, kMaxHoldUs), [this] {
      holding_ = false;
      apply_rts();
      schedule_hold();
    });
  });
}

void SwarmTransport::arm_fault(Fault fault, uint64_t after_us) {
  fault_ = fault;
  // The fault only becomes due after after_us. A corruption then waits for the next piece or
  // received chunk in its direction, while HostStopsReading takes effect at once and drops RTS.
  clock_.call_after(after_us, [this] {
    if (fault_ == Fault::HostStopsReading) {
      stopped_reading_ = true;
      fault_done_ = true;
      fault_at_us_ = clock_.now_us();
      apply_rts();
    } else {
      fault_due_ = true;  // the next byte that passes in that direction
    }
  });
}

}  // namespace host_link_swarm
