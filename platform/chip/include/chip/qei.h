/* The quadrature decoder: a position counter driven by the two phases of an
 * encoder, and a velocity timer that measures the counts of each period.
 *
 * Phase inputs: phase A is HP pin 73, phase B HP pin 74, both in function 3
 * (pins 73 and 74 are ULP pins 9 and 10 as the SoC sees them, so the ULP
 * pins must be routed to the SoC too). A pin in another function reads as
 * high, the phases' rest level.
 *
 * Counting: the phases step through the cycle (A, B) = (1,1), (0,1), (0,0),
 * (1,0) and back to (1,1) when turning forward, the other way backward.
 *
 * Encodings ours to choose (the vendor's reference has its own):
 *  - POSITION: the counter, 16 bits (two's complement for negative
 *    positions); writable.
 *  - CTRL: bits 0..1 ENCODING_MODE: 0 x4 (every phase edge counts), 1 x1
 *    (one count per cycle: phase A rising while B is low counts +1, phase A
 *    falling while B is low counts -1, so a bounce on one phase nets 0),
 *    2 x2 (every edge of phase A counts), 3 reserved (no counting). Bit 4 POS_RESET, bit 8
 *    VELOCITY_START, bit 9 VELOCITY_STOP: commands, written as 1, read as 0.
 *    Bit 12 VELOCITY_RUNNING (read-only).
 *  - MEASUREMENT_CLOCK: the velocity timer's clock value (9 bits); 0 stops
 *    the timer, any other value lets it measure in microseconds.
 *  - MEASUREMENT_PERIOD: the velocity timer's period in microseconds.
 *  - POSITION_MATCH, VELOCITY_THRESHOLD: compare values.
 *  - VELOCITY: counts in the last complete period (absolute net change).
 *  - INTR_STATUS, INTR_MASK, INTR_ACK: one bit per event. Status bits are set
 *    whether masked or not; an unmasked event raises interrupt 49; writing 1
 *    to INTR_ACK clears status bits. Every event is masked at reset.
 *    POSITION_RESET: the counter stepped down from 0 (wrapping to 0xFFFF);
 *    POSITION_MATCH: the counter became equal to POSITION_MATCH;
 *    VELOCITY_LESS: a period ended with fewer counts than VELOCITY_THRESHOLD;
 *    VELOCITY_DONE: a period ended. */
#pragma once

#include <stdint.h>

#include "chip/reg.h"

typedef struct {
  ChipReg32 POSITION;           /* 0x00 */
  ChipReg32 CTRL;               /* 0x04 */
  ChipReg32 MEASUREMENT_CLOCK;  /* 0x08 */
  ChipReg32 MEASUREMENT_PERIOD; /* 0x0C */
  ChipReg32 POSITION_MATCH;     /* 0x10 */
  ChipReg32 VELOCITY_THRESHOLD; /* 0x14 */
  ChipReg32 VELOCITY;           /* 0x18 read-only */
  ChipReg32 INTR_STATUS;        /* 0x1C read-only */
  ChipReg32 INTR_MASK;          /* 0x20 */
  ChipReg32 INTR_ACK;           /* 0x24 */
} QEI_Type;
static_assert(sizeof(QEI_Type) == 0x28, "QEI layout");

#define QEI_PHASE_A_HP_PIN 73u
#define QEI_PHASE_B_HP_PIN 74u
#define QEI_PAD_FUNCTION 3u

#define QEI_POSITION_MASK 0xFFFFu
#define QEI_CTRL_ENCODING_MODE_SHIFT 0
#define QEI_CTRL_ENCODING_MODE (3u << QEI_CTRL_ENCODING_MODE_SHIFT)
#define QEI_ENCODING_X4 0u
#define QEI_ENCODING_X1 1u
#define QEI_ENCODING_X2 2u
#define QEI_CTRL_POS_RESET (1u << 4)
#define QEI_CTRL_VELOCITY_START (1u << 8)
#define QEI_CTRL_VELOCITY_STOP (1u << 9)
#define QEI_CTRL_VELOCITY_RUNNING (1u << 12)
#define QEI_MEASUREMENT_CLOCK_MASK 0x1FFu

#define QEI_INTR_POSITION_RESET (1u << 0)
#define QEI_INTR_POSITION_MATCH (1u << 1)
#define QEI_INTR_VELOCITY_LESS (1u << 2)
#define QEI_INTR_VELOCITY_DONE (1u << 3)
#define QEI_INTR_ALL 0xFu

#if !defined(VUMO_CHIP_TARGET)
extern QEI_Type chip_sim_qei;
#endif
#define QEI CHIP_BLOCK(QEI_Type, 0x47060000u, chip_sim_qei)
