// The three UARTs on simulated time: frames leave and arrive at the
// programmed baud, the FIFOs fill and drain, automatic flow control holds
// the transmitter and drives RTS, the DMA request lines and the interrupt
// line follow the FIFOs. Register encodings: chip/uart.h.
//
// A port runs behind the clock where nobody can tell: while the DMA feeds
// a full transmit FIFO, or drains every received byte at once, a frame's
// end changes nothing anyone sees (no interrupt, no line, no completion),
// so those "quiet" frames are done in a batch when someone looks (any
// register access, a peer's call, the next frame that matters) with the
// state they would have left. Every other frame end runs at its time.
#include "model/uart_model.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "chip/irq.h"
#include "chip/uart.h"
#include "model/bus.h"
#include "model/clock_model.h"
#include "model/dma_link.h"
#include "model/register_map.h"
#include "rtos_port.h"
#include "rtos_sim.h"

UART_Type chip_sim_usart0;
UART_Type chip_sim_uart1;
UART_Type chip_sim_ulp_uart;

namespace chip_sim {
namespace {

constexpr uint32_t kNoDmaChannel = UINT32_MAX;
constexpr uint32_t kTriggerLevels[4] = {1, 4, 8, 14};
// Quiet frame times after which data left in the receive FIFO is reported.
constexpr uint64_t kTimeoutFrames = 4;
constexpr uint64_t kNever = UINT64_MAX;

uint64_t cycles_of(uint64_t quarter_cycles) { return (quarter_cycles + 3) / 4; }

// How a port is wired inside the chip.
struct PortWiring {
  uint32_t irq;
  uint32_t dma_rx;
  uint32_t dma_tx;
  // The serial-clock gate, as the clock controllers number their bits.
  bool ulp_gate;
  uint32_t gate_group;
  uint32_t gate_mask;
};

template <typename T>
class Fifo {
 public:
  bool empty() const { return count_ == 0; }
  uint32_t size() const { return count_; }
  void push(T value) {
    items_[(head_ + count_) % UART_FIFO_DEPTH] = value;
    count_++;
  }
  T pop() {
    T value = items_[head_];
    head_ = (head_ + 1) % UART_FIFO_DEPTH;
    count_--;
    return value;
  }
  void clear() { head_ = count_ = 0; }

 private:
  std::array<T, UART_FIFO_DEPTH> items_{};
  uint32_t head_ = 0;
  uint32_t count_ = 0;
};

bool is_uart(const Model& block);

// The registers as a driver sees them, with the divisor latch closed or open
// (LCR.DLAB): offsets 0 and 4 are RBR/THR and IER, or DLL and DLH.
RegisterMap build_uart_registers(bool dlab) {
  RegisterMap map(sizeof(UART_Type));
  if (dlab) {
    map.add(offsetof(UART_Type, DLL), "DLL", Access::ReadWrite, 0xFFu);
    map.add(offsetof(UART_Type, DLH), "DLH", Access::ReadWrite, 0xFFu);
  } else {
    map.add(offsetof(UART_Type, RBR), "RBR/THR", Access::ReadWrite, 0xFFu);
    map.add(offsetof(UART_Type, IER), "IER", Access::ReadWrite,
           UART_IER_ERBFI | UART_IER_ETBEI | UART_IER_ELSI | UART_IER_EDSSI);
  }
  // Not implemented: FCR's transmit-empty trigger (bits 4..5), LCR's stick
  // parity and break control, MCR's DTR, OUT1, OUT2 and loopback.
  map.add(offsetof(UART_Type, IIR), "IIR/FCR", Access::ReadWrite,
         UART_FCR_FIFOE | UART_FCR_RFIFOR | UART_FCR_XFIFOR | UART_FCR_DMAM | UART_FCR_RT_MASK);
  map.add(offsetof(UART_Type, LCR), "LCR", Access::ReadWrite,
         UART_LCR_DLS_MASK | UART_LCR_STOP | UART_LCR_PEN | UART_LCR_EPS | UART_LCR_DLAB);
  map.add(offsetof(UART_Type, MCR), "MCR", Access::ReadWrite, UART_MCR_RTS | UART_MCR_AFCE);
  map.add(offsetof(UART_Type, LSR), "LSR", Access::ReadOnly);
  map.add(offsetof(UART_Type, MSR), "MSR", Access::ReadOnly);
  map.add(offsetof(UART_Type, SCR), "SCR", Access::ReadWrite, 0xFFu);
  map.reserve(offsetof(UART_Type, reserved0), sizeof(UART_Type::reserved0));
  map.add(offsetof(UART_Type, USR), "USR", Access::ReadOnly);
  map.add(offsetof(UART_Type, TFL), "TFL", Access::ReadOnly);
  map.add(offsetof(UART_Type, RFL), "RFL", Access::ReadOnly);
  map.add(offsetof(UART_Type, SRR), "SRR", Access::WriteOnly, UART_SRR_UR | UART_SRR_RFR | UART_SRR_XFR);
  map.reserve(offsetof(UART_Type, reserved1), sizeof(UART_Type::reserved1));
  map.add(offsetof(UART_Type, DMASA), "DMASA", Access::ReadWrite, UART_DMASA_ACK);  // reads 0
  map.reserve(offsetof(UART_Type, reserved2), sizeof(UART_Type::reserved2));
  map.add(offsetof(UART_Type, DLF), "DLF", Access::ReadWrite, UART_DIVISOR_FRACTION_MASK);
  return map;
}

const RegisterMap& uart_registers(bool dlab) {
  static const RegisterMap maps[2] = {build_uart_registers(false), build_uart_registers(true)};
  return maps[dlab ? 1 : 0];
}

class UartModel final : public Model, public DmaPeripheral, public UartPins, public LazyModel {
 public:
  UartModel(const char* name, const PortWiring& wiring) : Model(name), wiring_(wiring) {
    set_register_map(&uart_registers(false));
    if (wiring_.dma_rx != kNoDmaChannel) dma_connect(wiring_.dma_rx, this);
    if (wiring_.dma_tx != kNoDmaChannel) dma_connect(wiring_.dma_tx, this);
    add_lazy_model(this);
    mark_watched_by_lazy_models();
  }

