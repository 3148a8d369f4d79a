// How a peripheral model and the µDMA model meet: a peripheral holds a DMA
// request line per channel (a UART's receive channel requests while its
// receive FIFO holds data, its transmit channel while the transmit FIFO has
// room) and tells the DMA model whenever that line may have changed; the
// DMA model moves items over the bus while the request stays up and the
// channel is enabled.
#pragma once

#include <cstdint>

namespace chip_sim {

class DmaPeripheral {
 public:
  virtual ~DmaPeripheral() = default;
  // Whether the request line of `channel` is up now.
  virtual bool dma_request(uint32_t channel) const = 0;
};

// The peripheral wired to a µDMA channel's request line (null: none).
void dma_connect(uint32_t channel, DmaPeripheral* peripheral);
// The peripheral's request line on `channel` may have risen.
void dma_request_changed(uint32_t channel);

// The controller's registers back to power-on (between runs in one process).
void reset_udma();

}  // namespace chip_sim
