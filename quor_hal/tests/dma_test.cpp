// The µDMA driver and controller: descriptors as the controller reads them,
// transfers paced by a peripheral's request line, completion callbacks from
// interrupt 33 in channel order.
#include "quor_hal/dma.h"

#include <cstring>
#include <deque>
#include <vector>

#include "chip/core.h"
#include "chip/udma.h"
#include "model/bus.h"
#include "model/dma_link.h"
#include "FreeRTOS.h"
#include "rtos_port.h"
#include "rtos_sim.h"
#include "runtime_fixture.h"

namespace hal_test {
namespace {

using runtime_test::failed_check;
using runtime_test::RuntimeTest;
// Drives the µDMA driver against a simulated controller, with each test running inside
// run_in_thread after quor_hal_dma_init_early. A test builds a QuorHalDmaTransfer with
// byte_transfer and starts a channel with quor_hal_dma_init_channel. It then checks the
// descriptor, the bytes moved, the enable and done registers, or what on_done recorded.
// FakeReceiver paces a peripheral-to-memory transfer through its request line, while auto
// transfers run memory to memory without one. Misuse and the second controller's interrupt must
// halt the process with PORT_HALT_EXIT_STATUS, which kHalted matches.
const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);

// A peripheral with a receive FIFO behind a one-word data register: its
// request line is up while the FIFO holds bytes, and each read of the
// register takes one.
ChipReg32 g_fifo_register;

// Registered both as the bus model behind g_fifo_register and as the request source of one
// channel, so controller reads of that register land in read() and the controller asks
// dma_request() whether another item may move.
class FakeReceiver : public chip_sim::Model, public chip_sim::DmaPeripheral {
 public:
  explicit FakeReceiver(uint32_t channel) : Model("FAKE_RX"), channel_(channel) {
    // Maps the whole register to this model, so every bus access to it reaches read().
    chip_sim::attach(&g_fifo_register, sizeof g_fifo_register, this);
    chip_sim::dma_connect(channel, this);
  }
  ~FakeReceiver() override {
    // Undoes both registrations, so neither the channel nor the register is left pointing at this
    // object after it is destroyed.
    chip_sim::dma_connect(channel_, nullptr);
    chip_sim::detach(this);
  }
  // The address is ignored because only one register is mapped here; each call removes the oldest
  // byte from the FIFO.
  uint32_t read(uint32_t) override {
    uint8_t b = fifo_.front();
    fifo_.pop_front();
    return b;
  }
  bool dma_request(uint32_t) const override { return !fifo_.empty(); }
  void receive(std::initializer_list<uint8_t> bytes) {
    fifo_.insert(fifo_.end(), bytes);
    // Tells the controller the line may have changed, so it polls again and moves bytes before
    // receive() returns; the checks read the buffer right afterward.
    chip_sim::dma_request_changed(channel_);
  }
  size_t left() const { return fifo_.size(); }

