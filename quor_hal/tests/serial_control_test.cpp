// The port owner: the log on its port, claims of ports, and the log leaving
// and coming back as its port is claimed and released, all seen on the
// wires of the world.
#include "quor_hal/serial_control.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "model/uart_model.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"
#include "quor/core/thread.h"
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

// Exit status the death tests below expect from a halted port; `EXPECT_EXIT` matches it together
// with the failure message.
const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);
// At 230400 baud a bit lasts 180e6 / 230400 = 781.25 cycles, so a 10-bit frame is 7812.5 cycles;
// quarter cycles keep that whole, at 31250.
constexpr uint64_t kFrameQuarterCycles230k = 10 * 3125;  // 10 bits x divisor at 180 MHz
// At 115200 baud a frame is 15625 cycles, kept as 62500 quarter cycles like the 230400 one.
constexpr uint64_t kFrameQuarterCycles115k = 10 * 6250;

// What one wire received.
struct Received {
  // Bytes in the order the wire received them, each with the cycle its frame ended.
  std::vector<WireByte> bytes;

  std::string text() const { return text_of(bytes); }
  // Time between the ends of the last byte and of the one `back` before it.
  uint64_t span_of_last(size_t back) const {
    // The caller needs at least `back + 1` bytes; with fewer, the index wraps below zero.
    // `span_of_last(10)` covers the ten frames between the eleventh-last byte and the last one.
    return bytes.back().end_cycles - bytes[bytes.size() - 1 - back].end_cycles;
  }
};

class SerialControl : public SerialTestBase {
 protected:
  void SetUp() override {
    SerialTestBase::SetUp();
    // Wires are made here, outside the firmware's threads: their memory is
    // the host's.
    log_wire.emplace(UartPort::UlpUart);
    // The callback captures `this` and appends each byte with its frame end. The wire therefore
    // must not outlive the fixture, which holds it as a member.
    log_wire->on_chip_byte([this](uint8_t b, uint64_t at) { log_port.bytes.push_back({b, at}); });
    // Usart0 is the link port. It should stay silent unless a test moves the log onto it.
    link_wire.emplace(UartPort::Usart0);
    link_wire->on_chip_byte([this](uint8_t b, uint64_t at) { link_port.bytes.push_back({b, at}); });
  }

  std::optional<world::UartWire> log_wire;
  std::optional<world::UartWire> link_wire;
  Received log_port;
  Received link_port;
};
using SerialControlDeathTest = SerialControl;

// Logs one line and lets the port send it.
void log_line(const char* text) {
  QUOR_LOG_I("Test", "%s", text);
  quor_delay_ms(10);
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Only `bring_up_chip` and `init` run first, so whatever reaches the wire is the default log
// setup: the ULP UART at 230400.
TEST_F(SerialControl, TheLogLeavesOnTheLogPortAt230400Unchanged) {
  run_in_thread([] {
    bring_up_chip();
    quor_hal_serial_control_init();
    log_line("hello, log port");
  });
  std::string text = log_port.text();
  // The line carries the level and tag, then an escape sequence, then the message and a CR LF
  // ending.
  EXPECT_TRUE(contains(text, "[I][Test] \033[0mhello, log port\r\n"));
  const std::string& log = runtime_test::captured_log();
  // The port's whole output must equal the tail of the captured log. Any byte that is dropped,
  // added or altered on the way breaks this.
  EXPECT_EQ(log.substr(log.size() - text.size()), text) << "the port carries every log byte from its start";
  // Ten frames at 230400: 10 × 31250 / 4 = 78125 cycles. Multiplying before dividing keeps the
  // half cycle that 31250 / 4 would lose.
  EXPECT_EQ(log_port.span_of_last(10), 10 * kFrameQuarterCycles230k / 4);
  // With the log on the ULP UART, the link wire must receive nothing at all.
  EXPECT_EQ(link_port.text(), "");
}

TEST_F(SerialControl, TheOwnerThreadRunsAtTheHighestPriority) {
  run_in_thread([] {
    bring_up_chip();
    quor_hal_serial_control_init();
    // The list is enumerated into and must be freed with `quor_thread_list_free` once the search
    // is done.
    QuorThreadList* list = quor_thread_list_alloc();
    ASSERT_TRUE(quor_thread_enumerate(list));
    const QuorThreadListItem* owner = nullptr;
    for (size_t i = 0; i < quor_thread_list_size(list); i++) {
      const QuorThreadListItem* item = quor_thread_list_get_at(list, i);
      // A matching name is the only test used. If several threads share the name, the last one in
      // the list wins.
      if (std::string(item->name) == "SerialControlDriver") owner = item;
    }
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->priority, QuorThreadPriorityHighest);
    // The stack size is checked as a plain number of 512.
    EXPECT_EQ(owner->stack_size, 512u);
    quor_thread_list_free(list);
  });
}

