// The serial-port driver of the chip's three UARTs: USART0 (the host link),
// UART1 and ULP_UART (the log port). Initialisation, baud rate, hardware
// flow control, polled transmit and receive, FIFO clearing, pin sensing,
// and DMA transfers of up to 1024 bytes with completion callbacks.
//
// Every call takes a handle (from the port owner, quor_hal/serial_control.h)
// and stops the system with a failed check if it is null. The calls take no
// locks: each port has exactly one user.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "chip/uart.h"
#include "quor_hal/gpio.h"

enum QuorHalSerialId : uint8_t {
  QuorHalSerialIdUsart0 = 0,
  QuorHalSerialIdUart1 = 1,
  QuorHalSerialIdUlpuart = 2,
  QuorHalSerialIdMax = 3,
};

enum QuorHalSerialDirection : uint8_t {
  QuorHalSerialDirectionNone = 0,
  QuorHalSerialDirectionTx = 1,
  QuorHalSerialDirectionRx = 2,
  QuorHalSerialDirectionTxRx = 3,
};

enum QuorHalSerialPin : uint8_t {
  QuorHalSerialPinTx = 0,
  QuorHalSerialPinRx = 1,
  QuorHalSerialPinRts = 2,
  QuorHalSerialPinCts = 3,
  QuorHalSerialPinMax = 4,
};

enum QuorHalSerialHwFlowControl : uint8_t {
  QuorHalSerialHwFlowControlNone = 0,
  QuorHalSerialHwFlowControlRtsCts = 1,
};

enum QuorHalSerialRxEvent : uint8_t {
  QuorHalSerialRxEventData = 1,
  QuorHalSerialRxEventIdle = 2,
  QuorHalSerialRxEventBreak = 4,
  QuorHalSerialRxEventFrameError = 8,
  QuorHalSerialRxEventNoiseError = 16,
  QuorHalSerialRxEventOverrunError = 32,
};

enum QuorHalSerialTxEvent : uint8_t {
  QuorHalSerialTxEventComplete = 1,
};

// The token a user holds for a port; the three live inside the port owner.
struct QuorHalSerialHandle {
  QuorHalSerialId id;
  bool in_use;
};

// Both run in interrupt context.
typedef void (*QuorHalSerialRxCallback)(QuorHalSerialHandle* handle, QuorHalSerialRxEvent event, void* context);
typedef void (*QuorHalSerialTxCallback)(QuorHalSerialHandle* handle, QuorHalSerialTxEvent event, void* context);

constexpr uint16_t QuorHalSerialDmaChannelNone = 0xFFFF;

// What each port is wired to.
struct QuorHalSerialResources {
  UART_Type* peripheral;
  const GpioPin* pins[QuorHalSerialPinMax];  // null: not wired
  uint16_t dma_rx_channel;                   // QuorHalSerialDmaChannelNone: none
  uint16_t dma_tx_channel;
  uint32_t irq;
};
extern const QuorHalSerialResources quor_hal_serial_resources[QuorHalSerialIdMax];

// The state of each port.
struct QuorHalSerial {
  QuorHalSerialHandle* handle;  // the handle that brought the port up; null while down
  QuorHalSerialRxCallback rx_callback;
  QuorHalSerialTxCallback tx_callback;
  void* rx_context;
  void* tx_context;
};
extern QuorHalSerial quor_hal_serial[QuorHalSerialIdMax];

// Bring-up (clocks, pins, baud, FIFOs on, flow control off, FIFOs empty)
// and shut-down. Bring-up also installs the port's interrupt handler; the
// UART raises its line only for the sources enabled in its IER, which no
// caller in this system does. The handler passes received data, character
// time-outs and line errors to the receive callback, which must take the
// data it is told of.
void quor_hal_serial_init(QuorHalSerialHandle* handle, uint32_t baud);
void quor_hal_serial_deinit(QuorHalSerialHandle* handle);

// 9600 <= baud <= 11250000 (the host link runs at the upper bound).
bool quor_hal_serial_is_baud_rate_supported(QuorHalSerialHandle* handle, uint32_t baud);
void quor_hal_serial_set_baud_rate(QuorHalSerialHandle* handle, uint32_t baud);
void quor_hal_serial_set_hw_flow_control(QuorHalSerialHandle* handle, QuorHalSerialHwFlowControl mode);

// Callbacks (null clears), called from interrupt context.
void quor_hal_serial_set_tx_callback(QuorHalSerialHandle* handle, QuorHalSerialTxCallback callback, void* context);
void quor_hal_serial_set_rx_callback(QuorHalSerialHandle* handle, QuorHalSerialRxCallback callback, void* context);

// Polled transmit: returns the bytes written into the transmit FIFO, fewer
// than `size` only when `timeout_ms` (not QuorWaitForever) ran out first.
size_t quor_hal_serial_tx(QuorHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms);
// Waits until the transmit FIFO is empty; false if `timeout_ms` ran out.
bool quor_hal_serial_tx_wait_complete(QuorHalSerialHandle* handle, uint32_t timeout_ms);
// Polled receive; neither call blocks.
bool quor_hal_serial_rx_available(QuorHalSerialHandle* handle);
uint8_t quor_hal_serial_rx(QuorHalSerialHandle* handle);
// Empties the FIFOs of `direction` (transmit first).
void quor_hal_serial_clear(QuorHalSerialHandle* handle, QuorHalSerialDirection direction);
// The level of one of the port's pins.
bool quor_hal_serial_get_pin_state(QuorHalSerialHandle* handle, QuorHalSerialPin pin);

// DMA: transfers of 1..1024 bytes, one per direction at a time; completion
// calls the transmit callback with Complete, or the receive callback with
// Data once the buffer is full, from the DMA interrupt.
void quor_hal_serial_dma_init(QuorHalSerialHandle* handle);
void quor_hal_serial_dma_tx(QuorHalSerialHandle* handle, const uint8_t* buffer, size_t size);
void quor_hal_serial_dma_rx_start(QuorHalSerialHandle* handle, uint8_t* buffer, size_t size);
