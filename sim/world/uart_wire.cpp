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
  pins_.set_tx_sink([this](uint8_t byte, uint64_t end_cycles) {
    if (byte_observer_) byte_observer_(byte, end_cycles);
  });
  pins_.set_rts_observer([this](bool active) { chip_rts_changed(active); });
  if (has_flow_lines()) set_peer_rts(options.peer_rts);
}

UartWire::~UartWire() {
  rtos_sim::HostScope host;
  rtos_sim::cancel_event(event_);
  pins_.set_tx_sink(nullptr);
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
  byte_observer_ = std::move(observer);
}

void UartWire::send(const uint8_t* data, size_t size) {
  rtos_sim::HostScope host;
  for (size_t i = 0; i < size; i++) queue_.push_back({data[i], chip_sim::UartLine::Byte});
  pump(rtos_sim::now_cycles() * 4);
}

void UartWire::send(std::string_view text) { send(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

void UartWire::send_framing_error(uint8_t byte) { enqueue(byte, chip_sim::UartLine::FramingError); }

void UartWire::send_break() { enqueue(0, chip_sim::UartLine::Break); }

void UartWire::enqueue(uint8_t byte, chip_sim::UartLine line) {
  rtos_sim::HostScope host;
  queue_.push_back({byte, line});
  pump(rtos_sim::now_cycles() * 4);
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
  honour_chip_rts_ = honour;
  pump(rtos_sim::now_cycles() * 4);
}

void UartWire::chip_rts_changed(bool active) {
  if (rts_observer_) rts_observer_(active);
  if (active) pump(rtos_sim::now_cycles() * 4);
}

// Puts the next frame on the line if none is, the chip lets us (its RTS,
// when we honour it) and it can receive at all.
void UartWire::pump(uint64_t earliest_q) {
  while (event_ == 0 && !queue_.empty()) {
    if (honour_chip_rts_ && has_flow_lines() && !pins_.rts()) return;  // chip_rts_changed resumes
    uint64_t frame = pins_.frame_quarter_cycles();
    if (frame == 0) {
      queue_.pop_front();  // a UART without a bit clock samples nothing
      lost_++;
      continue;
    }
    line_free_q_ = std::max(earliest_q, line_free_q_) + frame;
    event_ = rtos_sim::schedule_event((line_free_q_ + 3) / 4, [this] { end_frame(); });
  }
}

void UartWire::end_frame() {
  Frame frame = queue_.front();
  queue_.pop_front();
  // event_ stays set meanwhile: an RTS change the chip reports from inside
  // receive() must not start the next frame late, at the event's run time.
  bool taken = pins_.receive(frame.byte, frame.line);
  event_ = 0;
  if (taken) {
    delivered_++;
  } else {
    lost_++;
  }
  pump(line_free_q_);  // back to back with the frame that just ended
}

}  // namespace world
