// USART0 and the µDMA moving a long transfer: the port does the frames
// nobody can see in batches, later, so these tests look at it at awkward
// moments (a register read in the middle of a frame, a CTS drop, the FIFO
// reaching the RTS trigger) and check that it shows exactly the state the
// frame times give. No kernel runs: the test is the core, and
// rtos_sim::advance moves the clock to the exact cycle.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "chip/clock.h"
#include "chip/core.h"
#include "chip/irq.h"
#include "chip/uart.h"
#include "chip/udma.h"
#include "model/dma_link.h"
#include "model/pins.h"
#include "model/uart_model.h"
#include "rtos_port.h"
#include "rtos_sim.h"
#include "uart_test_setup.h"
#include "world/uart_wire.h"

namespace {

using chip_sim::UartPort;

using uart_test::kDivisor11M;
constexpr uint64_t kFrame = uart_test::kFrame11M;
constexpr uint32_t kRx = UART_USART0_DMA_RX_CHANNEL;
constexpr uint32_t kTx = UART_USART0_DMA_TX_CHANNEL;
constexpr uint32_t kLength = 1024;
constexpr uint8_t kUntouched = 0xEE;

alignas(1024) UdmaDescriptor g_table[2 * UDMA_CHANNELS];
uint8_t g_memory[kLength];
uint64_t g_dma_done_at;

void dma_done() {
  g_dma_done_at = rtos_sim::now_cycles();
  UDMA0->UDMA_DONE_STATUS_REG = UDMA0->UDMA_DONE_STATUS_REG;
}

void advance_to(uint64_t cycles) {
  ASSERT_GE(cycles, rtos_sim::now_cycles());
  rtos_sim::advance(cycles - rtos_sim::now_cycles());
}

uint32_t items_left(uint32_t channel) {
  uint32_t control = g_table[channel].control;
  if ((control & UDMA_CTRL_CYCLE_MASK) == 0) return 0;
  return ((control >> UDMA_CTRL_N_MINUS_1_SHIFT) & UDMA_CTRL_N_MINUS_1_MASK) + 1;
}

class UartDmaStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rtos_sim::reset();
    chip_sim::reset_pads();
    chip_sim::uart_reset_all();
    chip_sim::reset_udma();
    uart_test::core_on_180_mhz();
    M4CLK->CLK_ENABLE_SET_REG1 = uart_test::kUsart0Gates;
    uart_test::program(USART0, kDivisor11M);
    USART0->MCR = UART_MCR_RTS | UART_MCR_AFCE;
    std::memset(g_table, 0, sizeof g_table);
    std::memset(g_memory, kUntouched, sizeof g_memory);
    UDMA0->CTRL_BASE_PTR = chip_bus_address(g_table);
    UDMA0->DMA_CFG = UDMA_CFG_ENABLE;
    g_dma_done_at = 0;
    chip_set_irq_handler(ChipIrqUdma0, dma_done);
    port_irq_enable(ChipIrqUdma0);
  }

  void TearDown() override {
    wire.reset();
    port_irq_disable(ChipIrqUdma0);
    chip_set_irq_handler(ChipIrqUdma0, nullptr);
  }

  void set_trigger(uint32_t level_code) { USART0->FCR = UART_FCR_FIFOE | UART_FCR_DMAM | (level_code << UART_FCR_RT_SHIFT); }

  // Byte items between g_memory and the port's data register, as the
  // driver programs them.
  void start(uint32_t channel, uint32_t count) {
    bool to_port = channel == kTx;
    uint32_t memory = chip_bus_address(g_memory);
    uint32_t data = chip_bus_address(to_port ? &USART0->THR : &USART0->RBR);
    uint32_t memory_inc = 0, port_inc = UDMA_INC_NONE;
    g_table[channel] = {};
    g_table[channel].control = (1u << UDMA_CTRL_CYCLE_SHIFT) | ((count - 1) << UDMA_CTRL_N_MINUS_1_SHIFT) |
                               ((to_port ? memory_inc : port_inc) << UDMA_CTRL_SRC_INC_SHIFT) |
                               ((to_port ? port_inc : memory_inc) << UDMA_CTRL_DST_INC_SHIFT);
    g_table[channel].src_end = to_port ? memory + count - 1 : data;
    g_table[channel].dst_end = to_port ? data : memory + count - 1;
    UDMA0->UDMA_INTR_MASK_REG = UDMA0->UDMA_INTR_MASK_REG | (1u << channel);
    UDMA0->CHNL_ENABLE_SET = 1u << channel;
    UDMA0->CHNL_REQ_MASK_CLR = 1u << channel;
  }

  // A wire whose observer hears the chip's bytes in runs, and only needs
  // them at the end of the transfer.
  void attach(world::UartWireOptions options = {}) {
    wire.emplace(UartPort::Usart0, options);
    wire->on_chip_frames([this](const chip_sim::UartTxFrames& frames) {
      for (size_t i = 0; i < frames.count; i++) heard.push_back({frames.bytes[i], frames.end_cycles(i)});
    });
    wire->want_chip_bytes(kLength);
  }

  struct Heard {
    uint8_t byte;
    uint64_t end_cycles;
  };
  std::optional<world::UartWire> wire;
  std::vector<Heard> heard;
};

