/* The clock controllers of the application core: the SoC clock controller
 * (peripheral gates in three enable registers with set and clear registers,
 * the core's clock source and PLLs, the clock selects of USART0/UART1 and
 * the QSPI flash) and the ULP clock controller (the ULP gates and the ULP
 * UART's clock select).
 *
 * Encodings ours to choose (the vendor's reference has its own):
 *  - CLK_ENABLE_SET_REGn / CLK_ENABLE_CLR_REGn: writing a mask turns those
 *    gates on / off; CLK_ENABLE_REGn reads the gates that are on.
 *  - CLK_CONFIG_REG: bits 0..1 core clock source (0 reference 40 MHz,
 *    1 SoC PLL); bits 4..7 USART0 clock select, bits 8..11 USART0 divider;
 *    bits 12..15 UART1 clock select, bits 16..19 UART1 divider.
 *  - PLL_CONFIG_REG: SoC PLL output in kHz (written to program it);
 *    INTF_PLL_CONFIG_REG: interface PLL output in kHz.
 *  - PLL_STAT_REG: bit 0 SoC PLL locked, bit 1 interface PLL locked,
 *    bit 2 USART0 clock switched, bit 3 UART1 clock switched, bit 4 QSPI
 *    clock switched. A switch bit drops when the select is written and rises
 *    again a few cycles later.
 *  - QSPI_CLK_CONFIG_REG: bit 0 gate, bits 4..7 source (0..3; 2 = interface
 *    PLL), bits 8..13 divider, bit 14 swallow, bit 15 odd divider.
 *  - ULP CLK_CONFIG: ULP_UART_CLK_SEL in bits 0..3 of ULP_UART_CLK_REG. */
#pragma once

#include <stdint.h>

#include "chip/reg.h"

typedef struct {
  ChipReg32 CLK_ENABLE_SET_REG1; /* 0x00 */
  ChipReg32 CLK_ENABLE_CLR_REG1; /* 0x04 */
  ChipReg32 CLK_ENABLE_SET_REG2; /* 0x08 */
  ChipReg32 CLK_ENABLE_CLR_REG2; /* 0x0C */
  ChipReg32 CLK_ENABLE_SET_REG3; /* 0x10 */
  ChipReg32 CLK_ENABLE_CLR_REG3; /* 0x14 */
  ChipReg32 CLK_ENABLE_REG1;     /* 0x18 gates on, read-only */
  ChipReg32 CLK_ENABLE_REG2;     /* 0x1C */
  ChipReg32 CLK_ENABLE_REG3;     /* 0x20 */
  ChipReg32 CLK_CONFIG_REG;      /* 0x24 */
  ChipReg32 PLL_CONFIG_REG;      /* 0x28 */
  ChipReg32 INTF_PLL_CONFIG_REG; /* 0x2C */
  ChipReg32 PLL_STAT_REG;        /* 0x30 */
  ChipReg32 QSPI_CLK_CONFIG_REG; /* 0x34 */
} M4CLK_Type;
static_assert(sizeof(M4CLK_Type) == 0x38, "M4CLK layout");

#define M4CLK_CORE_SOURCE_MASK 0x3u
#define M4CLK_CORE_SOURCE_REF 0u
#define M4CLK_CORE_SOURCE_SOC_PLL 1u
#define M4CLK_USART0_SEL_SHIFT 4
#define M4CLK_USART0_DIV_SHIFT 8
#define M4CLK_UART1_SEL_SHIFT 12
#define M4CLK_UART1_DIV_SHIFT 16
#define M4CLK_FIELD_MASK 0xFu
#define M4CLK_STAT_SOC_PLL_LOCK (1u << 0)
#define M4CLK_STAT_INTF_PLL_LOCK (1u << 1)
#define M4CLK_STAT_USART0_SWITCHED (1u << 2)
#define M4CLK_STAT_UART1_SWITCHED (1u << 3)
#define M4CLK_STAT_QSPI_SWITCHED (1u << 4)
#define M4CLK_QSPI_GATE (1u << 0)
#define M4CLK_QSPI_SOURCE_SHIFT 4
#define M4CLK_QSPI_DIV_SHIFT 8
#define M4CLK_QSPI_SWALLOW (1u << 14)
#define M4CLK_QSPI_ODD_DIV (1u << 15)

typedef struct {
  ChipReg32 ULP_CLK_ENABLE_REG; /* 0x00 gates of the ULP peripherals */
  ChipReg32 ULP_UART_CLK_REG;   /* 0x04 bits 0..3: ULP UART clock source */
} ULPCLK_Type;
static_assert(sizeof(ULPCLK_Type) == 0x08, "ULPCLK layout");
#define ULPCLK_UART_SEL_MASK 0xFu

#if !defined(VUMO_CHIP_TARGET)
extern M4CLK_Type chip_sim_m4clk;
extern ULPCLK_Type chip_sim_ulpclk;
#endif
#define M4CLK CHIP_BLOCK(M4CLK_Type, 0x46000000u, chip_sim_m4clk)
#define ULPCLK CHIP_BLOCK(ULPCLK_Type, 0x24041400u, chip_sim_ulpclk)

/* The core clock in Hz, as the clock controller is set up now; kept current
 * by SystemCoreClockUpdate (the core starts on the 40 MHz reference). */
#ifdef __cplusplus
extern "C" {
#endif
extern uint32_t SystemCoreClock;
void SystemCoreClockUpdate(void);
#ifdef __cplusplus
}
#endif
