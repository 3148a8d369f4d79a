/* The motor-control PWM: four channels, each with a base timer counting the
 * core clock from 0 to PERIOD - 1, and a low-side output that is active while
 * the count is below DUTY (always, for a duty at or above the period).
 *
 * Encodings ours to choose (the vendor's reference has its own):
 *  - CH[n].PERIOD: counts per period (16 bits); CH[n].DUTY: active counts.
 *  - CH[n].TIMER_CTRL: bit 0 RUN (the timer counts); bit 1 RESET (write 1:
 *    the count goes to 0; reads 0); bits 4..5 MODE: 0 free-running (wraps at
 *    the period), others are not on the simulated chip and keep the outputs
 *    inactive.
 *  - CH[n].COUNTER: the timer's count (read-only).
 *  - OUTPUT_POLARITY: bit 0 low-side outputs active high, bit 1 high-side
 *    outputs active high (0: active low; an active-low output is high while
 *    inactive).
 *  - OUTPUT_ENABLE: bit n enables channel n's outputs; a disabled output
 *    does not drive its pad.
 *  - OUTPUT_MODE: bit n puts channel n in independent mode (its two outputs
 *    follow their own duty) instead of complementary.
 *
 * Pads (function 10 of the HP pins): channel 0's low-side output on HP 7,
 * channel 1's on HP 13, channel 2's on HP 11, channel 3's on HP 15. The
 * high-side outputs are not brought out to pads. */
#pragma once

#include <stdint.h>

#include "chip/reg.h"

#define MCPWM_CHANNELS 4
#define MCPWM_PAD_FUNCTION 10u

typedef struct {
  ChipReg32 PERIOD;     /* 0x0 */
  ChipReg32 DUTY;       /* 0x4 */
  ChipReg32 TIMER_CTRL; /* 0x8 */
  ChipReg32 COUNTER;    /* 0xC read-only */
} MCPWM_CHANNEL_Type;
static_assert(sizeof(MCPWM_CHANNEL_Type) == 0x10, "MCPWM channel layout");

typedef struct {
  MCPWM_CHANNEL_Type CH[MCPWM_CHANNELS]; /* 0x00 */
  ChipReg32 OUTPUT_POLARITY;             /* 0x40 */
  ChipReg32 OUTPUT_ENABLE;               /* 0x44 */
  ChipReg32 OUTPUT_MODE;                 /* 0x48 */
} MCPWM_Type;
static_assert(sizeof(MCPWM_Type) == 0x4C, "MCPWM layout");

#define MCPWM_PERIOD_MAX 0xFFFFu
#define MCPWM_TIMER_RUN (1u << 0)
#define MCPWM_TIMER_RESET (1u << 1)
#define MCPWM_TIMER_MODE_SHIFT 4
#define MCPWM_TIMER_MODE (3u << MCPWM_TIMER_MODE_SHIFT)
#define MCPWM_TIMER_MODE_FREE_RUNNING (0u << MCPWM_TIMER_MODE_SHIFT)
#define MCPWM_POLARITY_LOW_SIDE_HIGH (1u << 0)
#define MCPWM_POLARITY_HIGH_SIDE_HIGH (1u << 1)
#define MCPWM_CHANNEL_BIT(channel) (1u << (channel))

#if !defined(VUMO_CHIP_TARGET)
extern MCPWM_Type chip_sim_mcpwm;
#endif
#define MCPWM CHIP_BLOCK(MCPWM_Type, 0x47070000u, chip_sim_mcpwm)