TEST_F(SerialControl, AClaimedPortCannotBeClaimedAgain) {
  run_in_thread([] {
    bring_up_chip();
    quor_hal_serial_control_init();
    // Before any claim, `is_acquired` reports the port free.
    EXPECT_FALSE(quor_hal_serial_control_is_acquired(QuorHalSerialIdUsart0));
    QuorHalSerialHandle* link = quor_hal_serial_control_acquire(QuorHalSerialIdUsart0);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->id, QuorHalSerialIdUsart0);
    // A second acquire of a held id returns `nullptr` instead of handing out a second handle.
    EXPECT_EQ(quor_hal_serial_control_acquire(QuorHalSerialIdUsart0), nullptr);
    EXPECT_TRUE(quor_hal_serial_control_is_acquired(QuorHalSerialIdUsart0)) << "the first claim stands";
    // Claims are per port: holding Usart0 leaves Uart1 unclaimed.
    EXPECT_FALSE(quor_hal_serial_control_is_acquired(QuorHalSerialIdUart1));
    log_line("still logging");
  });
  EXPECT_TRUE(contains(log_port.text(), "still logging")) << "claiming another port leaves the log alone";
}

TEST_F(SerialControl, ClaimingTheLogPortSilencesTheLogUntilReleaseThenItResumesAtTheConfiguredBaud) {
  run_in_thread([] {
    bring_up_chip();
    quor_hal_serial_control_init();
    log_line("before the claim");

    // The ULP UART is the log port, so this claim takes it away from the log. Lines logged while
    // the claim holds are missing from the wire afterwards, so they are not kept for later.
    QuorHalSerialHandle* port = quor_hal_serial_control_acquire(QuorHalSerialIdUlpuart);
    ASSERT_NE(port, nullptr);
    log_line("while claimed");
    // The claimant sets its own baud. Its bytes ("mine") reach the same wire the log used.
    quor_hal_serial_init(port, 9600);  // the claimant's own use of the port
    const uint8_t mine[] = {'m', 'i', 'n', 'e'};
    quor_hal_serial_tx(port, mine, sizeof mine, QuorWaitForever);
    quor_delay_ms(10);
    // The new baud only shows after the release: the line "after the release" goes out at 115200,
    // not 230400 or 9600.
    quor_hal_serial_control_set_logging_config(QuorHalSerialIdUlpuart, 115200);  // waits for the release
    log_line("still claimed");

    quor_hal_serial_control_release(port);
    // Release clears the claim at once, before the next log line goes out.
    EXPECT_FALSE(quor_hal_serial_control_is_acquired(QuorHalSerialIdUlpuart));
    log_line("after the release");
  });
  std::string text = log_port.text();
  EXPECT_TRUE(contains(text, "before the claim"));
  EXPECT_FALSE(contains(text, "while claimed"));
  EXPECT_FALSE(contains(text, "still claimed"));
  EXPECT_TRUE(contains(text, "mine"));
  EXPECT_TRUE(contains(text, "after the release\r\n"));
  // Ten frames at 115200: 10 × 62500 / 4 = 156250 cycles.
  EXPECT_EQ(log_port.span_of_last(10), 10 * kFrameQuarterCycles115k / 4) << "at the baud configured meanwhile";
}

