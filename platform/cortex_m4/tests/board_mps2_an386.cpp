// The emulator's board (QEMU's mps2-an386): the console is the CMSDK UART0
// (QEMU's first serial port), and the core "stops" by ending the emulation
// through semihosting with an exit status, so that a test sees the outcome.
#include <stdint.h>

#include "board.h"
#include "rtos_port.h"
#include "semihosting.h"

namespace {

constexpr uint32_t kUart0 = 0x40004000u;
constexpr uint32_t kUartData = kUart0 + 0x00;
constexpr uint32_t kUartState = kUart0 + 0x04;  // bit 0: transmit buffer full
constexpr uint32_t kUartCtrl = kUart0 + 0x08;   // bit 0: transmitter enabled
constexpr uint32_t kUartBaudDiv = kUart0 + 0x10;
constexpr uint32_t kStateTxFull = 1u << 0;
constexpr uint32_t kCtrlTxEnable = 1u << 0;
constexpr uint32_t kSmallestBaudDivisor = 16;

inline volatile uint32_t& reg32(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }

}  // namespace

extern "C" void board_console_write(const char* data, size_t length) {
  if (!(reg32(kUartCtrl) & kCtrlTxEnable)) {
    reg32(kUartBaudDiv) = kSmallestBaudDivisor;
    reg32(kUartCtrl) = kCtrlTxEnable;
  }
  for (size_t i = 0; i < length; i++) {
    while (reg32(kUartState) & kStateTxFull) {
    }
    reg32(kUartData) = static_cast<uint8_t>(data[i]);
  }
}

// The core stops for good: here the emulation ends with the crash status.
extern "C" void port_halt(void) { semihosting_exit(PORT_HALT_EXIT_STATUS); }