 private:
  uint32_t channel_;
  std::deque<uint8_t> fifo_;
};

// A one-byte register with no peripheral behind it: a channel pointed at it has no request source,
// so its descriptor stays as written.
uint8_t g_data_register;

// Callback counts per channel, indexed by the channel number that on_done decodes from its
// context.
int g_calls[QuorHalDmaChannelMax];
uint32_t g_ipsr_at_callback;
// When set, on_done appends each channel as its callback runs; it stays null unless a test tracks
// the order.
std::vector<int>* g_order;

// Tests pass the channel number cast to a pointer as the context, so this cast recovers it.
void on_done(void* context) {
  int ch = static_cast<int>(reinterpret_cast<intptr_t>(context));
  g_calls[ch]++;
  g_ipsr_at_callback = port_get_ipsr();
  if (g_order) g_order->push_back(ch);
}

// Builds a basic 8-bit transfer of count items with one side fixed. src_fixed true holds the
// source still and steps the destination by a byte (register to memory); false does the reverse.
// Callers widen the data or change the type afterward.
QuorHalDmaTransfer byte_transfer(const void* src, void* dst, uint32_t count, bool src_fixed) {
  QuorHalDmaTransfer t{};
  t.src_address = chip_bus_address(src);
  t.dst_address = chip_bus_address(dst);
  t.count = count;
  t.type = QuorHalDmaTransferTypeSimple;
  t.src_width = QuorHalDmaDataWidth8bit;
  t.dst_width = QuorHalDmaDataWidth8bit;
  t.src_increment = src_fixed ? QuorHalDmaAddressIncrementNone : QuorHalDmaAddressIncrement8bit;
  t.dst_increment = src_fixed ? QuorHalDmaAddressIncrement8bit : QuorHalDmaAddressIncrementNone;
  return t;
}

class Dma : public RuntimeTest {};
using DmaDeathTest = Dma;

struct DescriptorCase {
  uint32_t count;
  uint32_t n_minus_1;
};

class DmaDescriptor : public Dma, public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(DmaDescriptor, ControlWordAndEndPointers) {
  const DescriptorCase c = GetParam();
  run_in_thread([c] {
    quor_hal_dma_init_early();
    static uint8_t buffer[1024];
    // Nothing requests on channel 5: the descriptor stays as written.
    QuorHalDmaTransfer t = byte_transfer(buffer, &g_data_register, c.count, false);
    quor_hal_dma_init_channel(5, &t);
    const UdmaDescriptor* d = quor_hal_dma_descriptor(5);
    // N-1 is the item count minus one: count 1024 gives 1023 and count 1 gives 0. End pointers
    // name the last address touched, so 1024 bytes from buffer end at buffer+1023.
    EXPECT_EQ((d->control >> UDMA_CTRL_N_MINUS_1_SHIFT) & UDMA_CTRL_N_MINUS_1_MASK, c.n_minus_1);
    EXPECT_EQ(d->control & UDMA_CTRL_CYCLE_MASK, 1u);  // basic
    EXPECT_EQ(d->src_end, chip_bus_address(buffer) + c.count - 1);
    EXPECT_EQ(d->dst_end, chip_bus_address(&g_data_register));  // a fixed destination
    // Starting the channel sets its bit (bit 5) in the enable register.
    EXPECT_EQ((UDMA0->CHNL_ENABLE_SET >> 5) & 1u, 1u);
  });
}

// The cases are named Count1024, Count1 and Count2, after the item count.
INSTANTIATE_TEST_SUITE_P(Hal, DmaDescriptor,
                         ::testing::Values(DescriptorCase{1024, 1023}, DescriptorCase{1, 0}, DescriptorCase{2, 1}),
                         [](const auto& info) { return "Count" + std::to_string(info.param.count); });

TEST_F(Dma, WordEndPointersStepByTheWidth) {
  run_in_thread([] {
    quor_hal_dma_init_early();
    static uint32_t words[16];
    QuorHalDmaTransfer t = byte_transfer(words, &g_data_register, 16, false);
    t.src_width = t.dst_width = QuorHalDmaDataWidth32bit;
    t.src_increment = QuorHalDmaAddressIncrement32bit;
    quor_hal_dma_init_channel(6, &t);
    // With 32-bit steps the end is start + (count-1)*4: 16 words end 60 bytes past words.
    EXPECT_EQ(quor_hal_dma_descriptor(6)->src_end, chip_bus_address(words) + 15 * 4);
  });
}

TEST_F(Dma, TransferFollowsTheRequestLineThenCallsBackOnceFromTheInterrupt) {
  run_in_thread([] {
    quor_hal_dma_init_early();
    // USART0's request channel, which the checks below index as 24 in g_calls and in the enable
    // register.
    FakeReceiver receiver(QuorHalDmaChannelSrcUsart0);
    static uint8_t buffer[8];
    quor_hal_dma_set_callback(QuorHalDmaChannelSrcUsart0, on_done, reinterpret_cast<void*>(24));
    // Four items from the fixed FIFO register into buffer, one byte at a time.
    QuorHalDmaTransfer t = byte_transfer(&g_fifo_register, buffer, 4, true);
    quor_hal_dma_init_channel(QuorHalDmaChannelSrcUsart0, &t);

    // The line stays up for all three bytes, so all three move at once; buffer[3] keeps its zero
    // and the count of four is not yet reached.
    receiver.receive({0x11, 0x22, 0x33});
    EXPECT_EQ(std::memcmp(buffer, "\x11\x22\x33\x00", 4), 0);
    EXPECT_EQ(g_calls[24], 0);  // one item still to come

    // Only 0x44 is needed to reach four items, so 0x55 stays in the FIFO while the channel
    // completes.
    receiver.receive({0x44, 0x55});
    EXPECT_EQ(buffer[3], 0x44);
    EXPECT_EQ(g_calls[24], 1);
    // IPSR holds the active exception number, and external IRQ n is exception 16+n, so 49 is
    // interrupt 33.
    EXPECT_EQ(g_ipsr_at_callback, 16u + 33u);  // in the µDMA interrupt
    EXPECT_EQ(receiver.left(), 1u);            // the transfer ended at its count
    EXPECT_EQ(buffer[4], 0);
    EXPECT_EQ(UDMA0->UDMA_DONE_STATUS_REG, 0u);  // acknowledged by the handler
    EXPECT_EQ((UDMA0->CHNL_ENABLE_SET >> 24) & 1u, 0u);

    receiver.receive({0x66});  // the channel is off: nothing moves, nothing calls back
    EXPECT_EQ(g_calls[24], 1);
  });
}

TEST_F(Dma, CallbacksOfChannelsDoneTogetherRunInChannelOrder) {
  std::vector<int> order;
  order.reserve(4);
  run_in_thread([&order] {
    g_order = &order;
    quor_hal_dma_init_early();
    static uint8_t src[2] = {1, 2};
    static uint8_t dst[2];
    for (int ch : {24, 25}) quor_hal_dma_set_callback(ch, on_done, reinterpret_cast<void*>(intptr_t{ch}));
    // The critical section holds off the µDMA interrupt, so both completions are pending together
    // when it ends. Channel 25 starts first, so the callback order can only follow the channel
    // number, not the start order.
    taskENTER_CRITICAL();
    // Memory to memory (auto requests): each runs to its end as it starts.
    QuorHalDmaTransfer t = byte_transfer(&src[1], &dst[1], 1, false);
    t.type = QuorHalDmaTransferTypeAuto;
    quor_hal_dma_init_channel(25, &t);
    t = byte_transfer(&src[0], &dst[0], 1, false);
    t.type = QuorHalDmaTransferTypeAuto;
    quor_hal_dma_init_channel(24, &t);
    EXPECT_TRUE(order.empty());  // the interrupt waits for the critical section
    taskEXIT_CRITICAL();
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[1], 2);
    // Cleared before order goes out of scope at the end of the test, so later tests do not write
    // through the pointer.
    g_order = nullptr;
  });
  // Checked on the test's own thread, after run_in_thread has returned.
  EXPECT_EQ(order, (std::vector<int>{24, 25}));
}