// Moments to look, in frames after the transfer starts (quarter frames).
struct LookCase {
  const char* name;
  uint64_t quarter_frames;
};

const LookCase kLooks[] = {
    {"inside_the_first_frame", 2},
    {"on_a_frame_end", 4 * 37},
    {"a_cycle_after_a_frame_end", 4 * 500 + 1},
    {"near_the_end", 4 * 1000 + 3},
};

std::string look_name(const ::testing::TestParamInfo<LookCase>& info) { return info.param.name; }

class TransmitLook : public UartDmaStreamTest, public ::testing::WithParamInterface<LookCase> {};

TEST_P(TransmitLook, ARegisterReadSeesExactlyTheFramesSentByThen) {
  attach();
  set_trigger(0);
  for (uint32_t i = 0; i < kLength; i++) g_memory[i] = static_cast<uint8_t>(i * 7 + 1);
  start(kTx, kLength);
  uint64_t t0 = rtos_sim::now_cycles() - 4;  // the first frame starts with the channel, a write before
  uint64_t look = t0 + GetParam().quarter_frames * kFrame / 4;
  advance_to(look - 4);  // the read below costs 4 cycles: it happens at `look`
  uint32_t fifo_level = USART0->TFL;

  uint64_t ended = (rtos_sim::now_cycles() - t0) / kFrame;
  ASSERT_EQ(rtos_sim::now_cycles(), look);
  EXPECT_EQ(fifo_level, 16u) << "the DMA keeps the FIFO full";
  EXPECT_EQ(items_left(kTx), kLength - 17 - ended) << "16 in the FIFO and one on the line at the start, one per frame";
  EXPECT_EQ(heard.size(), 0u) << "the observer waits for the whole transfer";
  chip_sim::uart_pins(UartPort::Usart0).settle();  // the peer looks
  ASSERT_EQ(heard.size(), ended) << "every frame ended by now reaches the wire's observer, none later";
  for (size_t i = 0; i < heard.size(); i++) {
    ASSERT_EQ(heard[i].byte, g_memory[i]) << "frame " << i;
    ASSERT_EQ(heard[i].end_cycles, t0 + (i + 1) * kFrame) << "frame " << i;
  }

  uint64_t done = t0 + (kLength - 17) * kFrame;  // the last item enters the FIFO as a frame ends
  advance_to(done - 1);
  EXPECT_EQ(g_dma_done_at, 0u);
  advance_to(done);
  EXPECT_EQ(g_dma_done_at, done);
  advance_to(t0 + kLength * kFrame);
  EXPECT_EQ(heard.size(), kLength);
}

INSTANTIATE_TEST_SUITE_P(UartDma, TransmitLook, ::testing::ValuesIn(kLooks), look_name);

class ReceiveLook : public UartDmaStreamTest, public ::testing::WithParamInterface<LookCase> {};

TEST_P(ReceiveLook, ARegisterReadSeesExactlyTheBytesMovedByThen) {
  attach();
  set_trigger(0);
  start(kRx, kLength);
  std::vector<uint8_t> sent(kLength);
  for (uint32_t i = 0; i < kLength; i++) sent[i] = static_cast<uint8_t>(i * 13 + 5);
  wire->send(sent.data(), sent.size());
  uint64_t t0 = rtos_sim::now_cycles();
  uint64_t look = t0 + GetParam().quarter_frames * kFrame / 4;
  advance_to(look - 4);
  uint32_t fifo_level = USART0->RFL;

  uint64_t arrived = (rtos_sim::now_cycles() - t0) / kFrame;
  EXPECT_EQ(fifo_level, 0u) << "the DMA takes each byte as it arrives";
  EXPECT_EQ(items_left(kRx), kLength - arrived);
  EXPECT_EQ(wire->delivered(), arrived);
  EXPECT_EQ(wire->pending(), kLength - arrived);
  EXPECT_EQ(std::memcmp(g_memory, sent.data(), arrived), 0);
  for (size_t i = arrived; i < kLength; i++) ASSERT_EQ(g_memory[i], kUntouched) << "byte " << i << " moved early";

  advance_to(t0 + kLength * kFrame - 1);
  EXPECT_EQ(g_dma_done_at, 0u);
  advance_to(t0 + kLength * kFrame);
  EXPECT_EQ(g_dma_done_at, t0 + kLength * kFrame) << "the interrupt comes as the last byte's stop bit ends";
  EXPECT_EQ(std::memcmp(g_memory, sent.data(), kLength), 0);
}

