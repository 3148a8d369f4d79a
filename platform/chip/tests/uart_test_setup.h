// What the UART model tests share: the core clock the link's divisors are
// computed for, and a port programmed through its registers as the driver
// does.
#pragma once

#include <cstdint>

#include "chip/clock.h"
#include "chip/uart.h"

namespace uart_test {

constexpr uint32_t kDivisor11M = 64;  // 11250000 baud at 180 MHz
constexpr uint64_t kFrame11M = 160;   // cycles of one 8N1 frame at 11250000 baud
constexpr uint32_t kUsart0Gates = (1u << 0) | (1u << 1);  // USART1_PCLK, USART1_SCLK

// The core on the SoC PLL at 180 MHz, as the clock start-up leaves it.
inline void core_on_180_mhz() {
  M4CLK->PLL_CONFIG_REG = 180000;
  while (!(M4CLK->PLL_STAT_REG & M4CLK_STAT_SOC_PLL_LOCK)) {
  }
  M4CLK->CLK_CONFIG_REG = (M4CLK->CLK_CONFIG_REG & ~M4CLK_CORE_SOURCE_MASK) | M4CLK_CORE_SOURCE_SOC_PLL;
}

inline void program(UART_Type* uart, uint32_t divisor, uint32_t lcr = UART_LCR_8N1, uint32_t fcr = UART_FCR_FIFOE) {
  uart->LCR = UART_LCR_DLAB;
  uart->DLL = (divisor >> UART_DLL_SHIFT) & 0xFFu;
  uart->DLH = divisor >> UART_DLH_SHIFT;
  uart->DLF = divisor & UART_DIVISOR_FRACTION_MASK;
  uart->LCR = lcr;
  uart->FCR = fcr;
}

}  // namespace uart_test
