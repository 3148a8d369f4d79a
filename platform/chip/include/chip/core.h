/* The processor core's own blocks: interrupt controller (NVIC), system
 * control (SCB: system handler priorities, fault enables and fault status),
 * the OS tick timer (SysTick), the trace block's cycle counter (DWT) and the
 * debug block (CoreDebug). Layouts and bit positions are the ARMv7-M ones.
 * The simulated core has no vector table relocation (VTOR; handlers are
 * installed with chip_set_irq_handler), no sleep modes (SCR), no pending of
 * system exceptions through ICSR, no debugger (DHCSR, DCRSR, DCRDR, DFSR),
 * nothing in AFSR, and 128 interrupt lines: setting bits there is a guest
 * error. */
#pragma once

#include <stdint.h>

#include "chip/irq.h"
#include "chip/reg.h"

typedef struct {
  ChipReg32 ISER[8]; /* 0x000 set-enable */
  ChipReg32 reserved0[24];
  ChipReg32 ICER[8]; /* 0x080 clear-enable */
  ChipReg32 reserved1[24];
  ChipReg32 ISPR[8]; /* 0x100 set-pending */
  ChipReg32 reserved2[24];
  ChipReg32 ICPR[8]; /* 0x180 clear-pending */
  ChipReg32 reserved3[24];
  ChipReg32 IABR[8]; /* 0x200 active */
  ChipReg32 reserved4[56];
  ChipReg32 IPR[32]; /* 0x300 priorities, one byte per interrupt, four per word */
} NVIC_Type;
static_assert(sizeof(NVIC_Type) == 0x380, "NVIC layout");

typedef struct {
  ChipReg32 CPUID; /* 0x00 */
  ChipReg32 ICSR;  /* 0x04 */
  ChipReg32 VTOR;  /* 0x08 */
  ChipReg32 AIRCR; /* 0x0C application interrupt and reset control */
  ChipReg32 SCR;   /* 0x10 */
  ChipReg32 CCR;   /* 0x14 configuration and control */
  ChipReg32 SHPR[3]; /* 0x18 priorities of exceptions 4..15, one byte each */
  ChipReg32 SHCSR; /* 0x24 system handler control and state */
  ChipReg32 CFSR;  /* 0x28 configurable fault status (MMFSR, BFSR, UFSR) */
  ChipReg32 HFSR;  /* 0x2C */
  ChipReg32 DFSR;  /* 0x30 */
  ChipReg32 MMFAR; /* 0x34 memory-management fault address */
  ChipReg32 BFAR;  /* 0x38 bus fault address */
  ChipReg32 AFSR;  /* 0x3C */
} SCB_Type;
static_assert(sizeof(SCB_Type) == 0x40, "SCB layout");

#define SCB_AIRCR_VECTKEY (0x05FAu << 16)
#define SCB_AIRCR_SYSRESETREQ (1u << 2)
#define SCB_CCR_DIV_0_TRP (1u << 4)
#define SCB_SHCSR_MEMFAULTENA (1u << 16)
#define SCB_SHCSR_BUSFAULTENA (1u << 17)
#define SCB_SHCSR_USGFAULTENA (1u << 18)
/* CFSR: memory-management fault status (bits 0..7) */
#define SCB_CFSR_IACCVIOL (1u << 0)
#define SCB_CFSR_DACCVIOL (1u << 1)
#define SCB_CFSR_MUNSTKERR (1u << 3)
#define SCB_CFSR_MSTKERR (1u << 4)
#define SCB_CFSR_MLSPERR (1u << 5)
#define SCB_CFSR_MMARVALID (1u << 7)
/* bus fault status (bits 8..15) */
#define SCB_CFSR_IBUSERR (1u << 8)
#define SCB_CFSR_PRECISERR (1u << 9)
#define SCB_CFSR_IMPRECISERR (1u << 10)
#define SCB_CFSR_UNSTKERR (1u << 11)
#define SCB_CFSR_STKERR (1u << 12)
#define SCB_CFSR_LSPERR (1u << 13)
#define SCB_CFSR_BFARVALID (1u << 15)
/* usage fault status (bits 16..31) */
#define SCB_CFSR_UNDEFINSTR (1u << 16)
#define SCB_CFSR_INVSTATE (1u << 17)
#define SCB_CFSR_INVPC (1u << 18)
#define SCB_CFSR_NOCP (1u << 19)
#define SCB_CFSR_UNALIGNED (1u << 24)
#define SCB_CFSR_DIVBYZERO (1u << 25)

