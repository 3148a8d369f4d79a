/*
 * Drives µDMA controller 0 with one basic transfer per channel. quor_hal_dma_init_early must run
 * first: it enables the controller's bus clock, zeroes the control table, points the controller at
 * it and installs the three interrupt handlers. quor_hal_dma_set_callback stores a callback and
 * context in quor_hal_dma_channel, which udma0_irq reads when a channel is done.
 * quor_hal_dma_init_channel writes the channel's primary descriptor in udma_control_table and
 * enables the channel. Setting the callback before starting a transfer makes sure its completion
 * is reported.
 */
#include "quor_hal/dma.h"

#include <string.h>

#include "FreeRTOS.h"
#include "chip/core.h"
#include "chip/udma.h"
#include "quor/core/check.h"
#include "quor_hal/bus.h"

namespace {

constexpr uint32_t kUdma0Priority = 10;
constexpr uint32_t kMaxItems = 1024;  // one basic cycle

struct QuorHalDmaChannelState {
  QuorHalDmaCallback callback;
  void* context;
};

QuorHalDmaChannelState quor_hal_dma_channel[QuorHalDmaChannelMax];

// The controller's channel control table: primary descriptors, then the
// alternate ones. The controller requires it aligned to its size.
alignas(1024) UdmaDescriptor udma_control_table[2 * UDMA_CHANNELS];
static_assert(sizeof(udma_control_table) == 1024, "the control table is 1024 bytes");

// The descriptor holds the address of the last item, not the first: with start 0x1000, count 4 and
// 32-bit width (2) the end is 0x1000 + (3 << 2) = 0x100C. With no increment the address stays
// fixed, so the end is the start.
uint32_t end_pointer(uint32_t start, uint32_t count, QuorHalDmaDataWidth width, QuorHalDmaAddressIncrement increment) {
  if (increment == QuorHalDmaAddressIncrementNone) return start;
  return start + ((count - 1) << width);
}

void udma0_irq() {
  // The status is read once per interrupt; each channel whose bit is set has its callback run in
  // interrupt context, then that bit alone is written to the status register.
  uint32_t done = UDMA0->UDMA_DONE_STATUS_REG;
  for (uint32_t ch = 0; ch < QuorHalDmaChannelMax; ch++) {
    uint32_t bit = 1u << ch;
    if (!(done & bit)) continue;
    const QuorHalDmaChannelState& state = quor_hal_dma_channel[ch];
    if (state.callback) state.callback(state.context);
    UDMA0->UDMA_DONE_STATUS_REG = bit;
  }
}

// Nothing here uses the second µDMA controller or the general-purpose DMA:
// their interrupts mean something is badly wrong.
void udma1_irq() { quor_crash("UDMA1 interrupt"); }
void gpdma_irq() { quor_crash("GPDMA interrupt"); }

}  // namespace

void quor_hal_dma_init_early() {
  quor_hal_bus_enable(QuorHalBusUDMA_HCLK);
  memset(udma_control_table, 0, sizeof udma_control_table);
  UDMA0->CTRL_BASE_PTR = chip_bus_address(udma_control_table);
  UDMA0->UDMA_CONFIG_CTRL_REG = 1;
  UDMA0->DMA_CFG = UDMA_CFG_ENABLE;
  chip_set_irq_handler(ChipIrqUdma0, udma0_irq);
  chip_set_irq_handler(ChipIrqUdma1, udma1_irq);
  chip_set_irq_handler(ChipIrqGpdma, gpdma_irq);
  chip_nvic_set_priority(ChipIrqUdma0, kUdma0Priority);
  chip_nvic_enable(ChipIrqUdma0);
}

void quor_hal_dma_set_callback(QuorHalDmaChannel channel, QuorHalDmaCallback callback, void* context) {
  quor_check(channel < QuorHalDmaChannelMax);
  taskENTER_CRITICAL();
  quor_hal_dma_channel[channel] = {callback, context};
  taskEXIT_CRITICAL();
}

void quor_hal_dma_init_channel(QuorHalDmaChannel channel, const QuorHalDmaTransfer* transfer) {
  quor_check(channel < QuorHalDmaChannelMax);
  quor_check(transfer != nullptr);
  quor_check(transfer->count >= 1 && transfer->count <= kMaxItems);
  uint32_t bit = 1u << channel;
  taskENTER_CRITICAL();
  // The channel is disabled and set to its primary descriptor before the descriptor is rewritten,
  // all inside a critical section so no other task changes these shared registers meanwhile.
  UDMA0->CHNL_ENABLE_CLR = bit;
  UDMA0->CHNL_PRI_ALT_CLR = bit;
  UDMA0->UDMA_SKIP_DESC_FETCH_REG |= bit;
  UdmaDescriptor& d = udma_control_table[channel];
  // The item count goes in as count - 1: 1024 items become 1023, 1 item becomes 0.
  d.control = (uint32_t{transfer->type} << UDMA_CTRL_CYCLE_SHIFT) |
              ((transfer->count - 1) << UDMA_CTRL_N_MINUS_1_SHIFT) |
              (uint32_t{transfer->src_width} << UDMA_CTRL_SRC_SIZE_SHIFT) |
              (uint32_t{transfer->src_increment} << UDMA_CTRL_SRC_INC_SHIFT) |
              (uint32_t{transfer->dst_width} << UDMA_CTRL_DST_SIZE_SHIFT) |
              (uint32_t{transfer->dst_increment} << UDMA_CTRL_DST_INC_SHIFT);
  d.src_end = end_pointer(transfer->src_address, transfer->count, transfer->src_width, transfer->src_increment);
  d.dst_end = end_pointer(transfer->dst_address, transfer->count, transfer->dst_width, transfer->dst_increment);
  UDMA0->UDMA_INTR_MASK_REG |= bit;
  UDMA0->CHNL_ENABLE_SET = bit;
  UDMA0->CHNL_REQ_MASK_CLR = bit;
  taskEXIT_CRITICAL();
}

const UdmaDescriptor* quor_hal_dma_descriptor(QuorHalDmaChannel channel) {
  quor_check(channel < QuorHalDmaChannelMax);
  return &udma_control_table[channel];
}