  // ---- registers ----

  uint32_t read(uint32_t offset) override {
    uint32_t value = 0;
    switch (offset) {
      case offsetof(UART_Type, RBR):
        if (dlab()) return dll_;
        value = read_rbr();
        break;
      case offsetof(UART_Type, IER): return dlab() ? dlh_ : ier_;
      case offsetof(UART_Type, IIR): value = read_iir(); break;
      case offsetof(UART_Type, LCR): return lcr_;
      case offsetof(UART_Type, MCR): return mcr_;
      case offsetof(UART_Type, LSR):
        value = lsr();
        lsr_errors_ = 0;
        break;
      case offsetof(UART_Type, MSR):
        value = (dcts_ ? UART_MSR_DCTS : 0u) | (cts_ ? UART_MSR_CTS : 0u);
        dcts_ = false;
        break;
      case offsetof(UART_Type, SCR): return scr_;
      case offsetof(UART_Type, USR): return usr();
      case offsetof(UART_Type, TFL): return tx_.size();
      case offsetof(UART_Type, RFL): return rx_.size();
      case offsetof(UART_Type, DLF): return dlf_;
      default: return 0;  // write-only and reserved registers (the bus reported a driver that reads them)
    }
    update_outputs();  // the read had side effects
    replan();
    return value;
  }

  void write(uint32_t offset, uint32_t value) override {
    switch (offset) {
      case offsetof(UART_Type, THR):
        if (dlab()) {
          dll_ = value & 0xFFu;
        } else {
          write_thr(static_cast<uint8_t>(value));
        }
        break;
      case offsetof(UART_Type, IER):
        if (dlab()) {
          dlh_ = value & 0xFFu;
        } else {
          uint32_t enabled = value & 0x0Fu & ~ier_;
          ier_ = value & 0x0Fu;
          // Enabling the holding-register interrupt with the FIFO empty
          // raises it at once.
          if ((enabled & UART_IER_ETBEI) && tx_.empty()) thre_pending_ = true;
        }
        break;
      case offsetof(UART_Type, FCR): write_fcr(value); break;
      case offsetof(UART_Type, LCR): set_lcr(value & 0xFFu); break;
      case offsetof(UART_Type, MCR): mcr_ = value & 0x3Fu; break;
      case offsetof(UART_Type, SCR): scr_ = value & 0xFFu; break;
      case offsetof(UART_Type, SRR):
        if (value & UART_SRR_UR) {
          power_on();
          return;
        }
        if (value & UART_SRR_RFR) clear_rx();
        if (value & UART_SRR_XFR) clear_tx();
        break;
      case offsetof(UART_Type, DMASA):
        // Ending a handshake in progress: the request lines are taken again
        // from the FIFO levels, which settle() does below.
        break;
      case offsetof(UART_Type, DLF): dlf_ = value & UART_DIVISOR_FRACTION_MASK; break;
      default: return;  // read-only and reserved registers (the bus reported a driver that writes them)
    }
    update_outputs();
  }