typedef struct {
  ChipReg32 CTRL;  /* bit 0 enable, bit 1 interrupt, bit 2 core clock, bit 16 count flag */
  ChipReg32 LOAD;  /* reload value, 24 bits */
  ChipReg32 VAL;   /* current value; any write clears it */
  ChipReg32 CALIB;
} SysTick_Type;
static_assert(sizeof(SysTick_Type) == 0x10, "SysTick layout");
#define SysTick_CTRL_ENABLE (1u << 0)
#define SysTick_CTRL_TICKINT (1u << 1)
#define SysTick_CTRL_CLKSOURCE (1u << 2)
#define SysTick_CTRL_COUNTFLAG (1u << 16)

typedef struct {
  ChipReg32 CTRL;   /* bit 0 CYCCNTENA */
  ChipReg32 CYCCNT; /* the cycle counter */
} DWT_Type;
#define DWT_CTRL_CYCCNTENA (1u << 0)

typedef struct {
  ChipReg32 DHCSR; /* bit 0: a debugger is attached */
  ChipReg32 DCRSR;
  ChipReg32 DCRDR;
  ChipReg32 DEMCR; /* bit 24 TRCENA: the trace blocks (DWT) are on */
} CoreDebug_Type;
#define CoreDebug_DEMCR_TRCENA (1u << 24)

#if !defined(VUMO_CHIP_TARGET)
extern NVIC_Type chip_sim_nvic;
extern SCB_Type chip_sim_scb;
extern SysTick_Type chip_sim_systick;
extern DWT_Type chip_sim_dwt;
extern CoreDebug_Type chip_sim_core_debug;
#endif
#define NVIC CHIP_BLOCK(NVIC_Type, 0xE000E100u, chip_sim_nvic)
#define SCB CHIP_BLOCK(SCB_Type, 0xE000ED00u, chip_sim_scb)
#define SysTick CHIP_BLOCK(SysTick_Type, 0xE000E010u, chip_sim_systick)
#define DWT CHIP_BLOCK(DWT_Type, 0xE0001000u, chip_sim_dwt)
#define CoreDebug CHIP_BLOCK(CoreDebug_Type, 0xE000EDF0u, chip_sim_core_debug)

/* The core implements 6 priority bits, kept in the top of each byte. */
#define CHIP_NVIC_PRIORITY_BITS 6

/* A handler in the vector table, which lives in RAM (VTOR points at it). */
typedef void (*ChipHandler)(void);
void chip_set_irq_handler(uint32_t irq, ChipHandler handler);
void chip_set_exception_handler(uint32_t exception_number, ChipHandler handler);

static inline void chip_nvic_enable(uint32_t irq) { NVIC->ISER[irq >> 5] = 1u << (irq & 31u); }
static inline void chip_nvic_disable(uint32_t irq) { NVIC->ICER[irq >> 5] = 1u << (irq & 31u); }
static inline int chip_nvic_is_enabled(uint32_t irq) { return (NVIC->ISER[irq >> 5] >> (irq & 31u)) & 1u; }
static inline void chip_nvic_set_pending(uint32_t irq) { NVIC->ISPR[irq >> 5] = 1u << (irq & 31u); }
static inline void chip_nvic_clear_pending(uint32_t irq) { NVIC->ICPR[irq >> 5] = 1u << (irq & 31u); }
static inline int chip_nvic_is_pending(uint32_t irq) { return (NVIC->ISPR[irq >> 5] >> (irq & 31u)) & 1u; }
/* `priority` is the hardware priority number 0..63; smaller preempts. */
static inline void chip_nvic_set_priority(uint32_t irq, uint32_t priority) {
  uint32_t shift = 8u * (irq & 3u);
  uint32_t byte = (priority << (8 - CHIP_NVIC_PRIORITY_BITS)) & 0xFFu;
  NVIC->IPR[irq >> 2] = (NVIC->IPR[irq >> 2] & ~(0xFFu << shift)) | (byte << shift);
}
static inline uint32_t chip_nvic_get_priority(uint32_t irq) {
  return ((NVIC->IPR[irq >> 2] >> (8u * (irq & 3u))) & 0xFFu) >> (8 - CHIP_NVIC_PRIORITY_BITS);
}
/* Priority of system exception 4..15 (MemManage .. SysTick). */
static inline void chip_scb_set_priority(uint32_t exception_number, uint32_t priority) {
  uint32_t index = exception_number - 4u;
  uint32_t shift = 8u * (index & 3u);
  uint32_t byte = (priority << (8 - CHIP_NVIC_PRIORITY_BITS)) & 0xFFu;
  SCB->SHPR[index >> 2] = (SCB->SHPR[index >> 2] & ~(0xFFu << shift)) | (byte << shift);
}
static inline uint32_t chip_scb_get_priority(uint32_t exception_number) {
  uint32_t index = exception_number - 4u;
  return ((SCB->SHPR[index >> 2] >> (8u * (index & 3u))) & 0xFFu) >> (8 - CHIP_NVIC_PRIORITY_BITS);
}
