/*
 * Drives the chip's three UARTs through two fixed tables indexed by the handle's id:
 * `quor_hal_serial_resources` holds each port's wiring and `quor_hal_serial` holds its per-port
 * state. `resources_of` checks that id on every call. Bring-up runs clocks, clock select, pins,
 * baud divisor and FIFO setup in that order and records the handle in the state row; shut-down
 * undoes this and clears that handle so the port can be brought up again. Polled transmit and
 * receive use the UART registers directly, bounded by an optional millisecond `Deadline`. UART
 * interrupts and DMA completions both end in the rx or tx callback stored in the state row, passed
 * the context given when it was set. DMA needs `quor_hal_serial_dma_init` first and fails a check
 * on ULP_UART, which has no channels.
 */
#include "quor_hal/serial.h"

#include "FreeRTOS.h"
#include "chip/clock.h"
#include "chip/core.h"
#include "chip/irq.h"
#include "quor/core/check.h"
#include "quor/core/common.h"
#include "quor_hal/bus.h"
#include "quor_hal/dma.h"
#include "quor_hal/resources.h"
#include "toolbox/precise_timer.h"

namespace {

// Inclusive bounds used by `quor_hal_serial_is_baud_rate_supported`: 9600 passes, 9599 fails.
constexpr uint32_t kMinBaud = 9600;
constexpr uint32_t kMaxBaud = 11250000;
constexpr size_t kMaxDmaBytes = 1024;  // one basic DMA cycle
// Written into the port's select field of CLK_CONFIG_REG by `select_soc_clock`.
constexpr uint32_t kSocClockSource = 1;   // USART0 and UART1 clock select
// Written into the select bits of ULP_UART_CLK_REG; the register's other bits are kept.
constexpr uint32_t kUlpClockSource = 6;   // ULP UART clock select
// Like the DMA interrupt: the receive callback signals threads, so the line
// must sit below the kernel's system-call mask.
constexpr uint32_t kIrqPriority = 10;

}  // namespace

// Rows follow QuorHalSerialId order. Only USART0 has RTS and CTS pins, and ULP_UART carries
// QuorHalSerialDmaChannelNone in both DMA fields, which `dma_channel` turns into a failed check.
const QuorHalSerialResources quor_hal_serial_resources[QuorHalSerialIdMax] = {
    {USART0,
     {&gpio_usart0_tx, &gpio_usart0_rx, &gpio_usart0_rts, &gpio_usart0_cts},
     QuorHalDmaChannelSrcUsart0,
     QuorHalDmaChannelDstUsart0,
     ChipIrqUsart0},
    {UART1, {&gpio_uart1_tx, &gpio_uart1_rx, nullptr, nullptr}, QuorHalDmaChannelSrcUart1, QuorHalDmaChannelDstUart1,
     ChipIrqUart1},
    {ULP_UART,
     {&gpio_ulp_uart_tx, &gpio_ulp_uart_rx, nullptr, nullptr},
     QuorHalSerialDmaChannelNone,
     QuorHalSerialDmaChannelNone,
     ChipIrqUlpUart},
};

// As a global it starts zeroed, so every port begins down (null handle) with no callbacks and no
// contexts.
QuorHalSerial quor_hal_serial[QuorHalSerialIdMax];

