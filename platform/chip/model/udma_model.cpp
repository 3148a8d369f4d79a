// The µDMA controller 0: basic transfers driven by the descriptors the
// firmware writes into its control table in RAM. Items move over the same
// bus models the core uses (a UART's THR or RBR, or plain memory) while the
// peripheral's request line is up; the controller works beside the core
// and costs it no cycles. When a channel's last item has moved, the
// descriptor reads "stop", the channel turns off, its done bit rises and,
// if unmasked, the controller's interrupt is raised.
#include <cstddef>
#include <cstring>

#include "chip/irq.h"
#include "chip/udma.h"
#include "FreeRTOS.h"
#include "model/bus.h"
#include "model/dma_link.h"
#include "model/register_map.h"
#include "rtos_port.h"

// The register block the firmware sees as µDMA controller 0. udma() attaches it, by address and
// size, to the UdmaModel below, so that register accesses reach that model's read and write.
UDMA_Type chip_sim_udma0;

namespace chip_sim {
namespace {

// The usual µDMA access rules: the _CLR registers and the software request
// are write-only, the status registers read-only; the control table is
// aligned to its 1024 bytes (32 channels, primary and alternate).
RegisterMap build_udma_registers() {
  // Every bit of the word, one per channel, is given as the mask for the per-channel registers.
  constexpr uint32_t kChannelBits = 0xFFFFFFFFu;
  RegisterMap map(sizeof(UDMA_Type));
  map.add(offsetof(UDMA_Type, DMA_STATUS), "DMA_STATUS", Access::ReadOnly)
      .add(offsetof(UDMA_Type, DMA_CFG), "DMA_CFG", Access::WriteOnly, UDMA_CFG_ENABLE)
      .add(offsetof(UDMA_Type, CTRL_BASE_PTR), "CTRL_BASE_PTR", Access::ReadWrite, ~(2 * UDMA_CHANNELS * 16u - 1))
      .add(offsetof(UDMA_Type, ALT_CTRL_BASE_PTR), "ALT_CTRL_BASE_PTR", Access::ReadOnly)
      .add(offsetof(UDMA_Type, WAITONREQ_STATUS), "WAITONREQ_STATUS", Access::ReadOnly)
      .add(offsetof(UDMA_Type, CHNL_SW_REQUEST), "CHNL_SW_REQUEST", Access::WriteOnly, kChannelBits)
      .add(offsetof(UDMA_Type, CHNL_USEBURST_SET), "CHNL_USEBURST_SET", Access::ReadWrite, kChannelBits)
      .add(offsetof(UDMA_Type, CHNL_USEBURST_CLR), "CHNL_USEBURST_CLR", Access::WriteOnly, kChannelBits)
      .add(offsetof(UDMA_Type, CHNL_REQ_MASK_SET), "CHNL_REQ_MASK_SET", Access::ReadWrite, kChannelBits)
      .add(offsetof(UDMA_Type, CHNL_REQ_MASK_CLR), "CHNL_REQ_MASK_CLR", Access::WriteOnly, kChannelBits)
      .add(offsetof(UDMA_Type, CHNL_ENABLE_SET), "CHNL_ENABLE_SET", Access::ReadWrite, kChannelBits)
      .add(offsetof(UDMA_Type, CHNL_ENABLE_CLR), "CHNL_ENABLE_CLR", Access::WriteOnly, kChannelBits)
      .add(offsetof(UDMA_Type, CHNL_PRI_ALT_SET), "CHNL_PRI_ALT_SET", Access::ReadWrite, kChannelBits)
      .add(offsetof(UDMA_Type, CHNL_PRI_ALT_CLR), "CHNL_PRI_ALT_CLR", Access::WriteOnly, kChannelBits)
      .add(offsetof(UDMA_Type, CHNL_PRIORITY_SET), "CHNL_PRIORITY_SET", Access::ReadWrite, kChannelBits)
      .add(offsetof(UDMA_Type, CHNL_PRIORITY_CLR), "CHNL_PRIORITY_CLR", Access::WriteOnly, kChannelBits)
      .reserve(offsetof(UDMA_Type, reserved0), sizeof(UDMA_Type::reserved0))
      .add(offsetof(UDMA_Type, ERR_CLR), "ERR_CLR", Access::ReadWrite, 1u)
      .add(offsetof(UDMA_Type, UDMA_SKIP_DESC_FETCH_REG), "UDMA_SKIP_DESC_FETCH_REG", Access::ReadWrite, kChannelBits)
      .add(offsetof(UDMA_Type, UDMA_DONE_STATUS_REG), "UDMA_DONE_STATUS_REG", Access::ReadWrite, kChannelBits)
      .add(offsetof(UDMA_Type, UDMA_CONFIG_CTRL_REG), "UDMA_CONFIG_CTRL_REG", Access::ReadWrite, 1u)
      .add(offsetof(UDMA_Type, UDMA_INTR_MASK_REG), "UDMA_INTR_MASK_REG", Access::ReadWrite, kChannelBits);
  return map;
}

// Each set/clear register pair keeps its state only in the _SET latch: _CLR writes clear bits
// there and _CLR reads mirror it. Writes that could let a channel move call run() at once. run()
// moves items until the request drops or the descriptor reads stop. byte_stream and stream_moved
// let a peripheral's model move a run of bytes itself and then account for them in the descriptor.
class UdmaModel : public MappedModel {
 public:
  UdmaModel() : MappedModel("UDMA0", build_udma_registers()) {}

