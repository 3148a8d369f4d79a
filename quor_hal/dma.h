// The µDMA controller 0 as the drivers use it: one basic transfer per
// channel at a time, a completion callback per channel from the DMA
// interrupt (33).
#pragma once

#include <stdint.h>

typedef uint8_t QuorHalDmaChannel;
enum : QuorHalDmaChannel {
  QuorHalDmaChannelSrcUsart0 = 24,
  QuorHalDmaChannelDstUsart0 = 25,
  QuorHalDmaChannelSrcUart1 = 26,
  QuorHalDmaChannelDstUart1 = 27,
  QuorHalDmaChannelMax = 32,
};

enum QuorHalDmaTransferType : uint8_t {
  QuorHalDmaTransferTypeStop = 0,
  QuorHalDmaTransferTypeSimple = 1,
  QuorHalDmaTransferTypeAuto = 2,
  QuorHalDmaTransferTypePingPong = 3,
  QuorHalDmaTransferTypeMemScatterGather = 4,
  QuorHalDmaTransferTypeMemAltScatterGather = 5,
  QuorHalDmaTransferTypePeriScatterGather = 6,
};

enum QuorHalDmaDataWidth : uint8_t {
  QuorHalDmaDataWidth8bit = 0,
  QuorHalDmaDataWidth16bit = 1,
  QuorHalDmaDataWidth32bit = 2,
};

enum QuorHalDmaAddressIncrement : uint8_t {
  QuorHalDmaAddressIncrement8bit = 0,
  QuorHalDmaAddressIncrement16bit = 1,
  QuorHalDmaAddressIncrement32bit = 2,
  QuorHalDmaAddressIncrementNone = 3,
};

struct QuorHalDmaTransfer {
  uint32_t src_address;  // bus addresses (chip_bus_address)
  uint32_t dst_address;
  uint32_t count;  // items, 1..1024
  QuorHalDmaTransferType type;
  QuorHalDmaDataWidth src_width;
  QuorHalDmaDataWidth dst_width;
  QuorHalDmaAddressIncrement src_increment;
  QuorHalDmaAddressIncrement dst_increment;
};

typedef void (*QuorHalDmaCallback)(void* context);

void quor_hal_dma_init_early();
void quor_hal_dma_set_callback(QuorHalDmaChannel channel, QuorHalDmaCallback callback, void* context);
// Programs and starts one transfer on `channel`; returns at once.
void quor_hal_dma_init_channel(QuorHalDmaChannel channel, const QuorHalDmaTransfer* transfer);

// The channel's primary descriptor in the control table (for diagnostics).
struct UdmaDescriptor;
const UdmaDescriptor* quor_hal_dma_descriptor(QuorHalDmaChannel channel);