namespace {

// Fails a check on a null handle and crashes on an id past the table, so each public call that
// goes through here rejects both before any register is touched.
const QuorHalSerialResources& resources_of(const QuorHalSerialHandle* handle) {
  quor_check(handle != nullptr);
  if (handle->id >= QuorHalSerialIdMax) quor_crash("Invalid serial id");
  return quor_hal_serial_resources[handle->id];
}

UART_Type* uart_of(const QuorHalSerialHandle* handle) { return resources_of(handle).peripheral; }

// ---- clocks ----

struct PortClocks {
  // Room for three gates; only the first `count` entries are used (two for USART0 and UART1, three
  // for ULP_UART).
  QuorHalBus gates[3];
  uint8_t count;
};
// Rows follow QuorHalSerialId order, since `enable_clocks` and `disable_clocks` index it by id.
constexpr PortClocks kClocks[QuorHalSerialIdMax] = {
    {{QuorHalBusUSART1_PCLK, QuorHalBusUSART1_SCLK}, 2},
    {{QuorHalBusUSART2_PCLK, QuorHalBusUSART2_SCLK}, 2},
    {{QuorHalBusUlpPCLK_UART, QuorHalBusUlpSCLK_UART, QuorHalBusULPSS_CLK}, 3},
};

void enable_clocks(QuorHalSerialId id) {
  for (uint8_t i = 0; i < kClocks[id].count; i++) quor_hal_bus_enable(kClocks[id].gates[i]);
}

void disable_clocks(QuorHalSerialId id) {
  for (uint8_t i = 0; i < kClocks[id].count; i++) quor_hal_bus_disable(kClocks[id].gates[i]);
}

// USART0 and UART1 share the clock configuration register with the core's
// clock select: every change is a read-modify-write in a critical section.
void select_soc_clock(uint32_t select_shift, uint32_t divider_shift, uint32_t switched_bit) {
  taskENTER_CRITICAL();
  uint32_t config = M4CLK->CLK_CONFIG_REG;
  // Only the port's select field changes; every other bit of the shared register is written back
  // as it was read.
  M4CLK->CLK_CONFIG_REG = (config & ~(M4CLK_FIELD_MASK << select_shift)) | (kSocClockSource << select_shift);
  taskEXIT_CRITICAL();
  // Spins outside the critical section until the status bit reports the switch, so interrupts and
  // other tasks keep running while the clock changes.
  while (!(M4CLK->PLL_STAT_REG & switched_bit)) {
  }
  taskENTER_CRITICAL();
  // The port's divider field is cleared to zero only after the switch has been reported, again as
  // a locked read-modify-write.
  M4CLK->CLK_CONFIG_REG = M4CLK->CLK_CONFIG_REG & ~(M4CLK_FIELD_MASK << divider_shift);
  taskEXIT_CRITICAL();
}

void select_clock(QuorHalSerialId id) {
  switch (id) {
    case QuorHalSerialIdUsart0:
      select_soc_clock(M4CLK_USART0_SEL_SHIFT, M4CLK_USART0_DIV_SHIFT, M4CLK_STAT_USART0_SWITCHED);
      return;
    case QuorHalSerialIdUart1:
      select_soc_clock(M4CLK_UART1_SEL_SHIFT, M4CLK_UART1_DIV_SHIFT, M4CLK_STAT_UART1_SWITCHED);
      return;
    default:
      // Any id other than the two SoC ports lands here; ids are already range-checked by the
      // callers' `resources_of`.
      ULPCLK->ULP_UART_CLK_REG = (ULPCLK->ULP_UART_CLK_REG & ~ULPCLK_UART_SEL_MASK) | kUlpClockSource;
      return;
  }
}

// ---- pins ----


void configure_pins(QuorHalSerialId id) {
  switch (id) {
    case QuorHalSerialIdUsart0:
      // Receive gets a pull-up so an unconnected line rests at the UART idle level, high; transmit
      // is push-pull with no pull.
      quor_hal_gpio_init_ex(&gpio_usart0_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFnUsart0);
      quor_hal_gpio_init_ex(&gpio_usart0_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFnUsart0);
      return;
    case QuorHalSerialIdUart1:
      quor_hal_gpio_init_ex(&gpio_uart1_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFnUart1);
      quor_hal_gpio_init_ex(&gpio_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFnUart1);
      // UART1 also routes its `gpio_i_uart1` pin pair, with transmit on the TxOnHp alternate
      // function.
      quor_hal_gpio_init_ex(&gpio_i_uart1_rx, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFnUart1);
      quor_hal_gpio_init_ex(&gpio_i_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                            GpioAltFnUart1TxOnHp);
      return;
    default:
      quor_hal_gpio_init_ex(&gpio_ulp_uart_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFnUlpUart);
      quor_hal_gpio_init_ex(&gpio_ulp_uart_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFnUlpUart);
      quor_hal_gpio_enable_ulp_on_hp(&gpio_ulp_2, GpioAltFnUlpOnHp);
      quor_hal_gpio_enable_ulp_on_hp(&gpio_ulp_i_3, GpioAltFnUlpOnHp);
      return;
  }
}

// ---- interrupts ----

// While the UART reports something: received data, a character time-out
// (the line went quiet with data in the FIFO) or a line-status error, each
// passed to the receive callback, which must take the data it is told of.
void dispatch_interrupt(QuorHalSerialId id) {
  UART_Type* uart = quor_hal_serial_resources[id].peripheral;
  const QuorHalSerial& state = quor_hal_serial[id];
  // Loops until IIR reports no source, so a source raised while the callback runs is served in the
  // same interrupt.
  for (;;) {
    uint32_t identification = uart->IIR & UART_IIR_ID_MASK;
    uint32_t event = 0;
    switch (identification) {
      case UART_IIR_NONE: return;
      case UART_IIR_RX_DATA: event = QuorHalSerialRxEventData; break;
      case UART_IIR_CHAR_TIMEOUT: event = QuorHalSerialRxEventIdle; break;
      case UART_IIR_LINE_STATUS: {
        uint32_t lsr = uart->LSR;  // reading it clears the condition
        // Several error bits can be set at once and are ORed into one event; if none of the three
        // is set, `event` stays 0 and no callback runs.
        if (lsr & UART_LSR_OE) event |= QuorHalSerialRxEventOverrunError;
        if (lsr & UART_LSR_FE) event |= QuorHalSerialRxEventFrameError;
        if (lsr & UART_LSR_BI) event |= QuorHalSerialRxEventBreak;
        break;
      }
      // Any identification value not listed above stops the system.
      default: quor_crash("Unexpected serial interrupt identification");
    }
    // Events are dropped while no receive callback is set or the port is down, since deinit clears
    // `state.handle`.
    if (event != 0 && state.rx_callback && state.handle) {
      state.rx_callback(state.handle, static_cast<QuorHalSerialRxEvent>(event), state.rx_context);
    }
  }
}

void usart0_irq() { dispatch_interrupt(QuorHalSerialIdUsart0); }
void uart1_irq() { dispatch_interrupt(QuorHalSerialIdUart1); }
void ulp_uart_irq() { dispatch_interrupt(QuorHalSerialIdUlpuart); }
// Entries follow QuorHalSerialId order, because `quor_hal_serial_init` installs
// `kIrqHandlers[id]`.
constexpr ChipHandler kIrqHandlers[QuorHalSerialIdMax] = {usart0_irq, uart1_irq, ulp_uart_irq};

// ---- DMA completion (in the DMA interrupt) ----

void dma_tx_done(void* context) {
  quor_assert(context != nullptr);
  // The context is the handle registered by `quor_hal_serial_dma_init`.
  auto* handle = static_cast<QuorHalSerialHandle*>(context);
  // Called only for its null and range checks on the id; the result is not needed.
  resources_of(handle);
  const QuorHalSerial& state = quor_hal_serial[handle->id];
  if (state.tx_callback) state.tx_callback(handle, QuorHalSerialTxEventComplete, state.tx_context);
}

void dma_rx_done(void* context) {
  quor_assert(context != nullptr);
  auto* handle = static_cast<QuorHalSerialHandle*>(context);
  resources_of(handle);
  const QuorHalSerial& state = quor_hal_serial[handle->id];
  // A full receive buffer is reported with the same Data event the UART interrupt uses.
  if (state.rx_callback) state.rx_callback(handle, QuorHalSerialRxEventData, state.rx_context);
}

// Channels are kept as uint16_t so the table can hold QuorHalSerialDmaChannelNone; this converts
// them back after checking for that value.
QuorHalDmaChannel dma_channel(uint16_t channel) {
  quor_check(channel != QuorHalSerialDmaChannelNone);  // this port has no DMA
  return static_cast<QuorHalDmaChannel>(channel);
}

// ---- polling ----

bool tx_fifo_empty(void* context) { return (static_cast<UART_Type*>(context)->USR & UART_USR_TFE) != 0; }

// A time limit in milliseconds, or none (QuorWaitForever).
struct Deadline {
  // `limited` is false only for QuorWaitForever; then no timer is created and `expired()` always
  // returns false.
  explicit Deadline(uint32_t timeout_ms) : limited(timeout_ms != QuorWaitForever) {
    if (!limited) return;
    // The limit is 4294967, so 4294966 ms is the longest accepted wait: times 1000 it gives
    // 4294966000 µs, which still fits in 32 bits.
    quor_check(timeout_ms < UINT32_MAX / 1000u);  // the microseconds must fit the timer
    timer = precise_timer_create(timeout_ms * 1000u);
  }
  // The short-circuit means the zeroed timer of an unlimited deadline is never read.
  bool expired() const { return limited && precise_timer_is_expired(&timer); }