  // ---- DMA request lines ----

  bool dma_request(uint32_t channel) const override {
    if (channel == wiring_.dma_rx) return !rx_.empty();
    if (channel == wiring_.dma_tx) return tx_.size() < capacity();
    return false;
  }

  // ---- the world's side ----

  void set_tx_sink(TxSink sink) override {
    catch_up();
    report_tx();
    tx_sink_ = std::move(sink);
    replan();
  }

  void set_tx_patience(size_t frames) override {
    tx_patience_ = std::max<size_t>(frames, 1);
    replan();
  }

  void set_rx_peer(UartRxPeer* peer) override {
    catch_up();
    rx_peer_ = peer;
    replan();
  }

  void rx_peer_changed() override {
    if (stepping_) return;  // planned again once the step is done
    catch_up();
    replan();
  }

  void settle() override {
    catch_up();
    report_tx();
  }

  bool receive(uint8_t byte, UartLine line) override {
    catch_up();
    bool kept = take_frame(byte, line);
    replan();
    return kept;
  }

  // ---- running behind the clock ----

  // Brings the port to now: the quiet frame ends due by now, in time
  // order, stopping at the first one that is not quiet (its event runs it).
  // The sink hears of them when its patience says, or when the peer looks.
  void catch_up() {
    if (rtos_sim::now_cycles() < next_step_) return;  // nothing has happened since
    run_quiet_frames(rtos_sim::now_cycles());
  }

  // Another port's registers show nothing of this one.
  void before_access(const Model& block) override {
    if (&block == this || !is_uart(block)) catch_up();
  }
  void after_change(const Model& block) override {
    if (&block == this || !is_uart(block)) replan();
  }

  // Finds how many frames may end unseen from here on and wakes up for the
  // first one that may not.
  void replan() {
    if (stepping_) return;
    plan();
    note_next_step();
    uint64_t wake = kNever;
    if (shifting_) wake = cycles_of(line_free_q_ + tx_quiet_ * frame_q_);
    UartRxPeer::Frame on_line{};
    if (rx_peer_ && rx_peer_->frame_on_line(&on_line)) {
      // Frames come back to back at the earliest. With every frame queued
      // quiet, the last one ends the batch: its time is taken on time too.
      size_t queued = rx_peer_->frames_queued();
      uint64_t ahead = std::min<uint64_t>(rx_quiet_, queued > 0 ? queued - 1 : 0);
      wake = std::min(wake, cycles_of(on_line.end_q + ahead * frame_q_));
    }
    if (wake == wake_at_) return;
    rtos_sim::cancel_event(wake_event_);
    wake_event_ = 0;
    wake_at_ = wake;
    if (wake != kNever) wake_event_ = rtos_sim::schedule_chip_event(wake, [this] { wake_up(); });
  }

  // ---- the receive line ----

  // The frame just arrived (its stop bit ends now): into the FIFO, or lost.
  bool take_frame(uint8_t byte, UartLine line) {
    if (!bit_clock()) return false;  // the receiver samples nothing
    if (rx_.size() >= capacity()) {
      lsr_errors_ |= UART_LSR_OE;
      update_outputs();
      return false;
    }
    if (line == UartLine::Break) {
      byte = 0;
      lsr_errors_ |= UART_LSR_BI;
    } else if (line == UartLine::FramingError) {
      lsr_errors_ |= UART_LSR_FE;
    }
    rx_.push(byte);
    restart_timeout();
    update_outputs();
    return true;
  }

