// The UART model and its wire, driven through the registers as the firmware
// would and through the wire as the world would, on simulated time (no
// kernel running: the test is the core, and register accesses move time).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "chip/clock.h"
#include "chip/core.h"
#include "chip/irq.h"
#include "chip/uart.h"
#include "model/pins.h"
#include "model/uart_model.h"
#include "rtos_port.h"
#include "rtos_sim.h"
#include "uart_test_setup.h"
#include "world/uart_wire.h"

namespace {

using chip_sim::UartPort;

using uart_test::core_on_180_mhz;
using uart_test::kDivisor11M;
using uart_test::kFrame11M;
using uart_test::kUsart0Gates;
using uart_test::program;
// Divisors count quarter cycles of the 180 MHz core per bit: 180 MHz / 230400 is 781.25 cycles,
// and times 4 gives 3125.
constexpr uint32_t kDivisor230k = 3125;   // 230400 baud
// 180 MHz / 9600 is 18750 cycles a bit, and times 4 gives 75000.
constexpr uint32_t kDivisor9600 = 75000;
// Ten bits of 18750 cycles: one 8N1 frame at 9600 baud.
constexpr uint64_t kFrame9600 = 187500;
constexpr uint32_t kUlpUartGates = (1u << 0) | (1u << 1);  // UlpSCLK_UART, UlpPCLK_UART

// Moves simulated time on in small steps, so that events run close to
// their time.
void run_for(uint64_t cycles) {
  // Moves in steps of 16 cycles, so the loop can end up to 15 cycles past the requested time.
  uint64_t end = rtos_sim::now_cycles() + cycles;
  while (rtos_sim::now_cycles() < end) rtos_sim::consume_cycles(16);
}

// Reads a register for its side effect (a cast to void would not read it).
void discard(uint32_t) {}

// Rounds a quarter-cycle time up to a whole cycle: 31250 quarter cycles, one 230400 8N1 frame,
// give 7813.
uint64_t ceil_quarter(uint64_t quarter_cycles) { return (quarter_cycles + 3) / 4; }

struct WireByte {
  uint8_t byte;
  uint64_t end_cycles;
};

// Each test starts from reset time, pads and UARTs, with the core at 180 MHz and the USART0 and
// ULP UART clocks on. The ULP enable is ORed in so its other gates are kept.
class UartModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rtos_sim::reset();
    chip_sim::reset_pads();
    chip_sim::uart_reset_all();
    core_on_180_mhz();
    M4CLK->CLK_ENABLE_SET_REG1 = kUsart0Gates;
    ULPCLK->ULP_CLK_ENABLE_REG = ULPCLK->ULP_CLK_ENABLE_REG | kUlpUartGates;
  }

  // The wire goes first; then the USART0 interrupt and handler are removed, so no handler from one
  // test runs in the next.
  void TearDown() override {
    wire.reset();
    port_irq_disable(ChipIrqUsart0);
    chip_set_irq_handler(ChipIrqUsart0, nullptr);
  }

  void attach(UartPort port, world::UartWireOptions options = {}) {
    wire.emplace(port, options);
    // Every byte the chip puts on the wire is logged with the cycle the wire reports for it, which
    // the tests read as the frame's end.
    wire->on_chip_byte([this](uint8_t byte, uint64_t at) { sent.push_back({byte, at}); });
  }

  std::string sent_text() const {
    std::string s;
    for (const WireByte& b : sent) s.push_back(static_cast<char>(b.byte));
    return s;
  }

  // Reads RBR while USR reports the receive FIFO not empty, so each read takes one byte and an
  // empty FIFO gives an empty string.
  std::string drain_rx(UART_Type* uart) {
    std::string s;
    while (uart->USR & UART_USR_RFNE) s.push_back(static_cast<char>(uart->RBR));
    return s;
  }

  std::optional<world::UartWire> wire;
  std::vector<WireByte> sent;
};

// ---- transmit timing ----