  // The _CLR registers have no state of their own. Reading one returns its _SET partner's latch.
  // The software request register always reads 0.
  uint32_t read(uint32_t offset) override {
    switch (offset) {
      case offsetof(UDMA_Type, CHNL_ENABLE_CLR): return latch(offsetof(UDMA_Type, CHNL_ENABLE_SET));
      case offsetof(UDMA_Type, CHNL_REQ_MASK_CLR): return latch(offsetof(UDMA_Type, CHNL_REQ_MASK_SET));
      case offsetof(UDMA_Type, CHNL_PRI_ALT_CLR): return latch(offsetof(UDMA_Type, CHNL_PRI_ALT_SET));
      case offsetof(UDMA_Type, CHNL_USEBURST_CLR): return latch(offsetof(UDMA_Type, CHNL_USEBURST_SET));
      case offsetof(UDMA_Type, CHNL_PRIORITY_CLR): return latch(offsetof(UDMA_Type, CHNL_PRIORITY_SET));
      case offsetof(UDMA_Type, CHNL_SW_REQUEST): return 0;
      default: return Model::read(offset);
    }
  }

  // Enabling a channel, unmasking its request and writing DMA_CFG each try the affected channels
  // straight away, because a peripheral's request may already be up. A software request runs its
  // channels even without a request line. Clearing a channel or masking its request only changes
  // the latch.
  void write(uint32_t offset, uint32_t value) override {
    switch (offset) {
      case offsetof(UDMA_Type, CHNL_ENABLE_SET):
        latch(offset) |= value;
        run_channels(value, false);
        return;
      case offsetof(UDMA_Type, CHNL_ENABLE_CLR): latch(offsetof(UDMA_Type, CHNL_ENABLE_SET)) &= ~value; return;
      case offsetof(UDMA_Type, CHNL_REQ_MASK_SET): latch(offset) |= value; return;
      case offsetof(UDMA_Type, CHNL_REQ_MASK_CLR):
        latch(offsetof(UDMA_Type, CHNL_REQ_MASK_SET)) &= ~value;
        run_channels(value, false);
        return;
      case offsetof(UDMA_Type, CHNL_PRI_ALT_SET):
      case offsetof(UDMA_Type, CHNL_USEBURST_SET):
      case offsetof(UDMA_Type, CHNL_PRIORITY_SET): latch(offset) |= value; return;
      case offsetof(UDMA_Type, CHNL_PRI_ALT_CLR):
      case offsetof(UDMA_Type, CHNL_USEBURST_CLR):
      // This uses offset - 4 for the _SET latch, which relies on each of these _CLR registers
      // directly following its _SET partner in UDMA_Type.
      case offsetof(UDMA_Type, CHNL_PRIORITY_CLR): latch(offset - 4) &= ~value; return;
      case offsetof(UDMA_Type, CHNL_SW_REQUEST): run_channels(value, true); return;
      case offsetof(UDMA_Type, UDMA_DONE_STATUS_REG):
      // Both registers are write-one-to-clear. For example, writing 0x5 to the done status clears
      // channels 0 and 2 and leaves the other bits set.
      case offsetof(UDMA_Type, ERR_CLR): latch(offset) &= ~value; return;
      case offsetof(UDMA_Type, DMA_CFG):
        latch(offset) = value;
        // The mask covers every channel. run() itself skips channels that are not enabled, and
        // run_channels ignores bits at or above UDMA_CHANNELS.
        run_channels(~0u, false);
        return;
      default: Model::write(offset, value);
    }
  }

