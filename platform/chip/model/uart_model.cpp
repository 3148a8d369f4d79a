// The three UARTs on simulated time: frames leave and arrive at the
// programmed baud, the FIFOs fill and drain, automatic flow control holds
// the transmitter and drives RTS, the DMA request lines and the interrupt
// line follow the FIFOs. Register encodings: chip/uart.h.
#include "model/uart_model.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "chip/irq.h"
#include "chip/uart.h"
#include "model/bus.h"
#include "model/clock_model.h"
#include "model/dma_link.h"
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

class UartModel final : public Model, public DmaPeripheral, public UartPins {
 public:
  explicit UartModel(const PortWiring& wiring) : wiring_(wiring) {
    if (wiring_.dma_rx != kNoDmaChannel) dma_connect(wiring_.dma_rx, this);
    if (wiring_.dma_tx != kNoDmaChannel) dma_connect(wiring_.dma_tx, this);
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
      default: return 0;  // write-only and reserved registers
    }
    settle();  // the read had side effects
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
      case offsetof(UART_Type, LCR): lcr_ = value & 0xFFu; break;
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
      default: return;  // read-only and reserved registers
    }
    settle();
  }

  // ---- DMA request lines ----

  bool dma_request(uint32_t channel) const override {
    if (channel == wiring_.dma_rx) return !rx_.empty();
    if (channel == wiring_.dma_tx) return tx_.size() < capacity();
    return false;
  }

  // ---- the world's side ----

  void set_tx_sink(TxSink sink) override { tx_sink_ = std::move(sink); }

  bool receive(uint8_t byte, UartLine line) override {
    if (!bit_clock()) return false;  // the receiver samples nothing
    if (rx_.size() >= capacity()) {
      lsr_errors_ |= UART_LSR_OE;
      settle();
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
    settle();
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
    if (active == cts_) return;
    cts_ = active;
    dcts_ = true;
    settle();
  }
  bool cts() const override { return cts_; }

  bool rts() const override { return rts_out_; }
  void set_rts_observer(RtsObserver observer) override { rts_observer_ = std::move(observer); }

  // ---- reset ----

  void power_on() {
    lcr_ = ier_ = mcr_ = scr_ = 0;
    dll_ = dlh_ = dlf_ = 0;
    fcr_ = 0;
    lsr_errors_ = 0;
    dcts_ = false;
    rbr_last_ = 0;
    tx_.clear();
    clear_rx();
    rtos_sim::cancel_event(tx_event_);
    tx_event_ = 0;
    shifting_ = false;
    line_free_q_ = 0;
    thre_pending_ = false;
    irq_active_ = false;
    settle();
  }

  // Sends what the transmitter holds now, frame by frame with the times
  // they would have had, as long as automatic CTS lets it.
  void finish_transmission() {
    while (tx_event_ != 0) {
      rtos_sim::cancel_event(tx_event_);
      end_tx_frame();
    }
  }

  void forget_world() {
    tx_sink_ = nullptr;
    rts_observer_ = nullptr;
    cts_ = true;
  }

 private:
  bool dlab() const { return (lcr_ & UART_LCR_DLAB) != 0; }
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
    timeout_event_ = rtos_sim::schedule_event(at, [this] {
      timeout_event_ = 0;
      if (rx_.empty()) return;
      timeout_pending_ = true;
      settle();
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
    tx_event_ = rtos_sim::schedule_event((line_free_q_ + 3) / 4, [this] { end_tx_frame(); });
  }

  void end_tx_frame() {
    tx_event_ = 0;
    shifting_ = false;
    uint8_t byte = tx_byte_;
    uint64_t end_cycles = (line_free_q_ + 3) / 4;
    try_start_tx(line_free_q_);
    settle();
    if (tx_sink_) tx_sink_(byte, end_cycles);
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
  void settle() {
    try_start_tx(rtos_sim::now_cycles() * 4);
    bool active = interrupt_id() != UART_IIR_NONE;
    if (active && !irq_active_) port_irq_set_pending(wiring_.irq);
    irq_active_ = active;
    bool rts = rts_output();
    bool rts_changed = rts != rts_out_;
    rts_out_ = rts;
    // The DMA model may move items right away, which calls back into
    // read() or write(); the state above is settled by then.
    if (wiring_.dma_rx != kNoDmaChannel && !rx_.empty()) dma_request_changed(wiring_.dma_rx);
    if (wiring_.dma_tx != kNoDmaChannel && tx_.size() < capacity()) dma_request_changed(wiring_.dma_tx);
    // A nested settle() from the DMA may have changed and reported RTS again.
    if (rts_changed && rts_observer_ && rts_out_ == rts) rts_observer_(rts);
  }

  const PortWiring wiring_;
  uint32_t lcr_ = 0, ier_ = 0, mcr_ = 0, scr_ = 0;
  uint32_t dll_ = 0, dlh_ = 0, dlf_ = 0;
  uint32_t fcr_ = 0;
  uint32_t lsr_errors_ = 0;  // OE, PE, FE, BI until LSR is read
  bool dcts_ = false;
  bool cts_ = true;
  bool rts_out_ = false;
  bool irq_active_ = false;
  bool thre_pending_ = false;
  bool timeout_pending_ = false;
  uint8_t rbr_last_ = 0;
  Fifo<uint8_t> tx_;
  Fifo<uint8_t> rx_;
  bool shifting_ = false;
  uint8_t tx_byte_ = 0;
  uint64_t line_free_q_ = 0;  // end of the last frame sent, in quarter cycles
  uint64_t tx_event_ = 0;
  uint64_t timeout_event_ = 0;
  TxSink tx_sink_;
  RtsObserver rts_observer_;
};

struct UartBlocks {
  UartModel usart0{{ChipIrqUsart0, UART_USART0_DMA_RX_CHANNEL, UART_USART0_DMA_TX_CHANNEL,
                    false, 0, 1u << 1}};
  UartModel uart1{{ChipIrqUart1, UART_UART1_DMA_RX_CHANNEL, UART_UART1_DMA_TX_CHANNEL, false,
                   0, 1u << 3}};
  UartModel ulp_uart{{ChipIrqUlpUart, kNoDmaChannel, kNoDmaChannel, true, 0, 1u << 0}};

  UartBlocks() {
    attach(&chip_sim_usart0, sizeof chip_sim_usart0, &usart0);
    attach(&chip_sim_uart1, sizeof chip_sim_uart1, &uart1);
    attach(&chip_sim_ulp_uart, sizeof chip_sim_ulp_uart, &ulp_uart);
  }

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

void uart_reset_all() {
  rtos_sim::HostScope host;
  for (UartPort p : {UartPort::Usart0, UartPort::Uart1, UartPort::UlpUart}) {
    UartModel& m = blocks().port(p);
    m.forget_world();
    m.power_on();
  }
}

}  // namespace chip_sim