struct FrameCase {
  const char* name;
  uint32_t divisor;
  uint32_t lcr;
  uint64_t frame_quarter_cycles;  // bits per frame x divisor at the 180 MHz bit clock
};

class UartFrameTime : public UartModelTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(UartFrameTime, EachByteLeavesOneFrameTimeAfterThePreviousAtTheProgrammedBaud) {
  const FrameCase c = GetParam();
  attach(UartPort::Usart0);
  program(USART0, c.divisor, c.lcr);
  USART0->THR = 'a';
  // Taken after the first THR write, since the first frame starts with it; the later writes only
  // queue.
  uint64_t start = rtos_sim::now_cycles();  // the transmitter starts on the write
  USART0->THR = 'b';
  USART0->THR = 'c';
  // The frame time in quarter cycles, used as cycles, equals four frames: room for all three
  // bytes.
  run_for(4 * c.frame_quarter_cycles / 4);

  ASSERT_EQ(sent_text(), "abc");
  for (uint64_t k = 0; k < 3; k++) {
    // Byte k ends k+1 frames after start, rounded up once from quarter cycles so no rounding adds
    // up. At 230400 8N1 the ends are start + 7813, + 15625 and + 23438.
    EXPECT_EQ(sent[k].end_cycles, ceil_quarter(4 * start + (k + 1) * c.frame_quarter_cycles)) << "byte " << k;
  }
}

