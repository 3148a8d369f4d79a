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

// A channel that moves single bytes between one peripheral register and
// plain memory, one byte per request of the peripheral: the memory side's
// next byte and how many bytes are left before the channel completes.
struct DmaByteStream {
  uint8_t* memory;
  uint32_t left;
};
// Whether `channel` is such a stream now, with `register_bus_address` (the
// peripheral's data register) on its other side: enabled, its requests
// served, byte items, the register fixed and the memory side counting up
// one byte an item. A peripheral may then move bytes of the stream itself,
// later than they happened (see dma_stream_moved); any other transfer goes
// request by request.
bool dma_byte_stream(uint32_t channel, uint32_t register_bus_address, DmaByteStream* stream);
// The peripheral has moved `count` bytes of the stream (fewer than left):
// the descriptor counts them as that many requests would have. The channel
// never completes here; its last byte goes by an ordinary request.
void dma_stream_moved(uint32_t channel, uint32_t count);

// The controller's registers back to power-on (between runs in one process).
void reset_udma();

}  // namespace chip_sim