INSTANTIATE_TEST_SUITE_P(UartDma, ReceiveLook, ::testing::ValuesIn(kLooks), look_name);

// The peer drops its RTS (the chip's CTS) in the middle of a frame: that
// frame finishes, no other starts, the DMA stops refilling.
class CtsDrop : public UartDmaStreamTest, public ::testing::WithParamInterface<LookCase> {};

TEST_P(CtsDrop, TheTransmitterStallsAfterTheFrameOnTheLine) {
  attach();
  set_trigger(0);
  for (uint32_t i = 0; i < kLength; i++) g_memory[i] = static_cast<uint8_t>(i);
  start(kTx, kLength);
  uint64_t t0 = rtos_sim::now_cycles() - 4;
  uint64_t drop = t0 + GetParam().quarter_frames * kFrame / 4;
  advance_to(drop);
  wire->set_peer_rts(false);
  uint64_t on_the_line = (drop - t0) / kFrame + 1;  // a drop on a frame end catches the next frame started
  advance_to(drop + 50 * kFrame);
  uint64_t stalled_at = rtos_sim::now_cycles();
  EXPECT_EQ(USART0->TFL, 16u);
  EXPECT_EQ(items_left(kTx), kLength - 16 - on_the_line);
  ASSERT_EQ(heard.size(), on_the_line);
  EXPECT_EQ(heard.back().end_cycles, t0 + on_the_line * kFrame);

  wire->set_peer_rts(true);
  uint64_t resumed = rtos_sim::now_cycles();
  advance_to(stalled_at + (kLength + 60) * kFrame);
  ASSERT_EQ(heard.size(), kLength);
  EXPECT_EQ(heard[on_the_line].end_cycles, resumed + kFrame) << "the next frame starts when CTS returns";
  EXPECT_EQ(heard.back().end_cycles, resumed + (kLength - on_the_line) * kFrame);
  for (size_t i = 0; i < kLength; i++) ASSERT_EQ(heard[i].byte, g_memory[i]) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(UartDma, CtsDrop, ::testing::ValuesIn(kLooks), look_name);

// After the receive DMA completes, the peer's next bytes fill the FIFO: RTS
// drops as the byte that reaches the trigger level ends, and a peer that
// honours it sends nothing more.
struct TriggerCase {
  const char* name;
  uint32_t code;
  uint32_t level;
};

class RtsAtTrigger : public UartDmaStreamTest, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(RtsAtTrigger, DropsAsTheByteReachingTheTriggerEnds) {
  const TriggerCase c = GetParam();
  attach({.peer_rts = true, .honour_chip_rts = true});
  set_trigger(c.code);
  std::vector<std::pair<bool, uint64_t>> rts_changes;
  wire->on_chip_rts([&](bool active) { rts_changes.push_back({active, rtos_sim::now_cycles()}); });
  uint32_t length = 600;
  start(kRx, length);
  std::vector<uint8_t> sent(length + 40, 0x5A);
  wire->send(sent.data(), sent.size());
  uint64_t t0 = rtos_sim::now_cycles();
  advance_to(t0 + length * kFrame);
  EXPECT_EQ(g_dma_done_at, t0 + length * kFrame);
  // Frame by frame, so that the observer runs at the cycle of the change.
  for (uint64_t k = length + 1; k <= length + 40; k++) advance_to(t0 + k * kFrame);

  uint64_t dropped_at = t0 + (length + c.level) * kFrame;
  ASSERT_EQ(rts_changes.size(), 1u) << "one real change, no repeats of the active level";
  EXPECT_FALSE(rts_changes[0].first);
  EXPECT_EQ(rts_changes[0].second, dropped_at);
  EXPECT_EQ(USART0->RFL, c.level);
  EXPECT_EQ(wire->delivered(), length + c.level);
  EXPECT_EQ(wire->pending(), 40u - c.level) << "the peer holds the rest";
}

INSTANTIATE_TEST_SUITE_P(UartDma, RtsAtTrigger,
                         ::testing::Values(TriggerCase{"one_byte", 0, 1}, TriggerCase{"four_bytes", 1, 4},
                                           TriggerCase{"eight_bytes", 2, 8}, TriggerCase{"fourteen_bytes", 3, 14}),
                         [](const ::testing::TestParamInfo<TriggerCase>& info) { return info.param.name; });

}  // namespace