  uint64_t frame_quarter_cycles() const override {
    if (!bit_clock()) return 0;
    uint64_t data_bits = 5 + (lcr_ & UART_LCR_DLS_MASK);
    uint64_t bits = 1 + data_bits + ((lcr_ & UART_LCR_PEN) ? 1 : 0) + ((lcr_ & UART_LCR_STOP) ? 2 : 1);
    // A bit lasts 16 x divisor / 64 = divisor / 4 periods of the UART's
    // clock (the core clock); the simulated time base is 180 MHz.
    uint64_t uart_hz = uint64_t{core_clock_khz()} * 1000u;
    return bits * divisor() * rtos_sim::kCyclesPerSecond / uart_hz;
  }

  void set_cts(bool active) override {
    catch_up();
    if (active == cts_) return;
    cts_ = active;
    dcts_ = true;
    update_outputs();
    replan();
  }
  bool cts() const override { return cts_; }

  bool rts() const override { return rts_out_; }
  void set_rts_observer(RtsObserver observer) override {
    rts_observer_ = std::move(observer);
    rts_reported_ = rts_out_;
  }

  // ---- reset ----

  void power_on() {
    set_lcr(0);
    ier_ = mcr_ = scr_ = 0;
    dll_ = dlh_ = dlf_ = 0;
    fcr_ = 0;
    lsr_errors_ = 0;
    dcts_ = false;
    rbr_last_ = 0;
    tx_.clear();
    clear_rx();
    shifting_ = false;
    line_free_q_ = 0;
    thre_pending_ = false;
    irq_active_ = false;
    tx_unreported_.clear();
    tx_quiet_ = rx_quiet_ = 0;
    tx_moved_ = rx_moved_ = 0;
    rtos_sim::cancel_event(wake_event_);  // gone already after rtos_sim::reset
    wake_event_ = 0;
    wake_at_ = kNever;
    update_outputs();
    replan();
  }

  // Sends what the transmitter holds now, frame by frame with the times
  // they would have had, as long as automatic CTS lets it.
  void finish_transmission() {
    catch_up();
    stepping_ = true;
    while (shifting_) end_tx_frame();
    stepping_ = false;
    report_tx();
    replan();
  }

  void forget_world() {
    tx_sink_ = nullptr;
    tx_patience_ = 1;
    rx_peer_ = nullptr;
    rts_observer_ = nullptr;
    cts_ = true;
  }

 private:
  bool dlab() const { return (lcr_ & UART_LCR_DLAB) != 0; }
  void set_lcr(uint32_t value) {
    lcr_ = value;
    set_register_map(&uart_registers(dlab()));
  }
  bool fifo_on() const { return (fcr_ & UART_FCR_FIFOE) != 0; }
  uint32_t capacity() const { return fifo_on() ? UART_FIFO_DEPTH : 1u; }
  uint32_t trigger_level() const { return kTriggerLevels[(fcr_ & UART_FCR_RT_MASK) >> UART_FCR_RT_SHIFT]; }
  bool auto_flow() const { return (mcr_ & UART_MCR_AFCE) && fifo_on(); }
  uint32_t divisor() const { return dlh_ << UART_DLH_SHIFT | dll_ << UART_DLL_SHIFT | dlf_; }

  bool clock_gate_on() const {
    return wiring_.ulp_gate ? ulp_gate_on(wiring_.gate_mask) : soc_gate_on(wiring_.gate_group, wiring_.gate_mask);
  }
  bool bit_clock() const { return divisor() != 0 && clock_gate_on(); }

  uint8_t read_rbr() {
    if (rx_.empty()) return rbr_last_;
    rbr_last_ = rx_.pop();
    restart_timeout();
    return rbr_last_;
  }

  uint32_t read_iir() {
    uint32_t id = interrupt_id();
    if (id == UART_IIR_THR_EMPTY) thre_pending_ = false;  // reading the identification acknowledges it
    return id | (fifo_on() ? UART_IIR_FIFOS_ON : 0u);
  }

  uint32_t lsr() const {
    uint32_t v = lsr_errors_;
    if (!rx_.empty()) v |= UART_LSR_DR;
    if (tx_.empty()) v |= UART_LSR_THRE;
    if (tx_.empty() && !shifting_) v |= UART_LSR_TEMT;
    if (lsr_errors_) v |= UART_LSR_RFE;
    return v;
  }