  bool limited;
  PreciseTimer timer{};
};

}  // namespace

void quor_hal_serial_init(QuorHalSerialHandle* handle, uint32_t baud) {
  const QuorHalSerialResources& resources = resources_of(handle);
  QuorHalSerialId id = handle->id;
  QuorHalSerial& state = quor_hal_serial[id];
  quor_check(state.handle == nullptr);  // the port is up already
  state.handle = handle;
  // The port's clock gates are opened before any of its registers is written below.
  enable_clocks(id);
  select_clock(id);
  configure_pins(id);
  quor_hal_serial_set_baud_rate(handle, baud);
  UART_Type* uart = resources.peripheral;
  // Turns the FIFOs on together with the DMA mode bit; the loop then spins until IIR reports the
  // FIFOs as enabled.
  uart->FCR = UART_FCR_FIFOE | UART_FCR_DMAM;
  while ((uart->IIR & UART_IIR_FIFOS_ON) != UART_IIR_FIFOS_ON) {
  }
  quor_hal_serial_set_hw_flow_control(handle, QuorHalSerialHwFlowControlNone);
  // Each bring-up starts with flow control off and both FIFOs reset, so a new user sees no bytes
  // left from before.
  quor_hal_serial_clear(handle, QuorHalSerialDirectionTxRx);
  // The line only rises for the sources enabled in the UART's IER.
  chip_set_irq_handler(resources.irq, kIrqHandlers[id]);
  chip_nvic_clear_pending(resources.irq);
  chip_nvic_set_priority(resources.irq, kIrqPriority);
  chip_nvic_enable(resources.irq);
}

