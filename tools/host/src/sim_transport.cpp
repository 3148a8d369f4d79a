/*
 * Adapts a simulated UART wire and the rtos_sim event scheduler to the host transport and clock
 * interfaces, so host clients can drive the simulated chip without a socket. Frames the chip sends
 * go to the bytes handler. The host's RTS drives the wire's peer RTS, and the chip's RTS is
 * reported as the host's CTS. Timers become simulator events tracked by id so they can be
 * cancelled.
 */
#include "vumo_host/sim_transport.h"

#include "rtos_sim.h"

namespace vumo_host {
namespace {

// Integer division, so now_us rounds down to whole microseconds.
constexpr uint64_t kCyclesPerUs = rtos_sim::kCyclesPerSecond / 1000000;

}  // namespace

SimWireTransport::SimWireTransport()
    : wire_(chip_sim::UartPort::Usart0, world::UartWireOptions{.peer_rts = false, .honour_chip_rts = true}) {
  wire_.on_chip_frames([this](const chip_sim::UartTxFrames& frames) {
    if (bytes_handler_) bytes_handler_(std::span<const uint8_t>(frames.bytes, frames.count));
  });
}

SimWireTransport::~SimWireTransport() {
  // Clears the callbacks, which capture this, so the wire cannot call into a destroyed transport.
  wire_.on_chip_frames(nullptr);
  wire_.on_chip_rts(nullptr);
}

void SimWireTransport::write(std::span<const uint8_t> bytes) { wire_.send(bytes.data(), bytes.size()); }

void SimWireTransport::on_bytes(BytesHandler handler) { bytes_handler_ = std::move(handler); }

void SimWireTransport::want_bytes(size_t count) { wire_.want_chip_bytes(count); }

void SimWireTransport::set_rts(bool active) { wire_.set_peer_rts(active); }

// The lines are crossed: the host's CTS is the chip's RTS.
bool SimWireTransport::cts() const { return wire_.chip_rts(); }

void SimWireTransport::on_cts(LineHandler handler) { wire_.on_chip_rts(std::move(handler)); }

SimClock::~SimClock() {
  // Events still pending capture this, so they are cancelled before the clock goes away.
  for (auto& [id, event] : pending_) rtos_sim::cancel_event(event);
}

uint64_t SimClock::now_us() const { return rtos_sim::now_cycles() / kCyclesPerUs; }

HostClock::TimerId SimClock::call_after(uint64_t delay_us, std::function<void()> fn) {
  TimerId id = next_id_++;
  uint64_t at = rtos_sim::now_cycles() + delay_us * kCyclesPerUs;
  pending_[id] = rtos_sim::schedule_event(at, [this, id, fn = std::move(fn)] {
    // The entry is erased before fn runs, so fn may schedule or cancel timers itself.
    pending_.erase(id);
    fn();
  });
  return id;
}

void SimClock::cancel(TimerId id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  rtos_sim::cancel_event(it->second);
  pending_.erase(it);
}

}  // namespace vumo_host