TEST_F(SerialControl, TheLogMovesToAnotherPortAndToNone) {
  run_in_thread([] {
    bring_up_chip();
    quor_hal_serial_control_init();
    // After the move, the ULP UART's clock gate is off. Logging then goes only to Usart0.
    quor_hal_serial_control_set_logging_config(QuorHalSerialIdUsart0, 115200);
    EXPECT_FALSE(quor_hal_bus_is_enabled(QuorHalBusUlpSCLK_UART)) << "the old log port is down";
    log_line("on the link port");

    // `QuorHalSerialIdMax` is taken as "no port". After it, neither the Usart0 gate
    // (`USART1_SCLK`, as the port tests show) nor the ULP gate stays on.
    quor_hal_serial_control_set_logging_config(QuorHalSerialIdMax, 230400);
    EXPECT_FALSE(quor_hal_bus_is_enabled(QuorHalBusUSART1_SCLK));
    EXPECT_FALSE(quor_hal_bus_is_enabled(QuorHalBusUlpSCLK_UART));
    log_line("on no port");
  });
  EXPECT_TRUE(contains(link_port.text(), "on the link port"));
  EXPECT_FALSE(contains(log_port.text(), "on the link port"));
  // Joining both wires' text checks that the line reached neither of them.
  EXPECT_FALSE(contains(link_port.text() + log_port.text(), "on no port"));
}

TEST_F(SerialControl, LoggingConfigBeforeTheOwnerExistsDoesNothing) {
  run_in_thread([] {
    bring_up_chip();
    // No owner exists yet, so this call changes nothing. The Usart0 gate stays off, and the later
    // `init` still puts the log on the ULP UART.
    quor_hal_serial_control_set_logging_config(QuorHalSerialIdUsart0, 115200);
    EXPECT_FALSE(quor_hal_bus_is_enabled(QuorHalBusUSART1_SCLK));
    quor_hal_serial_control_init();  // and the owner then starts as usual, on the log port
    log_line("first line");
  });
  EXPECT_TRUE(contains(log_port.text(), "first line"));
}

struct RefusedCase {
  const char* name;
  void (*call)();
  std::string message;
};

void start_owner() {
  bring_up_chip();
  quor_hal_serial_control_init();
}

// A death test: each case runs in a child process that must halt with `kHalted` and print the
// case's message.
class SerialControlRefusedDeathTest : public SerialControl, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SerialControlRefusedDeathTest, StopsTheSystem) {
  const RefusedCase c = GetParam();
  // `EXPECT_EXIT` matches the message against the child's stderr.
  EXPECT_EXIT(run_in_thread(c.call), kHalted, c.message);
}

// Both out-of-range bauds trip the same check, so they share one expected message.
constexpr const char* kLogBaudRange = "baud >= kMinLogBaud && baud <= kMaxLogBaud";

// Its second field is false, where the port tests' handles have true. Releasing it trips the
// `handle->in_use` check.
QuorHalSerialHandle g_unclaimed = {QuorHalSerialIdUart1, false};

INSTANTIATE_TEST_SUITE_P(
    Hal, SerialControlRefusedDeathTest,
    ::testing::Values(RefusedCase{"init_twice",
                                  [] {
                                    start_owner();
                                    // A second `init` finds the owner pointer already set and
                                    // halts.
                                    quor_hal_serial_control_init();
                                  },
                                  failed_check("quor_hal_serial_control == nullptr")},
                      RefusedCase{"acquire_before_the_owner_exists",
                                  [] { quor_hal_serial_control_acquire(QuorHalSerialIdUart1); },
                                  failed_check("quor_hal_serial_control != nullptr")},
                      RefusedCase{"logging_on_port_4",
                                  [] {
                                    start_owner();
                                    // Id 4 lies above `QuorHalSerialIdMax`, the highest id the
                                    // check allows.
                                    quor_hal_serial_control_set_logging_config(static_cast<QuorHalSerialId>(4), 230400);
                                  },
                                  failed_check("id <= QuorHalSerialIdMax")},
                      RefusedCase{"logging_at_9599_baud",
                                  [] {
                                    start_owner();
                                    // 9599 is refused by the baud range check.
                                    quor_hal_serial_control_set_logging_config(QuorHalSerialIdUlpuart, 9599);
                                  },
                                  failed_check(kLogBaudRange)},
                      RefusedCase{"logging_at_4000001_baud",
                                  [] {
                                    start_owner();
                                    // 4000001 is refused by the same range check from the other
                                    // side.
                                    quor_hal_serial_control_set_logging_config(QuorHalSerialIdUlpuart, 4000001);
                                  },
                                  failed_check(kLogBaudRange)},
                      RefusedCase{"releasing_an_unclaimed_port",
                                  [] {
                                    start_owner();
                                    // The owner is running, so the halt comes from the handle
                                    // check and not from the owner check.
                                    quor_hal_serial_control_release(&g_unclaimed);
                                  },
                                  failed_check("handle->in_use", "quor_hal/serial_control.cpp")}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace hal_test