  // There is no range check here; dma_connect asserts the channel number before calling this.
  void connect(uint32_t channel, DmaPeripheral* peripheral) { peripherals_[channel] = peripheral; }

  // Registers back to power-on; the peripherals stay wired.
  void power_on() {
    // Every word is zeroed, CTRL_BASE_PTR included. descriptor() therefore returns null, and
    // nothing moves, until the firmware sets the table base again.
    for (size_t offset = 0; offset < sizeof(UDMA_Type); offset += 4) latch(static_cast<uint32_t>(offset)) = 0;
    busy_ = 0;
  }

  void request_changed(uint32_t channel) {
    // Out-of-range channels are ignored. When this is called from inside a peripheral's bus write
    // during run(), the busy bit makes run() return at once, and the running loop reads the
    // request line again on its next item.
    if (channel < UDMA_CHANNELS) run(channel, false);
  }

  // Offers a peripheral's model the whole range of bytes the channel still has to move between its
  // register and memory. It does so only when run() would move them too: the channel is idle, the
  // controller and channel are enabled, the request is unmasked and a peripheral is connected. The
  // descriptor must also be live and not the cycle run() treats as memory to memory, with
  // byte-wide items. One side must be fixed at register_address and the other must step one byte
  // at a time. In every other case it returns false and leaves *stream untouched.
  bool byte_stream(uint32_t channel, uint32_t register_address, DmaByteStream* stream) {
    if (channel >= UDMA_CHANNELS || (busy_ & (1u << channel))) return false;
    if (!(latch(offsetof(UDMA_Type, DMA_CFG)) & UDMA_CFG_ENABLE)) return false;
    if (!bit(offsetof(UDMA_Type, CHNL_ENABLE_SET), channel)) return false;
    if (bit(offsetof(UDMA_Type, CHNL_REQ_MASK_SET), channel) || !peripherals_[channel]) return false;
    const UdmaDescriptor* d = descriptor(channel);
    if (!d) return false;
    uint32_t control = d->control;
    uint32_t cycle = control & UDMA_CTRL_CYCLE_MASK;
    if (cycle == 0 || cycle == 2) return false;
    uint32_t src_size = (control >> UDMA_CTRL_SRC_SIZE_SHIFT) & 3u;
    uint32_t dst_size = (control >> UDMA_CTRL_DST_SIZE_SHIFT) & 3u;
    if (src_size != 0 || dst_size != 0) return false;
    uint32_t src_inc = (control >> UDMA_CTRL_SRC_INC_SHIFT) & 3u;
    uint32_t dst_inc = (control >> UDMA_CTRL_DST_INC_SHIFT) & 3u;
    uint32_t left = ((control >> UDMA_CTRL_N_MINUS_1_SHIFT) & UDMA_CTRL_N_MINUS_1_MASK) + 1;
    uint32_t memory_end;
    if (src_inc == UDMA_INC_NONE && dst_inc == 0 && d->src_end == register_address) {
      memory_end = d->dst_end;
    } else if (dst_inc == UDMA_INC_NONE && src_inc == 0 && d->dst_end == register_address) {
      memory_end = d->src_end;
    } else {
      return false;
    }
    // Descriptors hold end addresses, so the first byte is found by counting back. For example, 16
    // items left with a memory end of 0x20001010 gives a first byte of 0x20001001 and a stream
    // that covers 0x20001001..0x20001010.
    uint32_t first = memory_end - (left - 1);
    uint32_t unused;
    auto* memory = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(first));
    // Only the first and last byte are checked. The stream must be plain memory that can be
    // touched directly, not another model's registers.
    if (model_at(memory, &unused) || model_at(memory + left - 1, &unused)) return false;  // registers, not memory
    *stream = {memory, left};
    return true;
  }

