/* The chip's pins: the pads of the high-power SoC pins (HP) and their GPIO
 * controller, the pads of the ultra-low-power pins (ULP) and theirs, and the
 * four always-on pins of the power domain controller (UULP).
 *
 * Encodings ours to choose (the vendor's reference has its own):
 *
 * HP pads (PAD_CONFIG): one register per HP pin 0..95.
 *  - bits 0..1 E1_E2 drive strength (the simulated pads drive any load),
 *  - bit 3 SR slew rate (0 slow, 1 fast),
 *  - bit 4 REN receive enable: without it the controller reads 0,
 *  - bits 6..7 P1_P2 pull: 0 none, 1 up, 2 down, 3 keeper (taken as none).
 *  PAD_SEL_REG1/2 tell which groups of SoC pads this core owns rather than
 *  the radio core. The simulated radio core claims no pad, so the pads work
 *  either way; the registers keep what was written.
 *
 * GPIO controllers (EGPIO for HP pins 0..95, ULP_EGPIO for ULP pins 0..15),
 * per pin:
 *  - CONFIG bits 0..3 MODE, the pin-mux function (0 GPIO); bit 4
 *    OUTPUT_ENABLE (1 the pin drives OUT_VALUE, 0 input); ULP controller
 *    only: bits 8..11 SOC_MODE, the function of the HP pad that carries this
 *    ULP pin's peripheral signal (ULP-on-HP routing).
 *  - OUT_VALUE bit 0: the level driven while an output in function 0.
 *  - IN_LEVEL bit 0 (read-only): the level the pin receives.
 *  A pad reads what the chip drives when it is an output in function 0, else
 *  what drives it from outside, else its pull (an unpulled floating pad reads
 *  0). In another function an output belongs to its peripheral and the
 *  controller reads the outside level.
 *  HP pins 64..79 have no pads: they are ULP pins 0..15 as the SoC sees them.
 *  With ULP pin n in function 6 (routed to the SoC's peripherals) and the HP
 *  pin's own receive enable on, HP pin 64 + n receives what ULP pin n
 *  receives; otherwise it reads 0.
 *
 *  Eight edge slots per controller (INTR[0..7]):
 *  - CTRL bits 0..3 PIN and bits 4..7 PORT (pin number = 16 x port + pin),
 *    bit 8 RISE_ENABLE, bit 9 FALL_ENABLE, bit 10 MASK (1: the slot does not
 *    interrupt; set at reset).
 *  - STATUS bit 0 a rising edge, bit 1 a falling edge was seen (recorded
 *    whether masked or not); writing 1 clears.
 *  Interrupts: HP slot n raises interrupt 52 + n; the ULP slots share 18.
 *
 * ULP pads (ULP_PAD_CONFIG): ULP_PAD_REN_REG bit n receive enable of ULP pin
 * n; ULP_PAD_CONFIG_REG holds three 8-bit groups laid out as an HP pad
 * register: bits 0..7 pins 0..3, bits 8..15 pins 4..7, bits 16..23 pins 8 up.
 * A group has no REN bit (bit 4): the receive enables are ULP_PAD_REN_REG's.
 *
 * UULP pins (UULP_GPIO):
 *  - PIN_CONFIG[n] bits 0..2 MODE, bit 3 OUTPUT_ENABLE, bit 4 OUT_VALUE,
 *    bit 5 INPUT_BUFFER_ENABLE (without it the pin reads 0). UULP pads have
 *    no pull resistors.
 *  - GPIO_STATUS bit n: the level of pin n (read-only).
 *  - WAKE_INT_ENABLE bit n: rising edges of pin n; bit 8 + n: falling edges.
 *  - WAKE_INT_MASK bit n + 1 masks pin n (set at reset).
 *  - WAKE_INT_STATUS bit n + 1: pin n saw an enabled edge; writing 1 clears.
 *    Bit 0 is the wake-up timer's, which the simulated chip does not have.
 *  The pins share interrupt 21. */
#pragma once

#include <stdint.h>

#include "chip/reg.h"

#define CHIP_HP_PINS 96
#define CHIP_ULP_PINS 16
#define CHIP_UULP_PINS 4
#define CHIP_GPIO_SLOTS 8
/* HP pin 64 + n is ULP pin n seen from the SoC. */
#define CHIP_HP_PIN_OF_ULP_BASE 64

/* ---- HP pads ---- */
typedef struct {
  ChipReg32 PAD_CONFIG_REG[CHIP_HP_PINS]; /* 0x000 */
  ChipReg32 PAD_SEL_REG1;                 /* 0x180 */
  ChipReg32 PAD_SEL_REG2;                 /* 0x184 */
} PAD_CONFIG_Type;
static_assert(sizeof(PAD_CONFIG_Type) == 0x188, "PAD_CONFIG layout");

#define PADCONFIG_E1_E2_SHIFT 0
#define PADCONFIG_E1_E2 (3u << PADCONFIG_E1_E2_SHIFT)
#define PADCONFIG_SR (1u << 3)
#define PADCONFIG_REN (1u << 4)
#define PADCONFIG_P1_P2_SHIFT 6
#define PADCONFIG_P1_P2 (3u << PADCONFIG_P1_P2_SHIFT)
#define PADCONFIG_PULL_NONE 0u
#define PADCONFIG_PULL_UP 1u
#define PADCONFIG_PULL_DOWN 2u

/* ---- GPIO controllers ---- */
typedef struct {
  ChipReg32 CONFIG;    /* 0x0 */
  ChipReg32 OUT_VALUE; /* 0x4 */
  ChipReg32 IN_LEVEL;  /* 0x8 read-only */
  ChipReg32 reserved;  /* 0xC */
} EGPIO_PIN_Type;
static_assert(sizeof(EGPIO_PIN_Type) == 0x10, "EGPIO pin layout");

