// The VUMO Bar's board: the console of the start-up code, the fault handlers
// and the C library's output is the log port, ULP_UART, which the hardware
// layer sets up; before it has, the bytes go nowhere useful but nothing waits
// for ever either.
#include <stdint.h>

#include "board.h"
#include "chip/uart.h"

namespace {
// Enough for one character at the slowest rate the log port is ever set to.
constexpr uint32_t kMaxPollsPerByte = 100000;
}  // namespace

extern "C" void board_console_write(const char* data, size_t length) {
  for (size_t i = 0; i < length; i++) {
    for (uint32_t polls = 0; polls < kMaxPollsPerByte && !(ULP_UART->LSR & UART_LSR_THRE); polls++) {
    }
    ULP_UART->THR = static_cast<uint8_t>(data[i]);
  }
}