// 8E2 adds a parity bit and a second stop bit, for 12 bits. The 7N1 case expects 9 bits: start,
// seven data and stop.
INSTANTIATE_TEST_SUITE_P(
    Uart, UartFrameTime,
    ::testing::Values(FrameCase{"baud11250000_8N1", kDivisor11M, UART_LCR_8N1, 4 * kFrame11M},
                      FrameCase{"baud230400_8N1", kDivisor230k, UART_LCR_8N1, 10 * 3125},
                      FrameCase{"baud230400_8E2", kDivisor230k,
                                UART_LCR_8N1 | UART_LCR_PEN | UART_LCR_EPS | UART_LCR_STOP, 12 * 3125},
                      FrameCase{"baud9600_7N1", kDivisor9600, 0x02u, 9 * 75000}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

TEST_F(UartModelTest, StatusFollowsAFrameThroughTheTransmitter) {
  attach(UartPort::Usart0);
  program(USART0, kDivisor9600);  // slow enough to fill the FIFO before a frame ends
  // Idle transmitter: FIFO empty and not full, not busy, and both the holding and shift registers
  // empty.
  EXPECT_EQ(USART0->USR & (UART_USR_BUSY | UART_USR_TFE | UART_USR_TFNF), UART_USR_TFE | UART_USR_TFNF);
  EXPECT_EQ(USART0->LSR & (UART_LSR_THRE | UART_LSR_TEMT), UART_LSR_THRE | UART_LSR_TEMT);

  USART0->THR = 'x';  // straight into the shift register: the FIFO stays empty
  EXPECT_EQ(USART0->USR & (UART_USR_BUSY | UART_USR_TFE), UART_USR_BUSY | UART_USR_TFE);
  // The holding register still reads empty while the shift register works, so THRE stays set and
  // TEMT drops.
  EXPECT_EQ(USART0->LSR & (UART_LSR_THRE | UART_LSR_TEMT), UART_LSR_THRE);

  for (int i = 0; i < 16; i++) USART0->THR = 'y';
  EXPECT_EQ(USART0->TFL, 16u);
  EXPECT_EQ(USART0->USR & (UART_USR_TFNF | UART_USR_TFE), 0u) << "a full FIFO is neither empty nor not full";
  USART0->THR = 'z';  // into the full FIFO: lost
  // Eighteen frames at 9600 baud cover x and the 16 queued bytes; z never appears.
  run_for(18 * kFrame9600);

  EXPECT_EQ(sent_text(), "x" + std::string(16, 'y'));
  EXPECT_EQ(USART0->USR & UART_USR_BUSY, 0u);
  EXPECT_EQ(USART0->LSR & UART_LSR_TEMT, UART_LSR_TEMT);
}

TEST_F(UartModelTest, AfterTheCoreStopsTheTransmitterSendsWhatItHolds) {
  attach(UartPort::UlpUart);
  program(ULP_UART, kDivisor9600);
  for (char ch : std::string("halted")) ULP_UART->THR = static_cast<uint8_t>(ch);
  uint64_t stopped = rtos_sim::now_cycles();
  // Sends everything still held without moving the clock. Each byte's end time stays where its
  // frame would finish.
  chip_sim::uart_finish_transmission();
  EXPECT_EQ(rtos_sim::now_cycles(), stopped) << "no simulated time passes";
  ASSERT_EQ(sent_text(), "halted");
  EXPECT_GT(sent[0].end_cycles, stopped);
  // Six bytes, so five frames lie between the first end and the last.
  EXPECT_EQ(sent[5].end_cycles - sent[0].end_cycles, 5 * kFrame9600) << "each frame keeps its line time";
  EXPECT_EQ(ULP_UART->USR & UART_USR_BUSY, 0u);
}

// ---- flow control ----

TEST_F(UartModelTest, PeerHoldingCtsStallsTheTransmitterAfterTheFrameOnTheLine) {
  attach(UartPort::Usart0);
  program(USART0, kDivisor230k);  // 7812.5 cycles a frame
  USART0->MCR = UART_MCR_RTS | UART_MCR_AFCE;
  USART0->THR = '1';
  uint64_t start = rtos_sim::now_cycles();
  USART0->THR = '2';
  USART0->THR = '3';
  // 4000 cycles is about half of the first 7812.5-cycle frame.
  run_for(4000);
  wire->set_peer_rts(false);  // in the middle of the first frame
  run_for(100 * 7813);

  ASSERT_EQ(sent_text(), "1") << "the frame on the line finishes, no new one starts";
  // 7812.5 rounded up to a whole cycle.
  EXPECT_EQ(sent[0].end_cycles, start + 7813);
  // 2 and 3 stay queued, and the port still counts as busy.
  EXPECT_EQ(USART0->TFL, 2u);
  EXPECT_EQ(USART0->USR & UART_USR_BUSY, UART_USR_BUSY);
  EXPECT_EQ(USART0->MSR & UART_MSR_CTS, 0u);

  wire->set_peer_rts(true);
  uint64_t resumed = rtos_sim::now_cycles();
  run_for(3 * 7813);
  ASSERT_EQ(sent_text(), "123");
  EXPECT_EQ(sent[1].end_cycles, resumed + 7813);
  // Two frames of 7812.5 cycles make 15625 exactly.
  EXPECT_EQ(sent[2].end_cycles, resumed + 15625);
}

TEST_F(UartModelTest, WithoutAutomaticFlowControlCtsIsIgnored) {
  // Peer RTS starts inactive, holding the chip's CTS off, yet with only MCR_RTS set the byte still
  // goes out.
  attach(UartPort::Usart0, {.peer_rts = false});
  program(USART0, kDivisor11M);
  USART0->MCR = UART_MCR_RTS;
  USART0->THR = 'q';
  run_for(2 * kFrame11M);
  EXPECT_EQ(sent_text(), "q");
}

// rt_field is the FCR receive trigger code and level the matching FIFO count: codes 0 to 3 give 1,
// 4, 8 and 14.
struct TriggerCase {
  uint32_t rt_field;
  uint32_t level;  // bytes in the receive FIFO that take RTS down
};

class UartAutoRts : public UartModelTest, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(UartAutoRts, DeassertsAtTheTriggerLevelAndReassertsAsTheFifoDrains) {
  const TriggerCase c = GetParam();
  // The peer ignores the chip's RTS and keeps sending, so only the RTS line itself is checked.
  attach(UartPort::Usart0, {.peer_rts = true, .honour_chip_rts = false});
  std::vector<bool> changes;
  // Hooked before MCR is written, so the log begins with RTS turning active.
  wire->on_chip_rts([&](bool active) { changes.push_back(active); });
  program(USART0, kDivisor11M, UART_LCR_8N1, UART_FCR_FIFOE | (c.rt_field << UART_FCR_RT_SHIFT));
  USART0->MCR = UART_MCR_RTS | UART_MCR_AFCE;
  EXPECT_TRUE(wire->chip_rts());

  // Sends level - 1 bytes and waits level frames: for level 4, three bytes and four frames. For
  // level 1, nothing is sent.
  wire->send(std::string(c.level - 1, 'r'));
  run_for(c.level * kFrame11M);
  EXPECT_TRUE(wire->chip_rts()) << "one below the trigger level";
  wire->send("R");
  run_for(2 * kFrame11M);
  EXPECT_FALSE(wire->chip_rts()) << "at the trigger level";
  EXPECT_EQ(USART0->RFL, c.level);

  // One read takes the FIFO below the trigger level. RTS is checked right after with no run_for in
  // between.
  discard(USART0->RBR);
  EXPECT_TRUE(wire->chip_rts()) << "drained below the trigger level";
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
}

INSTANTIATE_TEST_SUITE_P(Uart, UartAutoRts,
                         ::testing::Values(TriggerCase{0, 1}, TriggerCase{1, 4}, TriggerCase{2, 8},
                                           TriggerCase{3, 14}));

TEST_F(UartModelTest, RtsIsTheMcrBitWithoutAutomaticFlowControl) {
  attach(UartPort::Usart0, {.peer_rts = true, .honour_chip_rts = false});
  program(USART0, kDivisor11M);
  // Without MCR_RTS the line starts inactive.
  EXPECT_FALSE(wire->chip_rts());
  USART0->MCR = UART_MCR_RTS;
  wire->send(std::string(16, 'f'));
  run_for(17 * kFrame11M);
  EXPECT_TRUE(wire->chip_rts()) << "a full FIFO does not move RTS without AFCE";
}

TEST_F(UartModelTest, APeerHonouringRtsNeverOverrunsTheChip) {
  attach(UartPort::Usart0, {.peer_rts = true, .honour_chip_rts = true});
  // Trigger code 3: RTS drops at 14 bytes.
  program(USART0, kDivisor11M, UART_LCR_8N1, UART_FCR_FIFOE | (3u << UART_FCR_RT_SHIFT));
  USART0->MCR = UART_MCR_RTS | UART_MCR_AFCE;
  std::string text = "the quick brown fox jumps";
  wire->send(text);
  run_for(40 * kFrame11M);

  EXPECT_EQ(USART0->RFL, 14u);
  // The text is 25 characters, so the honouring peer holds back 11.
  EXPECT_EQ(wire->pending(), text.size() - 14);
  std::string received = drain_rx(USART0);
  // The remaining 11 stay below the trigger of 14, so all of them arrive in this second wait.
  run_for(40 * kFrame11M);
  received += drain_rx(USART0);
  EXPECT_EQ(received, text);
  EXPECT_EQ(wire->lost(), 0u);
  EXPECT_EQ(USART0->LSR & UART_LSR_OE, 0u);
}

TEST_F(UartModelTest, PeerRtsDrivesTheCtsPadActiveLow) {
  attach(UartPort::Usart0, {.peer_rts = false});
  // HP pad 56 carries CTS. Inactive peer RTS drives it high, active drives it low, and removing
  // the wire leaves it floating.
  EXPECT_EQ(chip_sim::external_drive(chip_sim::PadKind::Hp, 56), chip_sim::Drive::High);
  EXPECT_EQ(USART0->MSR & UART_MSR_CTS, 0u);
  wire->set_peer_rts(true);
  EXPECT_EQ(chip_sim::external_drive(chip_sim::PadKind::Hp, 56), chip_sim::Drive::Low);
  EXPECT_EQ(USART0->MSR & (UART_MSR_CTS | UART_MSR_DCTS), UART_MSR_CTS | UART_MSR_DCTS);
  EXPECT_EQ(USART0->MSR & UART_MSR_DCTS, 0u) << "reading MSR clears the change";
  wire.reset();
  EXPECT_EQ(chip_sim::external_drive(chip_sim::PadKind::Hp, 56), chip_sim::Drive::Floating);
}

// ---- receive ----

struct OverrunCase {
  const char* name;
  uint32_t fcr;
  // kept is how many bytes the receiver holds: the FIFO depth with FIFOs on, or the single holding
  // register without.
  size_t kept;
};

class UartOverrun : public UartModelTest, public ::testing::WithParamInterface<OverrunCase> {};

TEST_P(UartOverrun, AByteArrivingAtAFullReceiverIsLostAndFlagged) {
  const OverrunCase c = GetParam();
  attach(UartPort::Usart0);
  program(USART0, kDivisor11M, UART_LCR_8N1, c.fcr);
  std::string text = "0123456789abcdefXYZ";
  // Sends one byte more than the receiver holds; kept + 2 frames lets the extra byte arrive and be
  // lost.
  wire->send(text.substr(0, c.kept + 1));
  run_for((c.kept + 2) * kFrame11M);

  EXPECT_EQ(wire->lost(), 1u);
  EXPECT_EQ(USART0->USR & UART_USR_RFF, UART_USR_RFF);
  // The first LSR read shows the overrun together with data ready and a receive error.
  EXPECT_EQ(USART0->LSR & (UART_LSR_OE | UART_LSR_DR | UART_LSR_RFE), UART_LSR_OE | UART_LSR_DR | UART_LSR_RFE);
  EXPECT_EQ(USART0->LSR & UART_LSR_OE, 0u) << "reading LSR clears the overrun";
  EXPECT_EQ(drain_rx(USART0), text.substr(0, c.kept)) << "the bytes already in keep their order";
}

INSTANTIATE_TEST_SUITE_P(Uart, UartOverrun,
                         ::testing::Values(OverrunCase{"fifo", UART_FCR_FIFOE, UART_FIFO_DEPTH},
                                           OverrunCase{"holding_register", 0, 1}),
                         [](const ::testing::TestParamInfo<OverrunCase>& info) { return info.param.name; });

TEST_F(UartModelTest, WireBytesArriveAtTheChipsBaud) {
  attach(UartPort::Usart0);
  program(USART0, kDivisor230k);
  uint64_t start = rtos_sim::now_cycles();
  wire->send("ok");
  // At 230400 the first stop bit ends 7812.5 cycles after start. The test checks 200 cycles either
  // side of it, then does the same around 15625 for the second byte.
  run_for(7812 - 200);
  EXPECT_EQ(USART0->RFL, 0u) << "before the first stop bit ends";
  run_for(400);
  EXPECT_EQ(USART0->RFL, 1u);
  // Measured from start rather than from now, so run_for's overshoot does not push the check late.
  run_for(start + 15625 - 200 - rtos_sim::now_cycles());
  EXPECT_EQ(USART0->RFL, 1u);
  run_for(400);
  EXPECT_EQ(drain_rx(USART0), "ok");
}

TEST_F(UartModelTest, LineConditionsReachLsr) {
  attach(UartPort::Usart0);
  program(USART0, kDivisor11M);
  wire->send_framing_error('F');
  run_for(2 * kFrame11M);
  // A framing error keeps its byte and sets FE without BI; a break sets BI instead.
  EXPECT_EQ(USART0->LSR & (UART_LSR_FE | UART_LSR_BI), UART_LSR_FE);
  EXPECT_EQ(USART0->RBR, 'F');
  wire->send_break();
  run_for(2 * kFrame11M);
  EXPECT_EQ(USART0->LSR & (UART_LSR_FE | UART_LSR_BI), UART_LSR_BI);
  EXPECT_EQ(USART0->RBR, 0u) << "a break arrives as one zero byte";
}

// ---- FIFO control ----

TEST_F(UartModelTest, FifoEnableShowsInIirAndResetsEmptyTheFifos) {
  attach(UartPort::Usart0, {.peer_rts = false, .honour_chip_rts = false});
  // FCR 0 leaves the FIFOs off, so IIR shows no FIFO bits.
  program(USART0, kDivisor11M, UART_LCR_8N1, 0);
  EXPECT_EQ(USART0->IIR, UART_IIR_NONE);
  USART0->FCR = UART_FCR_FIFOE | UART_FCR_DMAM;
  EXPECT_EQ(USART0->IIR, UART_IIR_FIFOS_ON | UART_IIR_NONE);

  USART0->MCR = UART_MCR_RTS | UART_MCR_AFCE;  // the peer holds CTS: the bytes stay queued
  for (char ch : std::string("queued")) USART0->THR = static_cast<uint8_t>(ch);
  wire->send("junk");
  run_for(6 * kFrame11M);
  // All six bytes sit in the FIFO, none in the shift register, because CTS was off before the
  // first write.
  ASSERT_EQ(USART0->TFL, 6u);
  ASSERT_EQ(USART0->RFL, 4u);

  // XFR clears only the transmit FIFO; the four received bytes stay.
  USART0->SRR = UART_SRR_XFR;
  EXPECT_EQ(USART0->USR & (UART_USR_TFE | UART_USR_RFNE), UART_USR_TFE | UART_USR_RFNE);
  USART0->SRR = UART_SRR_RFR;
  EXPECT_EQ(USART0->USR & (UART_USR_TFE | UART_USR_RFNE), UART_USR_TFE);
  // Releasing CTS after both resets shows that nothing of the cleared transmit FIFO goes out.
  wire->set_peer_rts(true);
  run_for(4 * kFrame11M);
  EXPECT_EQ(sent_text(), "") << "nothing of the reset FIFO goes out";
}

TEST_F(UartModelTest, APortWithItsClockGatedOffNeitherSendsNorReceives) {
  attach(UartPort::Usart0);
  program(USART0, kDivisor11M);
  // With this gate bit cleared, neither direction works: 'g' stays unsent and both incoming bytes
  // count as lost.
  M4CLK->CLK_ENABLE_CLR_REG1 = 1u << 1;  // USART1_SCLK
  USART0->THR = 'g';
  wire->send("in");
  run_for(10 * kFrame11M);
  EXPECT_EQ(sent_text(), "");
  EXPECT_EQ(wire->lost(), 2u);
  EXPECT_EQ(USART0->RFL, 0u);

  M4CLK->CLK_ENABLE_SET_REG1 = 1u << 1;
  USART0->SCR = 0;  // the next register access finds the clock back
  run_for(2 * kFrame11M);
  // 'g' was held while the clock was off and goes out once it returns.
  EXPECT_EQ(sent_text(), "g");
}

TEST_F(UartModelTest, TheLogPortHasNoFlowControlLinesButSendsAndReceives) {
  attach(UartPort::UlpUart);
  // This wire has no RTS/CTS lines for the ULP UART.
  EXPECT_FALSE(wire->has_flow_lines());
  program(ULP_UART, kDivisor230k);
  ULP_UART->THR = '>';
  wire->send("<");
  run_for(2 * 7813);
  EXPECT_EQ(sent_text(), ">");
  EXPECT_EQ(ULP_UART->RBR, '<');
}

// ---- interrupts ----

struct IrqRecord {
  uint32_t id;
  uint32_t lsr;  // read for line-status interrupts, else 0
  bool operator==(const IrqRecord&) const = default;
};
std::vector<IrqRecord> g_irqs;

// What a driver does: take every identification until none is left.
void record_usart0_irq() {
  for (;;) {
    // Each identification must be cleared inside the loop, or the same one would be read again.
    uint32_t id = USART0->IIR & UART_IIR_ID_MASK;
    if (id == UART_IIR_NONE) return;
    IrqRecord r{id, 0};
    // LSR is read only for line-status events; that read also clears the overrun, as the overrun
    // test shows.
    if (id == UART_IIR_LINE_STATUS) r.lsr = USART0->LSR & (UART_LSR_OE | UART_LSR_FE | UART_LSR_BI);
    // Receive events are cleared by emptying the FIFO.
    if (id == UART_IIR_RX_DATA || id == UART_IIR_CHAR_TIMEOUT) {
      while (USART0->USR & UART_USR_RFNE) discard(USART0->RBR);
    }
    g_irqs.push_back(r);
  }
}

enum class Stimulus : uint8_t { ThreeBytes, EightBytes, SeventeenBytes, Break, FramingError, EnableOnly };

struct IrqCase {
  const char* name;
  uint32_t ier;
  Stimulus stimulus;
  std::vector<IrqRecord> expected;
};

class UartInterrupt : public UartModelTest, public ::testing::WithParamInterface<IrqCase> {};

TEST_P(UartInterrupt, IdentifiesWhatHappened) {
  const IrqCase& c = GetParam();
  g_irqs.clear();
  attach(UartPort::Usart0);
  program(USART0, kDivisor11M, UART_LCR_8N1, UART_FCR_FIFOE | (2u << UART_FCR_RT_SHIFT));  // trigger: 8 bytes
  chip_set_irq_handler(ChipIrqUsart0, record_usart0_irq);
  port_irq_enable(ChipIrqUsart0);
  USART0->IER = c.ier;
  switch (c.stimulus) {
    case Stimulus::ThreeBytes: wire->send("abc"); break;
    case Stimulus::EightBytes: wire->send("abcdefgh"); break;
    case Stimulus::SeventeenBytes: wire->send(std::string(17, 's')); break;
    case Stimulus::Break: wire->send_break(); break;
    case Stimulus::FramingError: wire->send_framing_error('e'); break;
    case Stimulus::EnableOnly: break;
  }
  // 30 frames leave time for the character timeout after three bytes and for all 17 bytes to
  // arrive.
  run_for(30 * kFrame11M);
  EXPECT_EQ(g_irqs, c.expected);
}

constexpr uint32_t kRx = UART_IER_ERBFI;
constexpr uint32_t kLine = UART_IER_ELSI;

// Only enabled sources appear. 17 bytes overrun the 16-byte FIFO, but with only line status
// enabled no receive event is logged. With nothing enabled, the log stays empty.
INSTANTIATE_TEST_SUITE_P(
    Uart, UartInterrupt,
    ::testing::Values(
        IrqCase{"data_at_the_trigger_level", kRx, Stimulus::EightBytes, {{UART_IIR_RX_DATA, 0}}},
        IrqCase{"quiet_line_below_the_trigger", kRx, Stimulus::ThreeBytes, {{UART_IIR_CHAR_TIMEOUT, 0}}},
        IrqCase{"overrun", kLine, Stimulus::SeventeenBytes, {{UART_IIR_LINE_STATUS, UART_LSR_OE}}},
        IrqCase{"break", kLine, Stimulus::Break, {{UART_IIR_LINE_STATUS, UART_LSR_BI}}},
        IrqCase{"framing_error", kLine, Stimulus::FramingError, {{UART_IIR_LINE_STATUS, UART_LSR_FE}}},
        IrqCase{"holding_register_empty", UART_IER_ETBEI, Stimulus::EnableOnly, {{UART_IIR_THR_EMPTY, 0}}},
        IrqCase{"nothing_enabled", 0, Stimulus::SeventeenBytes, {}}),
    [](const ::testing::TestParamInfo<IrqCase>& info) { return info.param.name; });

}  // namespace