typedef struct {
  ChipReg32 CTRL;   /* 0x0 */
  ChipReg32 STATUS; /* 0x4 */
} EGPIO_INTR_Type;
static_assert(sizeof(EGPIO_INTR_Type) == 0x8, "EGPIO slot layout");

typedef struct {
  EGPIO_PIN_Type PIN[CHIP_HP_PINS];       /* 0x000 */
  EGPIO_INTR_Type INTR[CHIP_GPIO_SLOTS];  /* 0x600 */
} EGPIO_Type;
static_assert(sizeof(EGPIO_Type) == 0x640, "EGPIO layout");

typedef struct {
  EGPIO_PIN_Type PIN[CHIP_ULP_PINS];      /* 0x000 */
  EGPIO_INTR_Type INTR[CHIP_GPIO_SLOTS];  /* 0x100 */
} ULP_EGPIO_Type;
static_assert(sizeof(ULP_EGPIO_Type) == 0x140, "ULP_EGPIO layout");

#define EGPIO_CONFIG_MODE_SHIFT 0
#define EGPIO_CONFIG_MODE (0xFu << EGPIO_CONFIG_MODE_SHIFT)
#define EGPIO_CONFIG_OUTPUT_ENABLE (1u << 4)
#define EGPIO_CONFIG_SOC_MODE_SHIFT 8
#define EGPIO_CONFIG_SOC_MODE (0xFu << EGPIO_CONFIG_SOC_MODE_SHIFT)
#define EGPIO_OUT_VALUE (1u << 0)
#define EGPIO_IN_LEVEL (1u << 0)
/* The ULP function that routes a ULP pin to the SoC's peripherals. */
#define EGPIO_ULP_MODE_SOC_PERIPHERAL 6u

#define EGPIO_INTR_PIN_SHIFT 0
#define EGPIO_INTR_PIN (0xFu << EGPIO_INTR_PIN_SHIFT)
#define EGPIO_INTR_PORT_SHIFT 4
#define EGPIO_INTR_PORT (0xFu << EGPIO_INTR_PORT_SHIFT)
#define EGPIO_INTR_RISE_ENABLE (1u << 8)
#define EGPIO_INTR_FALL_ENABLE (1u << 9)
#define EGPIO_INTR_MASK (1u << 10)
#define EGPIO_INTR_STATUS_RISE (1u << 0)
#define EGPIO_INTR_STATUS_FALL (1u << 1)
#define EGPIO_INTR_STATUS_ALL (EGPIO_INTR_STATUS_RISE | EGPIO_INTR_STATUS_FALL)

/* ---- ULP pads ---- */
typedef struct {
  ChipReg32 ULP_PAD_CONFIG_REG; /* 0x0 */
  ChipReg32 ULP_PAD_REN_REG;    /* 0x4 */
} ULP_PAD_CONFIG_Type;
static_assert(sizeof(ULP_PAD_CONFIG_Type) == 0x8, "ULP_PAD_CONFIG layout");

/* Shift of ULP pin `pin`'s pad group in ULP_PAD_CONFIG_REG. */
static inline uint32_t ulp_pad_group_shift(uint32_t pin) { return pin < 4u ? 0u : pin < 8u ? 8u : 16u; }

/* ---- UULP pins ---- */
typedef struct {
  ChipReg32 PIN_CONFIG[CHIP_UULP_PINS]; /* 0x00 */
  ChipReg32 GPIO_STATUS;                /* 0x10 read-only */
  ChipReg32 WAKE_INT_ENABLE;            /* 0x14 */
  ChipReg32 WAKE_INT_MASK;              /* 0x18 */
  ChipReg32 WAKE_INT_STATUS;            /* 0x1C */
} UULP_GPIO_Type;
static_assert(sizeof(UULP_GPIO_Type) == 0x20, "UULP_GPIO layout");

#define UULP_CONFIG_MODE_SHIFT 0
#define UULP_CONFIG_MODE (7u << UULP_CONFIG_MODE_SHIFT)
#define UULP_CONFIG_OUTPUT_ENABLE (1u << 3)
#define UULP_CONFIG_OUT_VALUE (1u << 4)
#define UULP_CONFIG_INPUT_BUFFER_ENABLE (1u << 5)
#define UULP_WAKE_RISE(pin) (1u << (pin))
#define UULP_WAKE_FALL(pin) (1u << (8u + (pin)))
#define UULP_WAKE_PIN(pin) (1u << ((pin) + 1u))

#if !defined(VUMO_CHIP_TARGET)
extern PAD_CONFIG_Type chip_sim_pad_config;
extern EGPIO_Type chip_sim_egpio;
extern ULP_PAD_CONFIG_Type chip_sim_ulp_pad_config;
extern ULP_EGPIO_Type chip_sim_ulp_egpio;
extern UULP_GPIO_Type chip_sim_uulp_gpio;
#endif
#define PAD_CONFIG CHIP_BLOCK(PAD_CONFIG_Type, 0x46004000u, chip_sim_pad_config)
#define EGPIO CHIP_BLOCK(EGPIO_Type, 0x46130000u, chip_sim_egpio)
#define ULP_PAD_CONFIG CHIP_BLOCK(ULP_PAD_CONFIG_Type, 0x2404A000u, chip_sim_ulp_pad_config)
#define ULP_EGPIO CHIP_BLOCK(ULP_EGPIO_Type, 0x2404C000u, chip_sim_ulp_egpio)
#define UULP_GPIO CHIP_BLOCK(UULP_GPIO_Type, 0x24048C00u, chip_sim_uulp_gpio)
