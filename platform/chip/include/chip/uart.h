/* The application core's three UARTs: USART0 (the host link), UART1 and the
 * low-power ULP_UART (the log port). All three share one register layout in
 * the 16550 style with the usual extensions (status, FIFO levels, FIFO
 * resets, DMA acknowledge, fractional divisor): RBR, THR and DLL share
 * offset 0, IER and DLH offset 4 (DLL and DLH while LCR.DLAB is set), IIR
 * (read) and FCR (write) offset 8.
 *
 * Encodings ours to choose (the vendor's reference has its own):
 *  - Bit clock: the UART counts the core clock, whatever its clock select
 *    says. The divisor is in 1/64 units of the 16x oversampled bit clock:
 *    divisor = DLH << 14 | DLL << 6 | DLF (DLF: 6 bits), so
 *    baud = core clock x 4 / divisor; divisor 0 stops the bit clock.
 *    Nothing shifts while the port's serial-clock gate is off.
 *  - A frame is 1 start bit, 5..8 data bits (LCR bits 0..1), a parity bit
 *    if LCR.PEN, 1 or 2 stop bits (LCR.STOP): 10 bit times in 8N1.
 *  - FIFOs are 16 deep; with FCR.FIFOE clear each side holds one byte.
 *    Changing FCR.FIFOE empties both FIFOs. A byte written to a full
 *    transmit FIFO is lost; a byte arriving at a full receive FIFO is lost
 *    and sets LSR.OE.
 *  - The receive trigger (FCR bits 6..7: 1, 4, 8 or 14 bytes) sets when the
 *    received-data interrupt fires and, with automatic flow control, when
 *    RTS deasserts: RTS goes inactive once the receive FIFO holds the
 *    trigger level and active again once it holds less.
 *  - Automatic flow control (MCR.AFCE with the FIFOs on): the transmitter
 *    starts no new byte while its CTS input is inactive (the byte on the
 *    line finishes); RTS follows the receive FIFO as above if MCR.RTS is
 *    set, and is inactive if it is clear. Without AFCE the RTS output is
 *    MCR.RTS. Not implemented (setting them is a guest error): MCR's DTR,
 *    OUT1, OUT2 and loopback (bits 0, 2, 3, 4), LCR's stick parity and
 *    break control (bits 5, 6), FCR's transmit-empty trigger (bits 4..5).
 *  - LSR.FE and LSR.BI report the condition of the byte as it arrives (a
 *    break arrives as one zero byte); OE, PE, FE and BI clear when LSR is
 *    read. LSR.RFE is set while one of them is.
 *  - DMA requests: the receive channel requests while the receive FIFO
 *    holds data, the transmit channel while the transmit FIFO has room.
 *    Writing 1 to DMASA ends a handshake in progress: both request lines
 *    are taken again from the FIFO levels. DMASA reads 0.
 *  - IIR identifications, highest first: 6 line status (ELSI, an error bit
 *    in LSR), 4 received data (ERBFI, the receive FIFO at its trigger
 *    level), 0xC character time-out (ERBFI, data in the FIFO and nothing
 *    received or read for 4 frame times), 2 transmit holding register
 *    empty (ETBEI; cleared by reading IIR or writing THR), 0 modem status
 *    (EDSSI, MSR.DCTS), 1 none. Bits 6..7 read 3 while the FIFOs are on.
 *  - SRR bit 0 resets the whole UART, bit 1 the receive FIFO, bit 2 the
 *    transmit FIFO (a byte already on the line finishes).
 *  - DMA request lines: USART0 receive 24, transmit 25; UART1 receive 26,
 *    transmit 27; ULP_UART has none. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "chip/reg.h"

typedef struct {
  union {
    ChipReg32 RBR; /* 0x00 read: receive buffer */
    ChipReg32 THR; /* 0x00 write: transmit holding */
    ChipReg32 DLL; /* 0x00 with LCR.DLAB: divisor bits 6..13 */
  };
  union {
    ChipReg32 IER; /* 0x04 interrupt enable */
    ChipReg32 DLH; /* 0x04 with LCR.DLAB: divisor bits 14..21 */
  };
  union {
    ChipReg32 IIR; /* 0x08 read: interrupt identification */
    ChipReg32 FCR; /* 0x08 write: FIFO control */
  };
  ChipReg32 LCR; /* 0x0C line control */
  ChipReg32 MCR; /* 0x10 modem control */
  ChipReg32 LSR; /* 0x14 line status */
  ChipReg32 MSR; /* 0x18 modem status */
  ChipReg32 SCR; /* 0x1C scratch */
  ChipReg32 reserved0[23];
  ChipReg32 USR; /* 0x7C UART status */
  ChipReg32 TFL; /* 0x80 transmit FIFO level */
  ChipReg32 RFL; /* 0x84 receive FIFO level */
  ChipReg32 SRR; /* 0x88 software reset */
  ChipReg32 reserved1[7];
  ChipReg32 DMASA; /* 0xA8 DMA software acknowledge */
  ChipReg32 reserved2[5];
  ChipReg32 DLF; /* 0xC0 divisor fraction, bits 0..5 of the divisor */
} UART_Type;
static_assert(offsetof(UART_Type, THR) == 0x00 && offsetof(UART_Type, DLL) == 0x00, "UART THR/RBR/DLL offset");
static_assert(offsetof(UART_Type, IER) == 0x04 && offsetof(UART_Type, DLH) == 0x04, "UART IER/DLH offset");
static_assert(offsetof(UART_Type, IIR) == 0x08 && offsetof(UART_Type, FCR) == 0x08, "UART IIR/FCR offset");
static_assert(offsetof(UART_Type, LCR) == 0x0C, "UART LCR offset");
static_assert(offsetof(UART_Type, MCR) == 0x10, "UART MCR offset");
static_assert(offsetof(UART_Type, LSR) == 0x14, "UART LSR offset");
static_assert(offsetof(UART_Type, MSR) == 0x18, "UART MSR offset");
static_assert(offsetof(UART_Type, USR) == 0x7C, "UART USR offset");
static_assert(offsetof(UART_Type, TFL) == 0x80, "UART TFL offset");
static_assert(offsetof(UART_Type, RFL) == 0x84, "UART RFL offset");
static_assert(offsetof(UART_Type, SRR) == 0x88, "UART SRR offset");
static_assert(offsetof(UART_Type, DMASA) == 0xA8, "UART DMASA offset");
static_assert(offsetof(UART_Type, DLF) == 0xC0, "UART DLF offset");
static_assert(sizeof(UART_Type) == 0xC4, "UART block size");

