// The serial-port driver on the simulated chip, against the wires of the
// world: bring-up, baud rates, polled transmit and receive with flow
// control, pin sensing, DMA transfers, receive-interrupt decoding, and the
// calls it refuses.
#include "quor_hal/serial.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "chip/clock.h"
#include "model/gpio_model.h"
#include "model/uart_model.h"
#include "quor/core/kernel.h"
#include "quor_hal/bus.h"
#include "quor_hal/clock.h"
#include "quor_hal/hal.h"
#include "rtos_sim.h"
#include "serial_fixture.h"
#include "world/uart_wire.h"
#include "world/world.h"

namespace hal_test {
namespace {

using chip_sim::UartPort;
using runtime_test::failed_check;

// Exit status a halted port gives; the refused-call death tests below expect it.
const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);
// 180e6 / 11250000 = 16 cycles per bit; times 10 bits gives 160.
constexpr uint64_t kFrame11M = 160;  // cycles of one 8N1 frame at 11250000 baud
// Turns the simulator's cycle clock into milliseconds for the delays and time bounds below.
constexpr uint64_t kCyclesPerMs = rtos_sim::kCyclesPerSecond / 1000;

// Handles built in use, one per port, shared by every test. The fixture resets the driver table
// before each test, so a handle can be initialised again.
QuorHalSerialHandle g_usart0 = {QuorHalSerialIdUsart0, true};
QuorHalSerialHandle g_uart1 = {QuorHalSerialIdUart1, true};
QuorHalSerialHandle g_ulp_uart = {QuorHalSerialIdUlpuart, true};

class Serial : public SerialTestBase {
 protected:

  // Wires are made here, outside the firmware's threads: their memory is the
  // host's.
  void attach(UartPort port, world::UartWireOptions options = {}) {
    // `emplace` replaces any earlier wire. The callback records each byte the chip sends together
    // with its frame end cycle.
    wire.emplace(port, options);
    wire->on_chip_byte([this](uint8_t byte, uint64_t at) { sent.push_back({byte, at}); });
  }

  void set_peer_rts_at(uint64_t cycles, bool active) {
    // The event runs later at `cycles`. It captures a raw pointer to the wire, which must still
    // exist then; as a fixture member it lasts the whole test.
    rtos_sim::HostScope host;
    world::UartWire* w = &*wire;
    rtos_sim::schedule_event(cycles, [w, active] { w->set_peer_rts(active); });
  }

  std::string sent_text() const { return text_of(sent); }

