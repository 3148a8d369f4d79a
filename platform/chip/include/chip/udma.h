/* The µDMA controller 0 of the application core: 32 channels, a channel
 * control table in RAM (a primary descriptor per channel, 16 bytes each,
 * then the alternate ones), per-channel enable, request mask, primary or
 * alternate selection, descriptor-fetch skip and done status.
 *
 * Encodings ours to choose: the registers from DMA_STATUS to ERR_CLR keep
 * the usual µDMA layout and access (DMA_CFG, CHNL_SW_REQUEST and the _CLR
 * registers write-only; DMA_STATUS, ALT_CTRL_BASE_PTR and WAITONREQ_STATUS
 * read-only; CTRL_BASE_PTR aligned to the table's 1024 bytes); UDMA_SKIP_DESC_FETCH_REG (a bit per channel: use
 * the descriptor as last written instead of fetching it again),
 * UDMA_DONE_STATUS_REG (a bit per channel, set when its transfer ends,
 * cleared by writing 1), UDMA_CONFIG_CTRL_REG (bit 0: single requests
 * only) and UDMA_INTR_MASK_REG (a bit per channel: its completion raises
 * the controller's interrupt) follow. */
#pragma once

#include <stdint.h>

#include "chip/reg.h"

typedef struct {
  ChipReg32 DMA_STATUS;          /* 0x000 */
  ChipReg32 DMA_CFG;             /* 0x004 bit 0: controller enabled */
  ChipReg32 CTRL_BASE_PTR;       /* 0x008 bus address of the control table */
  ChipReg32 ALT_CTRL_BASE_PTR;   /* 0x00C */
  ChipReg32 WAITONREQ_STATUS;    /* 0x010 */
  ChipReg32 CHNL_SW_REQUEST;     /* 0x014 */
  ChipReg32 CHNL_USEBURST_SET;   /* 0x018 */
  ChipReg32 CHNL_USEBURST_CLR;   /* 0x01C */
  ChipReg32 CHNL_REQ_MASK_SET;   /* 0x020 a channel's peripheral requests ignored */
  ChipReg32 CHNL_REQ_MASK_CLR;   /* 0x024 a channel's peripheral requests served */
  ChipReg32 CHNL_ENABLE_SET;     /* 0x028 */
  ChipReg32 CHNL_ENABLE_CLR;     /* 0x02C */
  ChipReg32 CHNL_PRI_ALT_SET;    /* 0x030 */
  ChipReg32 CHNL_PRI_ALT_CLR;    /* 0x034 */
  ChipReg32 CHNL_PRIORITY_SET;   /* 0x038 */
  ChipReg32 CHNL_PRIORITY_CLR;   /* 0x03C */
  ChipReg32 reserved0[3];
  ChipReg32 ERR_CLR;             /* 0x04C */
  ChipReg32 UDMA_SKIP_DESC_FETCH_REG; /* 0x050 */
  ChipReg32 UDMA_DONE_STATUS_REG;     /* 0x054 */
  ChipReg32 UDMA_CONFIG_CTRL_REG;     /* 0x058 */
  ChipReg32 UDMA_INTR_MASK_REG;       /* 0x05C */
} UDMA_Type;
static_assert(sizeof(UDMA_Type) == 0x60, "UDMA layout");

#define UDMA_CFG_ENABLE (1u << 0)
#define UDMA_CHANNELS 32u

/* One descriptor of the channel control table. */
typedef struct UdmaDescriptor {
  uint32_t src_end; /* address of the last source item */
  uint32_t dst_end; /* address of the last destination item */
  uint32_t control;
  uint32_t unused;
} UdmaDescriptor;
static_assert(sizeof(UdmaDescriptor) == 16, "a descriptor is 16 bytes");

/* The control word. */
#define UDMA_CTRL_CYCLE_SHIFT 0   /* 3 bits: 0 stop, 1 basic, 2 auto, 3 ping-pong, 4..7 scatter-gather */
#define UDMA_CTRL_CYCLE_MASK 0x7u
#define UDMA_CTRL_N_MINUS_1_SHIFT 4 /* 10 bits: items - 1 */
#define UDMA_CTRL_N_MINUS_1_MASK 0x3FFu
#define UDMA_CTRL_R_POWER_SHIFT 14 /* 4 bits: arbitrate every 2^R items */
#define UDMA_CTRL_SRC_SIZE_SHIFT 24 /* 2 bits: 0 byte, 1 half-word, 2 word */
#define UDMA_CTRL_SRC_INC_SHIFT 26  /* 2 bits: 0 byte, 1 half-word, 2 word, 3 none */
#define UDMA_CTRL_DST_SIZE_SHIFT 28
#define UDMA_CTRL_DST_INC_SHIFT 30
#define UDMA_INC_NONE 3u

#if !defined(VUMO_CHIP_TARGET)
extern UDMA_Type chip_sim_udma0;
#endif
#define UDMA0 CHIP_BLOCK(UDMA_Type, 0x44030000u, chip_sim_udma0)