#define UART_FIFO_DEPTH 16u

/* The divisor: DLL holds bits 6..13, DLH bits 14..21, DLF bits 0..5. */
#define UART_DIVISOR_FRACTION_BITS 6u
#define UART_DIVISOR_FRACTION_MASK 0x3Fu
#define UART_DLL_SHIFT 6u
#define UART_DLH_SHIFT 14u

/* IER */
#define UART_IER_ERBFI (1u << 0) /* received data and character time-out */
#define UART_IER_ETBEI (1u << 1) /* transmit holding register empty */
#define UART_IER_ELSI (1u << 2)  /* line status */
#define UART_IER_EDSSI (1u << 3) /* modem status */

/* IIR */
#define UART_IIR_ID_MASK 0x0Fu
#define UART_IIR_MODEM_STATUS 0x0u
#define UART_IIR_NONE 0x1u
#define UART_IIR_THR_EMPTY 0x2u
#define UART_IIR_RX_DATA 0x4u
#define UART_IIR_LINE_STATUS 0x6u
#define UART_IIR_CHAR_TIMEOUT 0xCu
#define UART_IIR_FIFOS_ON (3u << 6)

/* FCR (write-only) */
#define UART_FCR_FIFOE (1u << 0)
#define UART_FCR_RFIFOR (1u << 1) /* empties the receive FIFO */
#define UART_FCR_XFIFOR (1u << 2) /* empties the transmit FIFO */
#define UART_FCR_DMAM (1u << 3)   /* DMA mode 1 */
#define UART_FCR_RT_SHIFT 6u      /* receive trigger: 0 one byte, 1 4, 2 8, 3 14 */
#define UART_FCR_RT_MASK (3u << UART_FCR_RT_SHIFT)

/* LCR */
#define UART_LCR_DLS_MASK 0x3u /* data bits - 5 */
#define UART_LCR_STOP (1u << 2) /* two stop bits */
#define UART_LCR_PEN (1u << 3)  /* parity */
#define UART_LCR_EPS (1u << 4)  /* even parity */
#define UART_LCR_BC (1u << 6)   /* break control */
#define UART_LCR_DLAB (1u << 7) /* divisor latch access */
#define UART_LCR_8N1 0x03u

/* MCR */
#define UART_MCR_RTS (1u << 1)
#define UART_MCR_LOOPBACK (1u << 4)
#define UART_MCR_AFCE (1u << 5) /* automatic flow control */

/* LSR */
#define UART_LSR_DR (1u << 0)   /* data ready */
#define UART_LSR_OE (1u << 1)   /* overrun */
#define UART_LSR_PE (1u << 2)   /* parity error */
#define UART_LSR_FE (1u << 3)   /* framing error */
#define UART_LSR_BI (1u << 4)   /* break */
#define UART_LSR_THRE (1u << 5) /* transmit FIFO (holding register) empty */
#define UART_LSR_TEMT (1u << 6) /* transmit FIFO and shift register empty */
#define UART_LSR_RFE (1u << 7)  /* an error condition is pending */

/* MSR */
#define UART_MSR_DCTS (1u << 0) /* CTS changed since MSR was read */
#define UART_MSR_CTS (1u << 4)  /* CTS input active */

/* USR */
#define UART_USR_BUSY (1u << 0)
#define UART_USR_TFNF (1u << 1) /* transmit FIFO not full */
#define UART_USR_TFE (1u << 2)  /* transmit FIFO empty */
#define UART_USR_RFNE (1u << 3) /* receive FIFO not empty */
#define UART_USR_RFF (1u << 4)  /* receive FIFO full */

/* SRR */
#define UART_SRR_UR (1u << 0)
#define UART_SRR_RFR (1u << 1)
#define UART_SRR_XFR (1u << 2)

/* DMASA */
#define UART_DMASA_ACK (1u << 0)

/* DMA request lines (µDMA controller 0 channels) */
#define UART_USART0_DMA_RX_CHANNEL 24u
#define UART_USART0_DMA_TX_CHANNEL 25u
#define UART_UART1_DMA_RX_CHANNEL 26u
#define UART_UART1_DMA_TX_CHANNEL 27u

#if !defined(VUMO_CHIP_TARGET)
extern UART_Type chip_sim_usart0;
extern UART_Type chip_sim_uart1;
extern UART_Type chip_sim_ulp_uart;
#endif
#define USART0 CHIP_BLOCK(UART_Type, 0x44000000u, chip_sim_usart0)
#define UART1 CHIP_BLOCK(UART_Type, 0x44000100u, chip_sim_uart1)
#define ULP_UART CHIP_BLOCK(UART_Type, 0x24041800u, chip_sim_ulp_uart)