  uint32_t usr() const {
    uint32_t v = 0;
    if (shifting_ || !tx_.empty()) v |= UART_USR_BUSY;
    if (tx_.size() < capacity()) v |= UART_USR_TFNF;
    if (tx_.empty()) v |= UART_USR_TFE;
    if (!rx_.empty()) v |= UART_USR_RFNE;
    if (rx_.size() >= capacity()) v |= UART_USR_RFF;
    return v;
  }

  void write_thr(uint8_t byte) {
    thre_pending_ = false;
    if (tx_.size() < capacity()) tx_.push(byte);  // else lost, as on the chip
  }

  void write_fcr(uint32_t value) {
    bool was_on = fifo_on();
    fcr_ = value & (UART_FCR_FIFOE | UART_FCR_DMAM | UART_FCR_RT_MASK | 0x30u);
    if (was_on != fifo_on()) {
      clear_rx();
      clear_tx();
    }
    if (value & UART_FCR_RFIFOR) clear_rx();
    if (value & UART_FCR_XFIFOR) clear_tx();
  }

  void clear_rx() {
    rx_.clear();
    rtos_sim::cancel_event(timeout_event_);
    timeout_event_ = 0;
    timeout_pending_ = false;
  }

  void clear_tx() {
    if (!tx_.empty()) thre_pending_ = true;
    tx_.clear();
  }

  // The character time-out: data waiting in the FIFO with nothing received
  // or read for a while.
  void restart_timeout() {
    rtos_sim::cancel_event(timeout_event_);
    timeout_event_ = 0;
    timeout_pending_ = false;
    uint64_t frame = frame_quarter_cycles();
    if (rx_.empty() || !fifo_on() || frame == 0) return;
    uint64_t at = rtos_sim::now_cycles() + (kTimeoutFrames * frame + 3) / 4;
    timeout_event_ = rtos_sim::schedule_chip_event(at, [this] {
      timeout_event_ = 0;
      if (rx_.empty()) return;
      catch_up();
      timeout_pending_ = true;
      update_outputs();
      replan();
    });
  }

  // Starts the next frame if the transmitter is free, has data, may send
  // (automatic CTS) and has a bit clock. `earliest_q` is when the line
  // became free, so back-to-back frames keep the exact baud.
  void try_start_tx(uint64_t earliest_q) {
    if (shifting_ || tx_.empty()) return;
    if (auto_flow() && !cts_) return;  // resumes from set_cts
    uint64_t frame = frame_quarter_cycles();
    if (frame == 0) return;
    uint64_t start_q = std::max(earliest_q, line_free_q_);
    shifting_ = true;
    tx_byte_ = tx_.pop();
    if (tx_.empty()) thre_pending_ = true;
    line_free_q_ = start_q + frame;
  }

  void end_tx_frame() {
    shifting_ = false;
    uint8_t byte = tx_byte_;
    uint64_t end_q = line_free_q_;
    try_start_tx(line_free_q_);
    update_outputs();
    note_tx(byte, end_q);
  }

  // ---- frames that may happen late ----

  // How many of the next transmitted frames may end unseen: the DMA keeps
  // the FIFO full (each frame end moves one byte in, none completes the
  // channel) and the sink can wait for them.
  uint32_t quiet_tx_frames(uint64_t frame) {
    if (!shifting_ || frame == 0 || dlab() || !fifo_on() || tx_.size() != capacity()) return 0;
    if (wiring_.dma_tx == kNoDmaChannel || (auto_flow() && !cts_)) return 0;
    size_t waiting = tx_unreported_.size() + 1;  // counting the frame on the line
    size_t patience = !tx_sink_ ? SIZE_MAX : tx_patience_ > waiting ? tx_patience_ - waiting : 0;
    if (patience == 0) return 0;
    if (!dma_byte_stream(wiring_.dma_tx, chip_bus_address(&reg(offsetof(UART_Type, THR))), &tx_stream_)) return 0;
    return static_cast<uint32_t>(std::min<size_t>(tx_stream_.left - 1, patience));  // the last byte completes the channel
  }

  // How many of the peer's next frames may arrive unseen: plain bytes into
  // an empty FIFO that the DMA empties at once, with no interrupt on
  // received data, none completing the channel.
  uint32_t quiet_rx_frames(uint64_t frame) {
    if (!rx_peer_ || frame == 0 || dlab() || !rx_.empty() || !clock_gate_on()) return 0;
    if (wiring_.dma_rx == kNoDmaChannel || (ier_ & UART_IER_ERBFI)) return 0;
    if (!dma_byte_stream(wiring_.dma_rx, chip_bus_address(&reg(offsetof(UART_Type, RBR))), &rx_stream_)) return 0;
    return static_cast<uint32_t>(rx_peer_->plain_frames_queued(rx_stream_.left - 1));
  }