void quor_hal_serial_deinit(QuorHalSerialHandle* handle) {
  const QuorHalSerialResources& resources = resources_of(handle);
  QuorHalSerial& state = quor_hal_serial[handle->id];
  quor_check(state.handle == handle);  // the port is down, or brought up by another handle
  // The NVIC line goes off first, so no interrupt runs against the UART while its FIFOs and clocks
  // are shut down.
  chip_nvic_disable(resources.irq);
  resources.peripheral->FCR = 0;
  disable_clocks(handle->id);
  // Clearing the handle lets init run again; the callbacks and contexts stay as they were.
  state.handle = nullptr;
}

bool quor_hal_serial_is_baud_rate_supported(QuorHalSerialHandle* handle, uint32_t baud) {
  resources_of(handle);
  return baud >= kMinBaud && baud <= kMaxBaud;
}

void quor_hal_serial_set_baud_rate(QuorHalSerialHandle* handle, uint32_t baud) {
  UART_Type* uart = uart_of(handle);
  quor_check(quor_hal_serial_is_baud_rate_supported(handle, baud));
  // In 1/64 units of the 16x oversampled bit clock.
  uint32_t divisor = static_cast<uint32_t>(uint64_t{SystemCoreClock} * 4u / baud);
  // DLAB opens the divisor latches; the final LCR write sets 8N1 framing and closes them again.
  uart->LCR = UART_LCR_DLAB;
  uart->DLL = (divisor >> UART_DLL_SHIFT) & 0xFFu;
  uart->DLH = divisor >> UART_DLH_SHIFT;
  // The low bits carry the fraction and DLL/DLH the whole part, split by the shifts and mask of
  // the chip header.
  uart->DLF = divisor & UART_DIVISOR_FRACTION_MASK;
  uart->LCR = UART_LCR_8N1;
}