  // Accounts for `count` bytes that the peripheral moved through the stream by lowering the
  // descriptor's item count. Because count must stay below the number left, at least one item
  // always remains for run(). Only run() completes a channel, setting its done bit and raising the
  // interrupt. For example, with 16 left, moving 15 leaves the count field at 0, which means one
  // item.
  void stream_moved(uint32_t channel, uint32_t count) {
    UdmaDescriptor* d = descriptor(channel);
    configASSERT(d != nullptr);
    uint32_t left = ((d->control >> UDMA_CTRL_N_MINUS_1_SHIFT) & UDMA_CTRL_N_MINUS_1_MASK) + 1;
    configASSERT(count < left);
    d->control -= count << UDMA_CTRL_N_MINUS_1_SHIFT;
  }

 private:
  uint32_t& latch(uint32_t offset) { return reg(offset).latch; }
  bool bit(uint32_t offset, uint32_t channel) { return (latch(offset) >> channel) & 1u; }

  void run_channels(uint32_t mask, bool software) {
    for (uint32_t ch = 0; ch < UDMA_CHANNELS; ch++) {
      if (mask & (1u << ch)) run(ch, software);
    }
  }

  // Returns null while no table base is set. Otherwise it picks the primary entry, or the
  // alternate entry UDMA_CHANNELS further on when the channel's PRI_ALT bit is set. For example,
  // channel 3 on its alternate entry with 32 channels is index 35, at base + 35 *
  // sizeof(UdmaDescriptor).
  UdmaDescriptor* descriptor(uint32_t channel) {
    uint32_t base = latch(offsetof(UDMA_Type, CTRL_BASE_PTR));
    if (base == 0) return nullptr;
    uint32_t index = channel + (bit(offsetof(UDMA_Type, CHNL_PRI_ALT_SET), channel) ? UDMA_CHANNELS : 0);
    return reinterpret_cast<UdmaDescriptor*>(static_cast<uintptr_t>(base) + index * sizeof(UdmaDescriptor));
  }

  bool requested(uint32_t channel, bool software, uint32_t cycle) {
    if (software || cycle == 2) return true;  // memory to memory runs to the end once started
    DmaPeripheral* p = peripherals_[channel];
    // A peripheral request counts only when a peripheral is connected, the channel's request is
    // not masked, and the peripheral reports its request up.
    return p && !bit(offsetof(UDMA_Type, CHNL_REQ_MASK_SET), channel) && p->dma_request(channel);
  }