  void plan() {
    frame_q_ = frame_quarter_cycles();
    tx_quiet_ = quiet_tx_frames(frame_q_);
    rx_quiet_ = quiet_rx_frames(frame_q_);
  }

 public:
  // The first end of a quiet frame at or after `cycles` (kNever: none).
  uint64_t quiet_step_after(uint64_t cycles) const {
    uint64_t best = kNever;
    UartRxPeer::Frame on_line{};
    if (shifting_ && tx_quiet_ > 0) best = first_end_after(line_free_q_, tx_quiet_, cycles);
    if (rx_quiet_ > 0 && rx_peer_ && rx_peer_->frame_on_line(&on_line)) {
      best = std::min(best, first_end_after(on_line.end_q, rx_quiet_, cycles));
    }
    return best;
  }

  // Of `count` frames back to back, the first ending at `first_end_q`: the
  // first end at or after `cycles`.
  uint64_t first_end_after(uint64_t first_end_q, uint64_t count, uint64_t cycles) const {
    if (frame_q_ == 0) return kNever;
    uint64_t wanted_q = cycles * 4 >= 3 ? cycles * 4 - 3 : 0;  // cycles_of(q) >= cycles
    uint64_t k = wanted_q <= first_end_q ? 0 : (wanted_q - first_end_q + frame_q_ - 1) / frame_q_;
    return k < count ? cycles_of(first_end_q + k * frame_q_) : kNever;
  }

 private:
  // When the transmitter's frame on the line ends, and the peer's (never:
  // none).
  uint64_t tx_end() const { return shifting_ ? cycles_of(line_free_q_) : kNever; }
  uint64_t rx_end(UartRxPeer::Frame* frame) const {
    return rx_peer_ && rx_peer_->frame_on_line(frame) ? cycles_of(frame->end_q) : kNever;
  }

  void run_quiet_frames(uint64_t now) {
    if (stepping_) return;
    stepping_ = true;
    for (;;) {
      UartRxPeer::Frame frame{};
      uint64_t tx_at = tx_end();
      uint64_t rx_at = rx_end(&frame);
      if (std::min(tx_at, rx_at) > now) break;
      if (tx_at <= rx_at) {
        if (tx_quiet_ == 0) break;
        quiet_tx_frame();
      } else {
        if (rx_quiet_ == 0) break;
        quiet_rx_frame(frame.byte);
      }
    }
    if (tx_moved_ > 0) {
      dma_stream_moved(wiring_.dma_tx, tx_moved_);
      tx_stream_.memory += tx_moved_;
      tx_stream_.left -= tx_moved_;
      tx_moved_ = 0;
    }
    if (rx_moved_ > 0) {
      dma_stream_moved(wiring_.dma_rx, rx_moved_);
      rx_stream_.memory += rx_moved_;
      rx_stream_.left -= rx_moved_;
      rx_moved_ = 0;
    }
    stepping_ = false;
    note_next_step();
  }

  void note_next_step() {
    UartRxPeer::Frame frame{};
    next_step_ = std::min(tx_end(), rx_end(&frame));
  }

  // A transmitted frame ends unseen: as end_tx_frame, with the DMA putting
  // the stream's next byte into the FIFO.
  void quiet_tx_frame() {
    note_tx(tx_byte_, line_free_q_);
    tx_byte_ = tx_.pop();
    line_free_q_ += frame_q_;
    tx_.push(tx_stream_.memory[tx_moved_++]);
    thre_pending_ = false;
    tx_quiet_--;
  }

  // A received frame arrives unseen: as take_frame, with the DMA reading it
  // out of the FIFO at once into the stream's memory.
  void quiet_rx_frame(uint8_t byte) {
    rx_peer_->frame_taken();
    rbr_last_ = byte;
    rx_stream_.memory[rx_moved_++] = byte;
    timeout_pending_ = false;
    rx_quiet_--;
    rx_peer_->frame_ended(true);
  }