void quor_hal_serial_set_hw_flow_control(QuorHalSerialHandle* handle, QuorHalSerialHwFlowControl mode) {
  const QuorHalSerialResources& resources = resources_of(handle);
  // Only the two listed modes pass; any other value fails this check.
  quor_check(mode == QuorHalSerialHwFlowControlNone || mode == QuorHalSerialHwFlowControlRtsCts);
  bool on = mode == QuorHalSerialHwFlowControlRtsCts;
  // RTS together with AFCE hands RTS and CTS to the UART's automatic flow control; writing 0 turns
  // both off on every port.
  resources.peripheral->MCR = on ? (UART_MCR_RTS | UART_MCR_AFCE) : 0u;
  if (handle->id != QuorHalSerialIdUsart0) return;  // the other ports have no flow-control pins
  const GpioPin* cts = resources.pins[QuorHalSerialPinCts];
  const GpioPin* rts = resources.pins[QuorHalSerialPinRts];
  if (on) {
    quor_hal_gpio_init_ex(cts, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFnUsart0);
    quor_hal_gpio_init_ex(rts, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFnUsart0);
  } else {
    // With flow control off, both pins go back to plain inputs with no pull and alternate function
    // 0, so the port no longer drives RTS.
    quor_hal_gpio_init_ex(cts, GpioModeInput, GpioPullNo, GpioSpeedLow, 0);
    quor_hal_gpio_init_ex(rts, GpioModeInput, GpioPullNo, GpioSpeedLow, 0);
  }
}

void quor_hal_serial_set_tx_callback(QuorHalSerialHandle* handle, QuorHalSerialTxCallback callback, void* context) {
  resources_of(handle);
  QuorHalSerial& state = quor_hal_serial[handle->id];
  state.tx_callback = callback;
  // The context is dropped together with the callback, so a null callback never leaves a stale
  // context behind.
  state.tx_context = callback ? context : nullptr;
}

void quor_hal_serial_set_rx_callback(QuorHalSerialHandle* handle, QuorHalSerialRxCallback callback, void* context) {
  resources_of(handle);
  QuorHalSerial& state = quor_hal_serial[handle->id];
  state.rx_callback = callback;
  // Same rule as the transmit setter: a null callback clears the context too.
  state.rx_context = callback ? context : nullptr;
}

size_t quor_hal_serial_tx(QuorHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms) {
  UART_Type* uart = uart_of(handle);
  quor_check(buffer != nullptr);
  quor_check(size != 0);
  Deadline deadline(timeout_ms);
  size_t written = 0;
  while (written < size) {
    // Spins while the transmit FIFO is full and checks the deadline on each pass, returning the
    // partial count once it has run out.
    while (!(uart->USR & UART_USR_TFNF)) {
      if (deadline.expired()) return written;
    }
    // Re-checked after space appears, so no byte is written once the time is up.
    if (deadline.expired()) break;
    uart->THR = buffer[written++];
  }
  return written;
}

bool quor_hal_serial_tx_wait_complete(QuorHalSerialHandle* handle, uint32_t timeout_ms) {
  UART_Type* uart = uart_of(handle);
  Deadline deadline(timeout_ms);
  // QuorWaitForever busy-waits here with no timer at all.
  if (!deadline.limited) {
    while (!tx_fifo_empty(uart)) {
    }
    return true;
  }
  // `tx_fifo_empty` is the timer's predicate, with the UART as its context; the result is false if
  // the timer expires first.
  return precise_timer_wait_for(&deadline.timer, tx_fifo_empty, uart);
}

bool quor_hal_serial_rx_available(QuorHalSerialHandle* handle) { return (uart_of(handle)->USR & UART_USR_RFNE) != 0; }

// Reads RBR without checking for data; callers test `quor_hal_serial_rx_available` first.
uint8_t quor_hal_serial_rx(QuorHalSerialHandle* handle) { return static_cast<uint8_t>(uart_of(handle)->RBR); }

