#include "world/uart_wire.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "model/pins.h"
#include "world/board.h"
#include "rtos_sim.h"

namespace world {
namespace {

UartWire* g_attached[chip_sim::kUartPorts] = {};

unsigned index_of(chip_sim::UartPort port) { return static_cast<unsigned>(port); }

[[noreturn]] void usage_error(const char* what, chip_sim::UartPort port) {
  std::fprintf(stderr, "uart wire on %s: %s\n", chip_sim::uart_port_name(port), what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

UartWire::UartWire(chip_sim::UartPort port, UartWireOptions options)
    : port_(port), pins_(chip_sim::uart_pins(port)), honour_chip_rts_(options.honour_chip_rts) {
  rtos_sim::HostScope host;
  if (g_attached[index_of(port_)]) usage_error("another wire is already attached", port_);
  g_attached[index_of(port_)] = this;
  flow_lines_ = has_flow_lines();
  pins_.set_tx_sink([this](const chip_sim::UartTxFrames& frames) { chip_frames(frames); });
  pins_.set_rts_observer([this](bool active) { chip_rts_changed(active); });
  pins_.set_rx_peer(this);
  update_patience();
  if (flow_lines_) set_peer_rts(options.peer_rts);
}

UartWire::~UartWire() {
  rtos_sim::HostScope host;
  pins_.set_rx_peer(nullptr);
  pins_.set_tx_sink(nullptr);  // what ended by now still reaches the observers
  pins_.set_tx_patience(1);
  pins_.set_rts_observer(nullptr);
  Pad cts;
  if (board::uart_cts_pad(port_, &cts)) {
    pins_.set_cts(true);  // the input's reset level, as with nothing attached
    chip_sim::set_external_drive(cts.kind, cts.pad, chip_sim::Drive::Floating);
  }
  g_attached[index_of(port_)] = nullptr;
}

bool UartWire::has_flow_lines() const {
  Pad unused;
  return board::uart_cts_pad(port_, &unused);
}

void UartWire::on_chip_byte(ByteObserver observer) {
  rtos_sim::HostScope host;
  pins_.settle();
  byte_observer_ = std::move(observer);
  update_patience();
}

void UartWire::on_chip_frames(FramesObserver observer) {
  rtos_sim::HostScope host;
  pins_.settle();
  frames_observer_ = std::move(observer);
  update_patience();
}

void UartWire::want_chip_bytes(size_t count) {
  rtos_sim::HostScope host;
  wanted_ = std::max<size_t>(count, 1);
  update_patience();
}

void UartWire::update_patience() {
  size_t patience = SIZE_MAX;  // nobody listens: no byte needs to be on time
  if (byte_observer_) {
    patience = 1;
  } else if (frames_observer_) {
    patience = wanted_;
  }
  pins_.set_tx_patience(patience);
}

void UartWire::chip_frames(const chip_sim::UartTxFrames& frames) {
  if (byte_observer_) {
    for (size_t i = 0; i < frames.count; i++) byte_observer_(frames.bytes[i], frames.end_cycles(i));
  }
  if (frames_observer_) frames_observer_(frames);
}

void UartWire::send(const uint8_t* data, size_t size) {
  rtos_sim::HostScope host;
  pins_.settle();
  for (size_t i = 0; i < size; i++) queue_.push_back({data[i], chip_sim::UartLine::Byte});
  pump(rtos_sim::now_cycles() * 4);
  pins_.rx_peer_changed();
}

void UartWire::send(std::string_view text) { send(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

void UartWire::send_framing_error(uint8_t byte) { enqueue(byte, chip_sim::UartLine::FramingError); }

void UartWire::send_break() { enqueue(0, chip_sim::UartLine::Break); }

void UartWire::enqueue(uint8_t byte, chip_sim::UartLine line) {
  rtos_sim::HostScope host;
  pins_.settle();
  queue_.push_back({byte, line});
  special_queued_++;
  pump(rtos_sim::now_cycles() * 4);
  pins_.rx_peer_changed();
}

size_t UartWire::pending() const {
  pins_.settle();
  return queue_.size();
}

uint64_t UartWire::delivered() const {
  pins_.settle();
  return delivered_;
}

uint64_t UartWire::lost() const {
  pins_.settle();
  return lost_;
}

void UartWire::set_peer_rts(bool active) {
  rtos_sim::HostScope host;
  Pad cts;
  if (!board::uart_cts_pad(port_, &cts)) usage_error("the board has no RTS/CTS lines on this port", port_);
  peer_rts_ = active;
  chip_sim::set_external_drive(cts.kind, cts.pad, active ? chip_sim::Drive::Low : chip_sim::Drive::High);
  pins_.set_cts(active);
}

bool UartWire::chip_rts() const { return pins_.rts(); }

void UartWire::on_chip_rts(RtsObserver observer) {
  rtos_sim::HostScope host;
  rts_observer_ = std::move(observer);
}

void UartWire::set_honour_chip_rts(bool honour) {
  rtos_sim::HostScope host;
  pins_.settle();
  honour_chip_rts_ = honour;
  pump(rtos_sim::now_cycles() * 4);
  pins_.rx_peer_changed();
}

void UartWire::chip_rts_changed(bool active) {
  if (rts_observer_) rts_observer_(active);
  if (active) {
    pump(rtos_sim::now_cycles() * 4);
    pins_.rx_peer_changed();
  }
}

// Puts the next frame on the line if none is, the chip lets us (its RTS,
// when we honour it) and it can receive at all.
void UartWire::pump(uint64_t earliest_q) {
  while (!on_line_ && !taking_ && !queue_.empty()) {
    if (honour_chip_rts_ && flow_lines_ && !pins_.rts()) return;  // chip_rts_changed resumes
    uint64_t frame = pins_.frame_quarter_cycles();
    if (frame == 0) {
      if (queue_.front().line != chip_sim::UartLine::Byte) special_queued_--;
      queue_.pop_front();  // a UART without a bit clock samples nothing
      lost_++;
      continue;
    }
    line_free_q_ = std::max(earliest_q, line_free_q_) + frame;
    on_line_ = true;
  }
}

bool UartWire::frame_on_line(Frame* frame) const {
  if (!on_line_ || taking_) return false;
  *frame = {queue_.front().byte, queue_.front().line, line_free_q_};
  return true;
}

size_t UartWire::plain_frames_queued(size_t limit) const {
  size_t n = std::min(limit, queue_.size());
  // Held by the chip's RTS, nothing follows the frame on the line.
  if (honour_chip_rts_ && flow_lines_ && !pins_.rts()) n = std::min<size_t>(n, on_line_ ? 1 : 0);
  if (special_queued_ == 0) return n;
  for (size_t i = 0; i < n; i++) {
    if (queue_[i].line != chip_sim::UartLine::Byte) return i;
  }
  return n;
}

// The chip takes our frame: it leaves the queue, but the line stays busy
// until it has ended, so that an RTS change the chip reports meanwhile does
// not start the next frame late.
void UartWire::frame_taken() {
  if (queue_.front().line != chip_sim::UartLine::Byte) special_queued_--;
  queue_.pop_front();
  taking_ = true;
}

void UartWire::frame_ended(bool kept) {
  taking_ = false;
  on_line_ = false;
  if (kept) {
    delivered_++;
  } else {
    lost_++;
  }
  pump(line_free_q_);  // back to back with the frame that just ended
}

}  // namespace world