  // The peer's frame on the line ends now and matters: taken at its time.
  void take_rx_frame() {
    UartRxPeer::Frame frame{};
    if (!rx_peer_ || !rx_peer_->frame_on_line(&frame)) return;
    rx_peer_->frame_taken();
    bool kept = take_frame(frame.byte, frame.line);
    rx_peer_->frame_ended(kept);
  }

  // At the first frame end that someone may see: every frame end due by
  // now in time order, the quiet ones in a batch, the others one by one
  // (the sink told at once), planning again after each.
  void wake_up() {
    wake_event_ = 0;
    wake_at_ = kNever;
    uint64_t now = rtos_sim::now_cycles();
    for (;;) {
      run_quiet_frames(now);
      UartRxPeer::Frame frame{};
      uint64_t tx_at = tx_end();
      uint64_t rx_at = rx_end(&frame);
      if (std::min(tx_at, rx_at) > now) break;
      stepping_ = true;
      if (tx_at <= rx_at) {
        end_tx_frame();
      } else {
        take_rx_frame();
      }
      stepping_ = false;
      report_tx();
      plan();
    }
    replan();
  }

  void note_tx(uint8_t byte, uint64_t end_q) {
    if (!tx_sink_) return;
    if (tx_unreported_.empty()) tx_first_end_q_ = end_q;
    tx_unreported_.push_back(byte);
  }

  // Hands the sink every frame it has not seen yet.
  void report_tx() {
    if (tx_unreported_.empty() || stepping_) return;
    std::vector<uint8_t> frames;
    frames.swap(tx_unreported_);
    if (tx_sink_) tx_sink_(UartTxFrames{frames.data(), frames.size(), tx_first_end_q_, frame_q_});
    frames.clear();
    if (tx_unreported_.empty()) tx_unreported_.swap(frames);  // keeps the buffer
  }

  uint32_t interrupt_id() const {
    if ((ier_ & UART_IER_ELSI) && lsr_errors_) return UART_IIR_LINE_STATUS;
    if (ier_ & UART_IER_ERBFI) {
      if (fifo_on() ? rx_.size() >= trigger_level() : !rx_.empty()) return UART_IIR_RX_DATA;
      if (timeout_pending_ && !rx_.empty()) return UART_IIR_CHAR_TIMEOUT;
    }
    if ((ier_ & UART_IER_ETBEI) && thre_pending_ && tx_.empty()) return UART_IIR_THR_EMPTY;
    if ((ier_ & UART_IER_EDSSI) && dcts_) return UART_IIR_MODEM_STATUS;
    return UART_IIR_NONE;
  }

  bool rts_output() const {
    if (!(mcr_ & UART_MCR_RTS)) return false;
    if (auto_flow()) return rx_.size() < trigger_level();
    return true;
  }

  // After every change: the transmitter, the RTS output, the interrupt line
  // and the DMA request lines follow the new state.
  void update_outputs() {
    try_start_tx(rtos_sim::now_cycles() * 4);
    bool active = interrupt_id() != UART_IIR_NONE;
    if (active && !irq_active_) port_irq_set_pending(wiring_.irq);
    irq_active_ = active;
    bool rts = rts_output();
    rts_out_ = rts;
    // The DMA model may move items right away, which calls back into
    // read() or write(); the state above is settled by then.
    if (wiring_.dma_rx != kNoDmaChannel && !rx_.empty()) dma_request_changed(wiring_.dma_rx);
    if (wiring_.dma_tx != kNoDmaChannel && tx_.size() < capacity()) dma_request_changed(wiring_.dma_tx);
    // A nested update_outputs() from the DMA may have changed RTS again; the
    // observer hears only what the line really did.
    if (rts_observer_ && rts_out_ == rts && rts != rts_reported_) {
      rts_reported_ = rts;
      rts_observer_(rts);
    }
  }