  std::optional<world::UartWire> wire;
  std::vector<WireByte> sent;
};
using SerialDeathTest = Serial;

// ---- baud rates ----

struct SupportCase {
  uint32_t baud;
  bool supported;
};

// Plain `TestWithParam` with no bring-up: the support query works on the handle alone, before any
// init.
class SerialBaudSupport : public ::testing::TestWithParam<SupportCase> {};

TEST_P(SerialBaudSupport, From9600To11250000) {
  EXPECT_EQ(quor_hal_serial_is_baud_rate_supported(&g_usart0, GetParam().baud), GetParam().supported);
}

// Each end of the range is checked with one value inside it and one outside: 9599/9600 and
// 11250000/11250001.
INSTANTIATE_TEST_SUITE_P(Hal, SerialBaudSupport,
                         ::testing::Values(SupportCase{9599, false}, SupportCase{9600, true},
                                           SupportCase{11250000, true}, SupportCase{11250001, false}),
                         [](const ::testing::TestParamInfo<SupportCase>& info) {
                           return "baud" + std::to_string(info.param.baud);
                         });

struct BaudCase {
  uint32_t baud;
  // The three cases fit a divisor of 180e6 / (16 × baud): DLH:DLL hold the whole part and DLF
  // holds the rest in 64ths.
  uint32_t dll;
  uint32_t dlh;
  uint32_t dlf;
  uint64_t frame_quarter_cycles;  // 10 bits x divisor at 180 MHz
};

class SerialBaud : public Serial, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(SerialBaud, ProgramsTheDivisorAndBytesLeaveOneFrameTimeApartAtThatBaud) {
  const BaudCase c = GetParam();
  // The peer's RTS starts inactive, so once flow control is on the chip may not send.
  attach(UartPort::Usart0, {.peer_rts = false});
  uint64_t release = 0;
  run_in_thread([&] {
    bring_up_chip();
    quor_hal_serial_init(&g_usart0, c.baud);
    // Init leaves the line at 8N1 with the divisor latch closed.
    EXPECT_EQ(USART0->LCR, UART_LCR_8N1) << "8N1, divisor latch closed";
    USART0->LCR = UART_LCR_DLAB;
    EXPECT_EQ(USART0->DLL, c.dll);
    EXPECT_EQ(USART0->DLH, c.dlh);
    EXPECT_EQ(USART0->DLF, c.dlf);
    USART0->LCR = UART_LCR_8N1;

    // Held in the FIFO by the peer, then sent from the moment it lets go.
    quor_hal_serial_set_hw_flow_control(&g_usart0, QuorHalSerialHwFlowControlRtsCts);
    const uint8_t text[] = {'A', 'B', 'C'};
    // The three bytes fit in the FIFO, so all of them count as written even though none can leave.
    EXPECT_EQ(quor_hal_serial_tx(&g_usart0, text, sizeof text, 100), sizeof text);
    release = rtos_sim::now_cycles() + kCyclesPerMs;
    // The peer lets go 1 ms later in simulated cycles, from a scheduled event.
    set_peer_rts_at(release, true);
    quor_delay_ms(5);
  });
  ASSERT_EQ(sent_text(), "ABC");
  // At 11250000 baud the first byte ends at least 640 / 4 = 160 cycles after the release.
  EXPECT_GE(sent[0].end_cycles, release + c.frame_quarter_cycles / 4) << "a whole frame after the release";
  // Two frames lie between the ends of A and C. At 230400 that is 2 × 31250 / 4 = 15625 cycles;
  // multiplying first keeps the half cycle.
  EXPECT_EQ(sent[2].end_cycles - sent[0].end_cycles, 2 * c.frame_quarter_cycles / 4) << "then back to back";
}

// At 9600, 180e6 / 153600 = 1171.875, which gives DLH 4, DLL 147 (4 × 256 + 147 = 1171) and DLF
// 0.875 × 64 = 56. At 230400, 48.828125 gives DLL 48 and DLF 53.
INSTANTIATE_TEST_SUITE_P(Hal, SerialBaud,
                         ::testing::Values(BaudCase{11250000, 1, 0, 0, 4 * kFrame11M},
                                           BaudCase{230400, 48, 0, 53, 10 * 3125},
                                           BaudCase{9600, 147, 4, 56, 10 * 75000}),
                         [](const ::testing::TestParamInfo<BaudCase>& info) {
                           return "baud" + std::to_string(info.param.baud);
                         });

// ---- bring-up ----

uint32_t usart0_clock_select() { return (M4CLK->CLK_CONFIG_REG >> M4CLK_USART0_SEL_SHIFT) & M4CLK_FIELD_MASK; }
// Reads the clock-select field the uart1 case checks. It is the same register as Usart0's, at a
// different shift.
uint32_t uart1_clock_select() { return (M4CLK->CLK_CONFIG_REG >> M4CLK_UART1_SEL_SHIFT) & M4CLK_FIELD_MASK; }
uint32_t ulp_uart_clock_select() { return ULPCLK->ULP_UART_CLK_REG & ULPCLK_UART_SEL_MASK; }

// Lists the gates init must turn on and deinit must turn off, a reader for the port's clock-select
// field with the value it should hold, and where the TX pin is routed.
struct PortCase {
  const char* name;
  QuorHalSerialHandle* handle;
  std::vector<QuorHalBus> gates;
  uint32_t (*clock_select)();
  uint32_t expected_select;
  chip_sim::PadKind tx_kind;
  uint8_t tx_pad;
  uint8_t tx_function;
};

class SerialPort : public Serial, public ::testing::WithParamInterface<PortCase> {};

TEST_P(SerialPort, InitTurnsOnClocksAndRoutesTheTransmitPinDeinitTurnsThemOff) {
  const PortCase& c = GetParam();
  run_in_thread([&] {
    bring_up_chip();
    quor_hal_serial_init(c.handle, 115200);
    // Every listed gate must be on. The ULP UART needs three gates, the others two.
    for (QuorHalBus gate : c.gates) EXPECT_TRUE(quor_hal_bus_is_enabled(gate)) << "gate " << int{gate};
    EXPECT_EQ(c.clock_select(), c.expected_select);
    chip_sim::PinMux mux = chip_sim::pin_mux(c.tx_kind, c.tx_pad);
    EXPECT_EQ(mux.function, c.tx_function);
    EXPECT_TRUE(mux.output);
    // Init records the handle in the driver table at the port's id.
    EXPECT_EQ(quor_hal_serial[c.handle->id].handle, c.handle);

    quor_hal_serial_deinit(c.handle);
    // Deinit turns each listed gate off again.
    for (QuorHalBus gate : c.gates) EXPECT_FALSE(quor_hal_bus_is_enabled(gate)) << "gate " << int{gate};
    // A second init would halt on `state.handle == nullptr` if deinit had left the slot set, so
    // this line checks that it was cleared.
    quor_hal_serial_init(c.handle, 115200);  // a port taken down comes up again
  });
}

// Usart0's gates are the ones named `USART1`, and Uart1's are the ones named `USART2`.
INSTANTIATE_TEST_SUITE_P(Hal, SerialPort,
                         ::testing::Values(PortCase{"usart0",
                                                    &g_usart0,
                                                    {QuorHalBusUSART1_PCLK, QuorHalBusUSART1_SCLK},
                                                    usart0_clock_select,
                                                    1,
                                                    chip_sim::PadKind::Hp,
                                                    54,
                                                    2},
                                           PortCase{"uart1",
                                                    &g_uart1,
                                                    {QuorHalBusUSART2_PCLK, QuorHalBusUSART2_SCLK},
                                                    uart1_clock_select,
                                                    1,
                                                    chip_sim::PadKind::Ulp,
                                                    11,
                                                    6},
                                           PortCase{
                                               "ulp_uart",
                                               &g_ulp_uart,
                                               {QuorHalBusUlpPCLK_UART, QuorHalBusUlpSCLK_UART, QuorHalBusULPSS_CLK},
                                               ulp_uart_clock_select,
                                               6,
                                               chip_sim::PadKind::Hp,
                                               9,
                                               9}),
                         [](const ::testing::TestParamInfo<PortCase>& info) { return info.param.name; });

// ---- polled transmit and flow control ----

TEST_F(Serial, PolledTransmitWithATimeoutIntoAStalledFifoReturnsShort) {
  // The peer never asserts RTS during this test.
  attach(UartPort::Usart0, {.peer_rts = false});
  run_in_thread([&] {
    bring_up_chip();
    quor_hal_serial_init(&g_usart0, 11250000);
    quor_hal_serial_set_hw_flow_control(&g_usart0, QuorHalSerialHwFlowControlRtsCts);
    uint8_t data[40];
    memset(data, 'd', sizeof data);
    uint64_t start = rtos_sim::now_cycles();
    // Forty bytes with a 5 ms limit: only `UART_FIFO_DEPTH` of them fit, and that count is
    // returned.
    EXPECT_EQ(quor_hal_serial_tx(&g_usart0, data, sizeof data, 5), UART_FIFO_DEPTH);
    // The short return comes only after the whole 5 ms timeout has run out.
    EXPECT_GE(rtos_sim::now_cycles() - start, 5 * kCyclesPerMs);
    // The FIFO still holds every byte, so transmission cannot complete within 3 ms.
    EXPECT_FALSE(quor_hal_serial_tx_wait_complete(&g_usart0, 3));
  });
  EXPECT_EQ(sent_text(), "") << "the peer never let the chip send";
}

TEST_F(Serial, PolledTransmitWithoutALimitReturnsOnlyOnceEveryByteIsWritten) {
  attach(UartPort::Usart0, {.peer_rts = false});
  std::string text = "forty bytes that wait for the peer's RTS";
  // The frame arithmetic below relies on exactly 40 bytes.
  ASSERT_EQ(text.size(), 40u);
  uint64_t release = 0;
  run_in_thread([&] {
    bring_up_chip();
    quor_hal_serial_init(&g_usart0, 11250000);
    quor_hal_serial_set_hw_flow_control(&g_usart0, QuorHalSerialHwFlowControlRtsCts);
    // The peer asserts RTS 10 ms ahead, long after the FIFO has filled.
    release = rtos_sim::now_cycles() + 10 * kCyclesPerMs;
    set_peer_rts_at(release, true);
    auto* data = reinterpret_cast<const uint8_t*>(text.data());
    // With `QuorWaitForever`, tx blocks until every byte has been written and returns the full 40.
    EXPECT_EQ(quor_hal_serial_tx(&g_usart0, data, text.size(), QuorWaitForever), text.size());
    // The last byte found room once 24 had left the FIFO after the release.
    EXPECT_GE(rtos_sim::now_cycles(), release + 23 * kFrame11M);
    // Once released, the rest drains at 160 cycles a byte, well inside 5 ms.
    EXPECT_TRUE(quor_hal_serial_tx_wait_complete(&g_usart0, 5));
    quor_delay_ms(1);
  });
  EXPECT_EQ(sent_text(), text);
}

TEST_F(Serial, CtsPinReadsLowWhileThePeerAssertsItsRts) {
  attach(UartPort::Usart0, {.peer_rts = false});
  run_in_thread([&] {
    bring_up_chip();
    quor_hal_serial_init(&g_usart0, 11250000);
    quor_hal_serial_set_hw_flow_control(&g_usart0, QuorHalSerialHwFlowControlRtsCts);
    // CTS is active low: it reads true while the peer's RTS is off.
    EXPECT_TRUE(quor_hal_serial_get_pin_state(&g_usart0, QuorHalSerialPinCts));
    wire->set_peer_rts(true);
    EXPECT_FALSE(quor_hal_serial_get_pin_state(&g_usart0, QuorHalSerialPinCts));
    EXPECT_TRUE(wire->chip_rts()) << "flow control on: the chip asserts its RTS";
    quor_hal_serial_set_hw_flow_control(&g_usart0, QuorHalSerialHwFlowControlNone);
    EXPECT_FALSE(wire->chip_rts());
  });
}

// ---- polled receive ----

TEST_F(Serial, PolledReceiveAndClearingTheReceiveFifo) {
  attach(UartPort::Usart0);
  run_in_thread([&] {
    bring_up_chip();
    quor_hal_serial_init(&g_usart0, 11250000);
    // Nothing has been sent yet, so the receive FIFO starts empty.
    EXPECT_FALSE(quor_hal_serial_rx_available(&g_usart0));
    wire->send("xyz");
    // Three frames take 480 cycles, far less than the 1 ms wait.
    quor_delay_ms(1);
    std::string got;
    while (quor_hal_serial_rx_available(&g_usart0)) got.push_back(static_cast<char>(quor_hal_serial_rx(&g_usart0)));
    EXPECT_EQ(got, "xyz");

    wire->send("stale");
    quor_delay_ms(1);
    EXPECT_TRUE(quor_hal_serial_rx_available(&g_usart0));
    // Clearing the Rx direction drops bytes that arrived but were never read.
    quor_hal_serial_clear(&g_usart0, QuorHalSerialDirectionRx);
    EXPECT_FALSE(quor_hal_serial_rx_available(&g_usart0));
  });
}

// ---- DMA ----

uint8_t g_pattern[1024];
uint8_t g_dma_buffer[1024];
uint32_t g_tx_complete;
uint32_t g_rx_events[8];
// Keeps counting past 8, so a test can see extra events that `g_rx_events` has no room to store.
uint32_t g_rx_event_count;

void fill_pattern() {
  // 7 is odd, so each run of 256 indices gives all 256 byte values. For example, i = 37 gives 262,
  // which wraps to 6. Swapped or repeated bytes then show up.
  for (size_t i = 0; i < sizeof g_pattern; i++) g_pattern[i] = static_cast<uint8_t>(i * 7 + 3);
}

QuorHalSerialHandle* g_tx_handle;
QuorHalSerialTxEvent g_tx_event;

// Records the last handle and event, and counts completions through the `context` pointer.
void count_tx(QuorHalSerialHandle* handle, QuorHalSerialTxEvent event, void* context) {
  g_tx_handle = handle;
  g_tx_event = event;
  (*static_cast<uint32_t*>(context))++;
}

// Records each event and takes any data it announces.
void record_rx(QuorHalSerialHandle* handle, QuorHalSerialRxEvent event, void*) {
  // Only the first eight events are stored; the count goes on past that.
  if (g_rx_event_count < 8) g_rx_events[g_rx_event_count] = event;
  g_rx_event_count++;
  if (event & (QuorHalSerialRxEventData | QuorHalSerialRxEventIdle)) {
    while (quor_hal_serial_rx_available(handle)) quor_hal_serial_rx(handle);
  }
}

TEST_F(Serial, DmaTransmitOfAFrameReachesTheWireIntactAndCompletesOnce) {
  fill_pattern();
  g_tx_complete = 0;
  attach(UartPort::Usart0);
  run_in_thread([&] {
    bring_up_chip();
    quor_hal_serial_init(&g_usart0, 11250000);
    quor_hal_serial_dma_init(&g_usart0);
    quor_hal_serial_set_tx_callback(&g_usart0, count_tx, &g_tx_complete);
    // The full 1024 bytes is the largest size the DMA size check allows.
    quor_hal_serial_dma_tx(&g_usart0, g_pattern, sizeof g_pattern);
    quor_delay_ms(2);
  });
  // Exactly one completion comes for the whole transfer, not one per chunk.
  EXPECT_EQ(g_tx_complete, 1u);
  EXPECT_EQ(g_tx_handle, &g_usart0);
  EXPECT_EQ(g_tx_event, QuorHalSerialTxEventComplete);
  ASSERT_EQ(sent.size(), sizeof g_pattern);
  for (size_t i = 0; i < sent.size(); i++) ASSERT_EQ(sent[i].byte, g_pattern[i]) << "byte " << i;
  // 1023 gaps of 160 cycles make 163680 cycles, about 0.91 ms at 180 MHz, which fits inside the 2
  // ms delay.
  EXPECT_EQ(sent.back().end_cycles - sent.front().end_cycles, 1023 * kFrame11M) << "the DMA kept the FIFO fed";
}

TEST_F(Serial, DmaReceiveFillsTheBufferThenReportsData) {
  fill_pattern();
  memset(g_dma_buffer, 0, sizeof g_dma_buffer);
  g_rx_event_count = 0;
  attach(UartPort::Usart0);
  run_in_thread([&] {
    bring_up_chip();
    quor_hal_serial_init(&g_usart0, 11250000);
    quor_hal_serial_dma_init(&g_usart0);
    quor_hal_serial_set_rx_callback(&g_usart0, record_rx, nullptr);
    // The buffer is as large as the pattern, so it fills exactly and a single Data event follows.
    quor_hal_serial_dma_rx_start(&g_usart0, g_dma_buffer, sizeof g_dma_buffer);
    wire->send(g_pattern, sizeof g_pattern);
    quor_delay_ms(2);
  });
  ASSERT_EQ(g_rx_event_count, 1u);
  EXPECT_EQ(g_rx_events[0], QuorHalSerialRxEventData);
  EXPECT_EQ(memcmp(g_dma_buffer, g_pattern, sizeof g_pattern), 0);
  // The wire dropped none of the 1024 bytes it delivered.
  EXPECT_EQ(wire->lost(), 0u);
}

// ---- receive interrupt ----

enum class Stimulus : uint8_t { OneByte, ThreeBytes, SeventeenBytes, Break, FramingError };

struct RxIrqCase {
  const char* name;
  uint32_t ier;
  uint32_t receive_trigger;  // FCR bits 6..7
  Stimulus stimulus;
  uint32_t expected;
};

class SerialRxInterrupt : public Serial, public ::testing::WithParamInterface<RxIrqCase> {};

TEST_P(SerialRxInterrupt, DecodesTheIdentificationIntoOneEvent) {
  const RxIrqCase c = GetParam();
  g_rx_event_count = 0;
  attach(UartPort::Usart0);
  run_in_thread([&] {
    bring_up_chip();
    quor_hal_serial_init(&g_usart0, 11250000);
    quor_hal_serial_set_rx_callback(&g_usart0, record_rx, nullptr);
    // The receive trigger field comes from the case. FIFO enable and DMA mode are set the same way
    // in every case.
    USART0->FCR = UART_FCR_FIFOE | UART_FCR_DMAM | (c.receive_trigger << UART_FCR_RT_SHIFT);
    USART0->IER = c.ier;
    switch (c.stimulus) {
      case Stimulus::OneByte:
        wire->send("1");
        break;
      case Stimulus::ThreeBytes:
        wire->send("abc");
        break;
      case Stimulus::SeventeenBytes:
        wire->send("0123456789abcdefg");
        break;
      case Stimulus::Break:
        wire->send_break();
        break;
      case Stimulus::FramingError:
        wire->send_framing_error('f');
        break;
    }
    quor_delay_ms(1);
  });
  // Each stimulus must decode into exactly one callback event.
  ASSERT_EQ(g_rx_event_count, 1u);
  EXPECT_EQ(g_rx_events[0], c.expected);
}

// Data and Idle use the receive-data interrupt; one byte at trigger setting 0 gives Data, and
// three bytes at setting 2 give Idle. The error cases use the line-status interrupt alone, with 17
// unread bytes giving overrun.
INSTANTIATE_TEST_SUITE_P(
    Hal, SerialRxInterrupt,
    ::testing::Values(
        RxIrqCase{"data", UART_IER_ERBFI, 0, Stimulus::OneByte, QuorHalSerialRxEventData},
        RxIrqCase{"idle", UART_IER_ERBFI, 2, Stimulus::ThreeBytes, QuorHalSerialRxEventIdle},
        RxIrqCase{"overrun", UART_IER_ELSI, 0, Stimulus::SeventeenBytes, QuorHalSerialRxEventOverrunError},
        RxIrqCase{"break", UART_IER_ELSI, 0, Stimulus::Break, QuorHalSerialRxEventBreak},
        RxIrqCase{"framing_error", UART_IER_ELSI, 0, Stimulus::FramingError, QuorHalSerialRxEventFrameError}),
    [](const ::testing::TestParamInfo<RxIrqCase>& info) { return info.param.name; });

// ---- refused calls ----

struct RefusedCase {
  const char* name;
  void (*call)();
  std::string message;
};

constexpr const char* kSerial = "quor_hal/serial.cpp";
// Expected text of the DMA size check. Both 0 and 1025 trip it, for transmit and for receive.
constexpr const char* kDmaSize = "size >= 1 && size <= kMaxDmaBytes";

// An id at `QuorHalSerialIdMax`, which the driver refuses as out of range.
QuorHalSerialHandle g_bad_id = {QuorHalSerialIdMax, true};

// Brings up Usart0 so that each refused call reaches its own check and not the not-initialised
// one.
void up() {
  bring_up_chip();
  quor_hal_serial_init(&g_usart0, 11250000);
}

class SerialRefused : public Serial, public ::testing::WithParamInterface<RefusedCase> {};
using SerialRefusedDeathTest = SerialRefused;

TEST_P(SerialRefusedDeathTest, StopsTheSystem) {
  const RefusedCase c = GetParam();
  EXPECT_EXIT(run_in_thread(c.call), kHalted, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Hal, SerialRefusedDeathTest,
    ::testing::Values(
        RefusedCase{"null_handle", [] { quor_hal_serial_rx_available(nullptr); },
                    failed_check("handle != nullptr", kSerial)},
        RefusedCase{"id_out_of_range", [] { quor_hal_serial_rx(&g_bad_id); }, "Invalid serial id"},
        RefusedCase{"init_twice",
                    [] {
                      up();
                      // The slot already holds the handle from `up()`, so a second init halts.
                      quor_hal_serial_init(&g_usart0, 115200);
                    },
                    failed_check("state.handle == nullptr", kSerial)},
        RefusedCase{"unsupported_baud",
                    [] {
                      bring_up_chip();
                      // 9599 is just below the lowest supported baud, so init refuses it.
                      quor_hal_serial_init(&g_usart0, 9599);
                    },
                    failed_check("quor_hal_serial_is_baud_rate_supported(handle, baud)")},
        RefusedCase{"unknown_flow_control",
                    [] {
                      up();
                      // 2 is neither of the two flow-control modes the check accepts.
                      quor_hal_serial_set_hw_flow_control(&g_usart0, QuorHalSerialHwFlowControl{2});
                    },
                    failed_check("mode == QuorHalSerialHwFlowControlNone || mode == QuorHalSerialHwFlowControlRtsCts")},
        RefusedCase{"pin_above_cts",
                    [] {
                      up();
                      // `QuorHalSerialPinMax` lies above Cts, the last pin the check allows.
                      quor_hal_serial_get_pin_state(&g_usart0, QuorHalSerialPinMax);
                    },
                    failed_check("pin <= QuorHalSerialPinCts")},
        RefusedCase{"dma_tx_of_0_bytes",
                    [] {
                      up();
                      // A DMA transmit of zero bytes fails the lower bound of the size check.
                      quor_hal_serial_dma_tx(&g_usart0, g_pattern, 0);
                    },
                    failed_check(kDmaSize, kSerial)},
        RefusedCase{"dma_tx_of_1025_bytes",
                    [] {
                      up();
                      // 1025 bytes is one more than the 1024-byte transfer that succeeds above.
                      quor_hal_serial_dma_tx(&g_usart0, g_pattern, 1025);
                    },
                    failed_check(kDmaSize, kSerial)},
        RefusedCase{"dma_rx_of_0_bytes",
                    [] {
                      up();
                      // A zero-byte receive buffer fails the same size check as transmit.
                      quor_hal_serial_dma_rx_start(&g_usart0, g_dma_buffer, 0);
                    },
                    failed_check(kDmaSize, kSerial)},
        RefusedCase{"dma_rx_of_1025_bytes",
                    [] {
                      up();
                      // 1025 bytes is one more than the 1024-byte receive that succeeds above.
                      quor_hal_serial_dma_rx_start(&g_usart0, g_dma_buffer, 1025);
                    },
                    failed_check(kDmaSize, kSerial)},
        RefusedCase{"dma_on_the_log_port", [] { quor_hal_serial_dma_init(&g_ulp_uart); },
                    failed_check("channel != QuorHalSerialDmaChannelNone")}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace hal_test