void quor_hal_serial_clear(QuorHalSerialHandle* handle, QuorHalSerialDirection direction) {
  UART_Type* uart = uart_of(handle);
  // QuorHalSerialDirectionNone passes this check and resets nothing.
  quor_check(direction <= QuorHalSerialDirectionTxRx);
  if (direction & QuorHalSerialDirectionTx) {
    // XFR resets the transmit FIFO; the loop waits until the UART reports it empty.
    uart->SRR = UART_SRR_XFR;
    while (!(uart->USR & UART_USR_TFE)) {
    }
  }
  if (direction & QuorHalSerialDirectionRx) {
    // RFR resets the receive FIFO; the loop waits until no received byte is reported.
    uart->SRR = UART_SRR_RFR;
    while (uart->USR & UART_USR_RFNE) {
    }
  }
}

bool quor_hal_serial_get_pin_state(QuorHalSerialHandle* handle, QuorHalSerialPin pin) {
  const QuorHalSerialResources& resources = resources_of(handle);
  quor_check(pin <= QuorHalSerialPinCts);
  const GpioPin* gpio = resources.pins[pin];
  // For example, asking UART1 or ULP_UART for Rts or Cts fails here, since their table rows hold
  // null for both.
  quor_check(gpio != nullptr);  // the port has no such pin
  return quor_hal_gpio_read(gpio);
}

void quor_hal_serial_dma_init(QuorHalSerialHandle* handle) {
  const QuorHalSerialResources& resources = resources_of(handle);
  // Both channels are checked before anything is written, so ULP_UART fails with no register or
  // callback changed.
  QuorHalDmaChannel tx = dma_channel(resources.dma_tx_channel);
  QuorHalDmaChannel rx = dma_channel(resources.dma_rx_channel);
  // The DMA acknowledge and both registrations are done as one step with respect to other tasks
  // and interrupts.
  taskENTER_CRITICAL();
  resources.peripheral->DMASA = UART_DMASA_ACK;
  quor_hal_dma_set_callback(tx, dma_tx_done, handle);
  quor_hal_dma_set_callback(rx, dma_rx_done, handle);
  taskEXIT_CRITICAL();
}

void quor_hal_serial_dma_tx(QuorHalSerialHandle* handle, const uint8_t* buffer, size_t size) {
  const QuorHalSerialResources& resources = resources_of(handle);
  quor_check(buffer != nullptr);
  quor_check(size >= 1 && size <= kMaxDmaBytes);
  // Source address steps by one byte per transfer and destination stays on THR; completion reaches
  // the transmit callback through `dma_tx_done`.
  QuorHalDmaTransfer transfer = {
      .src_address = chip_bus_address(buffer),
      .dst_address = chip_bus_address(&resources.peripheral->THR),
      .count = static_cast<uint32_t>(size),
      .type = QuorHalDmaTransferTypeSimple,
      .src_width = QuorHalDmaDataWidth8bit,
      .dst_width = QuorHalDmaDataWidth8bit,
      .src_increment = QuorHalDmaAddressIncrement8bit,
      .dst_increment = QuorHalDmaAddressIncrementNone,
  };
  quor_hal_dma_init_channel(dma_channel(resources.dma_tx_channel), &transfer);
}

void quor_hal_serial_dma_rx_start(QuorHalSerialHandle* handle, uint8_t* buffer, size_t size) {
  const QuorHalSerialResources& resources = resources_of(handle);
  quor_check(buffer != nullptr);
  quor_check(size >= 1 && size <= kMaxDmaBytes);
  // Source stays on RBR and destination steps by one byte; when all `size` bytes are in,
  // `dma_rx_done` reports Data.
  QuorHalDmaTransfer transfer = {
      .src_address = chip_bus_address(&resources.peripheral->RBR),
      .dst_address = chip_bus_address(buffer),
      .count = static_cast<uint32_t>(size),
      .type = QuorHalDmaTransferTypeSimple,
      .src_width = QuorHalDmaDataWidth8bit,
      .dst_width = QuorHalDmaDataWidth8bit,
      .src_increment = QuorHalDmaAddressIncrementNone,
      .dst_increment = QuorHalDmaAddressIncrement8bit,
  };
  quor_hal_dma_init_channel(dma_channel(resources.dma_rx_channel), &transfer);
}