  const PortWiring wiring_;
  uint32_t lcr_ = 0, ier_ = 0, mcr_ = 0, scr_ = 0;
  uint32_t dll_ = 0, dlh_ = 0, dlf_ = 0;
  uint32_t fcr_ = 0;
  uint32_t lsr_errors_ = 0;  // OE, PE, FE, BI until LSR is read
  bool dcts_ = false;
  bool cts_ = true;
  bool rts_out_ = false;
  bool rts_reported_ = false;  // what the observer last heard
  bool irq_active_ = false;
  bool thre_pending_ = false;
  bool timeout_pending_ = false;
  uint8_t rbr_last_ = 0;
  Fifo<uint8_t> tx_;
  Fifo<uint8_t> rx_;
  bool shifting_ = false;
  uint8_t tx_byte_ = 0;
  uint64_t line_free_q_ = 0;  // end of the last frame sent, in quarter cycles
  uint64_t timeout_event_ = 0;
  TxSink tx_sink_;
  size_t tx_patience_ = 1;
  std::vector<uint8_t> tx_unreported_;  // ended, not yet handed to the sink
  uint64_t tx_first_end_q_ = 0;
  UartRxPeer* rx_peer_ = nullptr;
  RtsObserver rts_observer_;
  // Running behind the clock: the plan's frame length and quiet frames,
  // the DMA streams they move, the event of the next frame that matters.
  bool stepping_ = false;
  uint64_t frame_q_ = 0;
  uint32_t tx_quiet_ = 0, rx_quiet_ = 0;
  DmaByteStream tx_stream_{}, rx_stream_{};
  uint32_t tx_moved_ = 0, rx_moved_ = 0;
  uint64_t wake_event_ = 0;
  uint64_t wake_at_ = kNever;
  uint64_t next_step_ = 0;  // the next frame end of either direction, quiet or not
};

struct UartBlocks {
  UartModel usart0{"USART0", {ChipIrqUsart0, UART_USART0_DMA_RX_CHANNEL, UART_USART0_DMA_TX_CHANNEL,
                    false, 0, 1u << 1}};
  UartModel uart1{"UART1", {ChipIrqUart1, UART_UART1_DMA_RX_CHANNEL, UART_UART1_DMA_TX_CHANNEL, false,
                   0, 1u << 3}};
  UartModel ulp_uart{"ULP_UART", {ChipIrqUlpUart, kNoDmaChannel, kNoDmaChannel, true, 0, 1u << 0}};

  UartBlocks() {
    attach(&chip_sim_usart0, sizeof chip_sim_usart0, &usart0);
    attach(&chip_sim_uart1, sizeof chip_sim_uart1, &uart1);
    attach(&chip_sim_ulp_uart, sizeof chip_sim_ulp_uart, &ulp_uart);
    rtos_sim::set_quiet_steps(&quiet_step_after);
  }

  static uint64_t quiet_step_after(uint64_t cycles);

  UartModel& port(UartPort p) {
    switch (p) {
      case UartPort::Usart0: return usart0;
      case UartPort::Uart1: return uart1;
      case UartPort::UlpUart: break;
    }
    return ulp_uart;
  }
};

UartBlocks& blocks() {
  static UartBlocks b;
  return b;
}

bool is_uart(const Model& block) {
  UartBlocks& b = blocks();
  return &block == &b.usart0 || &block == &b.uart1 || &block == &b.ulp_uart;
}

uint64_t UartBlocks::quiet_step_after(uint64_t cycles) {
  UartBlocks& b = blocks();
  return std::min({b.usart0.quiet_step_after(cycles), b.uart1.quiet_step_after(cycles),
                   b.ulp_uart.quiet_step_after(cycles)});
}

// The blocks are attached when the program starts, whoever uses them first.
struct Attach {
  Attach() { blocks(); }
} g_attach;

}  // namespace

const char* uart_port_name(UartPort port) {
  switch (port) {
    case UartPort::Usart0: return "USART0";
    case UartPort::Uart1: return "UART1";
    case UartPort::UlpUart: break;
  }
  return "ULP_UART";
}

UartPins& uart_pins(UartPort port) { return blocks().port(port); }

void uart_finish_transmission() {
  rtos_sim::HostScope host;
  for (UartPort p : {UartPort::Usart0, UartPort::Uart1, UartPort::UlpUart}) blocks().port(p).finish_transmission();
}

void uart_power_on_all() {
  rtos_sim::HostScope host;
  for (UartPort p : {UartPort::Usart0, UartPort::Uart1, UartPort::UlpUart}) blocks().port(p).power_on();
}

void uart_reset_all() {
  rtos_sim::HostScope host;
  for (UartPort p : {UartPort::Usart0, UartPort::Uart1, UartPort::UlpUart}) {
    UartModel& m = blocks().port(p);
    m.forget_world();
    m.power_on();
  }
}

}  // namespace chip_sim