  // Moves items while the channel may; the peripheral's model may call back
  // into request_changed from a bus write, which the busy flag turns into
  // one more look at the request line here.
  void run(uint32_t channel, bool software) {
    // This guards against re-entry. A peripheral may call request_changed from within
    // master_write, and the outer loop will see its new request state anyway.
    if (busy_ & (1u << channel)) return;
    if (!(latch(offsetof(UDMA_Type, DMA_CFG)) & UDMA_CFG_ENABLE)) return;
    if (!bit(offsetof(UDMA_Type, CHNL_ENABLE_SET), channel)) return;
    UdmaDescriptor* d = descriptor(channel);
    if (!d) return;
    busy_ |= 1u << channel;
    for (;;) {
      uint32_t control = d->control;
      uint32_t cycle = control & UDMA_CTRL_CYCLE_MASK;
      // A cycle of 0 means the descriptor reads stop. The channel then does nothing even while
      // enabled.
      if (cycle == 0 || !requested(channel, software, cycle)) break;
      uint32_t remaining = ((control >> UDMA_CTRL_N_MINUS_1_SHIFT) & UDMA_CTRL_N_MINUS_1_MASK) + 1;
      // The item width, 1, 2 or 4 bytes, comes from the destination size alone. That same width is
      // used for the read.
      uint32_t width = 1u << ((control >> UDMA_CTRL_DST_SIZE_SHIFT) & 3u);
      uint32_t src_inc = (control >> UDMA_CTRL_SRC_INC_SHIFT) & 3u;
      uint32_t dst_inc = (control >> UDMA_CTRL_DST_INC_SHIFT) & 3u;
      // Each address is counted back from its end address by the items still to go, with the
      // increment field as a shift. For example, a word increment (2) with 4 items left and
      // src_end 0x2000010C reads from 0x2000010C - (3 << 2) = 0x20000100. A fixed side stays at
      // its end address.
      uint32_t src = src_inc == UDMA_INC_NONE ? d->src_end : d->src_end - ((remaining - 1) << src_inc);
      uint32_t dst = dst_inc == UDMA_INC_NONE ? d->dst_end : d->dst_end - ((remaining - 1) << dst_inc);
      uint32_t value = master_read(src, width);
      // The descriptor is updated before the destination write, so anything that write sets off
      // already sees this item counted. On the last item, the cycle and count fields are both
      // cleared, and the descriptor reads stop.
      if (remaining == 1) {
        d->control = control & ~(UDMA_CTRL_CYCLE_MASK | (UDMA_CTRL_N_MINUS_1_MASK << UDMA_CTRL_N_MINUS_1_SHIFT));
      } else {
        d->control = control - (1u << UDMA_CTRL_N_MINUS_1_SHIFT);
      }
      master_write(dst, value, width);
      if (remaining == 1) {
        // Completion follows the last item's write, and the loop ends even if the request is still
        // up.
        complete(channel);
        break;
      }
    }
    busy_ &= ~(1u << channel);
  }

  // The channel turns itself off and sets its done bit. The controller's interrupt is raised only
  // when the channel's bit in UDMA_INTR_MASK_REG is set.
  void complete(uint32_t channel) {
    latch(offsetof(UDMA_Type, CHNL_ENABLE_SET)) &= ~(1u << channel);
    latch(offsetof(UDMA_Type, UDMA_DONE_STATUS_REG)) |= 1u << channel;
    if (bit(offsetof(UDMA_Type, UDMA_INTR_MASK_REG), channel)) port_irq_set_pending(ChipIrqUdma0);
  }

  // Null until dma_connect is called. A null entry means a channel that only software requests or
  // memory-to-memory cycles can run.
  DmaPeripheral* peripherals_[UDMA_CHANNELS] = {};
  // One bit per channel, set while run() is moving that channel's items. byte_stream refuses a
  // channel whose bit is set.
  uint32_t busy_ = 0;
};

UdmaModel& udma() {
  // The model is built and attached to chip_sim_udma0 exactly once, on the first call, whichever
  // caller that is.
  static UdmaModel* model = [] {
    static UdmaModel m;
    attach(&chip_sim_udma0, sizeof chip_sim_udma0, &m);
    m.mark_watched_by_lazy_models();  // the serial ports' streams
    return &m;
  }();
  return *model;
}

// The block is attached when the program starts, whoever uses it first.
struct Attach {
  Attach() { udma(); }
} g_attach;

}  // namespace

// The assertion keeps the channel within peripherals_.
void dma_connect(uint32_t channel, DmaPeripheral* peripheral) {
  configASSERT(channel < UDMA_CHANNELS);
  udma().connect(channel, peripheral);
}

void dma_request_changed(uint32_t channel) { udma().request_changed(channel); }

bool dma_byte_stream(uint32_t channel, uint32_t register_bus_address, DmaByteStream* stream) {
  return udma().byte_stream(channel, register_bus_address, stream);
}

void dma_stream_moved(uint32_t channel, uint32_t count) { udma().stream_moved(channel, count); }

// Registers go back to power-on while the connected peripherals stay wired.
void reset_udma() { udma().power_on(); }

}  // namespace chip_sim