TEST_F(Dma, AChannelWithoutCallbackIsAcknowledgedAllTheSame) {
  run_in_thread([] {
    quor_hal_dma_init_early();
    static uint8_t src = 7, dst;
    QuorHalDmaTransfer t = byte_transfer(&src, &dst, 1, false);
    t.type = QuorHalDmaTransferTypeAuto;
    // Channel 3 has no callback, yet the handler must still clear its done bit.
    quor_hal_dma_init_channel(3, &t);
    EXPECT_EQ(dst, 7);
    EXPECT_EQ(UDMA0->UDMA_DONE_STATUS_REG, 0u);
  });
}

struct MisuseCase {
  const char* name;
  void (*misuse)();
  // Matched with the file name through failed_check, so each case must trip exactly this check.
  const char* condition;  // the check that must fail, in quor_hal/dma.cpp
};

class DmaMisuse : public Dma, public ::testing::WithParamInterface<MisuseCase> {};

// EXPECT_EXIT runs the body in a child process. GetParam is called inside the lambda, which
// captures nothing.
TEST_P(DmaMisuse, IsAFailedCheck) {
  EXPECT_EXIT(run_in_thread([] {
                quor_hal_dma_init_early();
                GetParam().misuse();
              }),
              kHalted, failed_check(GetParam().condition, "quor_hal/dma.cpp"));
}

// Both 0 and 1025 items fail this check, while the descriptor test shows that 1024 items are
// accepted.
constexpr const char* kItemsInOneCycle = "transfer->count >= 1 && transfer->count <= kMaxItems";
constexpr const char* kChannelInRange = "channel < QuorHalDmaChannelMax";

void start_bytes(QuorHalDmaChannel channel, uint32_t count) {
  // 2048 bytes, so even the 1025-item misuse stays inside the buffer.
  static uint8_t buffer[2048];
  QuorHalDmaTransfer t = byte_transfer(buffer, &g_data_register, count, false);
  quor_hal_dma_init_channel(channel, &t);
}

INSTANTIATE_TEST_SUITE_P(
    Hal, DmaMisuse,
    ::testing::Values(MisuseCase{"NoItems", [] { start_bytes(5, 0); }, kItemsInOneCycle},
                      MisuseCase{"MoreThanOneCycle", [] { start_bytes(5, 1025); }, kItemsInOneCycle},
                      MisuseCase{"ChannelOutOfRange", [] { start_bytes(32, 1); }, kChannelInRange},
                      MisuseCase{"NoTransfer", [] { quor_hal_dma_init_channel(5, nullptr); }, "transfer != nullptr"},
                      MisuseCase{"CallbackChannelOutOfRange", [] { quor_hal_dma_set_callback(32, on_done, nullptr); },
                                 kChannelInRange}),
    [](const auto& info) { return std::string(info.param.name); });

// Raising the second controller's interrupt by hand must reach a handler that halts with a message
// naming UDMA1.
TEST_F(DmaDeathTest, TheSecondControllersInterruptStopsTheSystem) {
  EXPECT_EXIT(run_in_thread([] {
                quor_hal_dma_init_early();
                chip_nvic_set_priority(ChipIrqUdma1, 10);
                chip_nvic_enable(ChipIrqUdma1);
                chip_nvic_set_pending(ChipIrqUdma1);
              }),
              kHalted, "UDMA1 interrupt");
}

}  // namespace
}  // namespace hal_test
