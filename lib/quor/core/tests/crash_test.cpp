// Crash reports: what they say, where they come from, and that the chip halts.
#include "quor/core/check.h"

#include <cstring>

#include "FreeRTOS.h"
#include "quor/core/log.h"
#include "timers.h"
#include "quor/core/kernel.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

using CrashDeathTest = RuntimeTest;

const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);

TEST_F(CrashDeathTest, ReportNamesTheThreadAndTheMessageThenHalts) {
  EXPECT_EXIT(run_in_thread([] { quor_crash("Something broke"); }), kHalted,
              "\\[CRASH\\]\\[test\\] Something broke"
              "\r\n\tr0 : [0-9a-f]+.*\r\n\tr11 : [0-9a-f]+\r\n\tlr : [0-9a-f]+"
              "\r\n\tstack watermark: [0-9]+"
              "\r\n\t     heap total: [0-9]+\r\n\t      heap free: [0-9]+\r\n\t heap watermark: [0-9]+\r\n\n"
              "\r\nSystem halted. Connect debugger for more info\r\n");
}

struct MessageCase {
  const char* name;
  void (*crash)();
  const char* text;
  const char* condition;  // a failed check's, as written; null for an explicit crash
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class CrashMessage : public RuntimeTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(CrashMessage, MarkersBecomeTheirTexts) {
  const MessageCase& c = GetParam();
  const std::string report = std::string("\\[test\\] ") + c.text;
  EXPECT_EXIT(run_in_thread(c.crash), kHalted,
              c.condition ? failed_check(c.condition, "lib/quor/core/tests/crash_test.cpp") + ".*" + report : report);
}

INSTANTIATE_TEST_SUITE_P(
    Runtime, CrashMessage,
    ::testing::Values(MessageCase{"check", [] { quor_check(1 == 2); }, "quor_check failed", "1 == 2"},
                      MessageCase{"assert", [] { quor_assert(false); }, "quor_assert failed", "false"},
                      MessageCase{"bare", [] { quor_crash(); }, "Fatal Error", nullptr},
                      MessageCase{"kernel", [] { configASSERT(0); }, "FreeRTOS Assert", "0"},
                      MessageCase{"abort", [] { abort(); }, "AbortHandler", nullptr}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

void crashing_isr() { quor_check(false); }

TEST_F(CrashDeathTest, FromAnInterruptTheReportNamesItAndHasNoStackLine) {
  EXPECT_EXIT(run_in_thread([] {
                port_irq_set_handler(17, crashing_isr);
                port_irq_enable(17);
                port_irq_set_pending(17);
              }),
              kHalted,
              failed_check("false", "lib/quor/core/tests/crash_test.cpp") +
                  ".*\\[CRASH\\]\\[ISR 33\\] quor_check failed\r\n\tr0 : [0-9a-f]+(\r\n\tr[0-9]+ : [0-9a-f]+)*"
              "\r\n\tlr : [0-9a-f]+\r\n\t     heap total");
}

TEST_F(CrashDeathTest, ACrashWhileTheThreadHoldsTheLogStillReports) {
  // The crashing thread holds the log mutex (it is inside a log handler):
  // its own report must not be dropped as if another thread were writing.
  EXPECT_EXIT(run_in_thread([] {
                quor_log_add_handler({[](const uint8_t* data, size_t size, void*) {
                                        if (size == 7 && memcmp(data, "trigger", 7) == 0) quor_crash("inside a log handler");
                                      },
                                      nullptr});
                quor_log_puts("trigger");
              }),
              kHalted, "\\[CRASH\\]\\[test\\] inside a log handler");
}

TEST_F(CrashDeathTest, ACrashWhileAnotherThreadHoldsTheLogStillReports) {
  // A writer is preempted by the tick in the middle of its line (inside the
  // log's handlers, holding the log's lock); another thread of its priority
  // takes the core and crashes. The crash path owns the output: the report
  // comes out whole after the writer's cut line.
  EXPECT_EXIT(
      run_in_thread([this] {
        quor_log_add_handler({[](const uint8_t* data, size_t size, void*) {
                                if (size != 9 || memcmp(data, "cut short", 9) != 0) return;
                                // Busy mid-line until preempted (reading the cycle counter lets time pass).
                                const uint32_t until = quor_get_tick() + 1000;
                                while (quor_get_tick() < until) port_cycle_counter();
                              },
                              nullptr});
        start_thread("crasher", [] {
          quor_delay_ms(5);
          quor_crash("while the log was busy");
        });
        QUOR_LOG_I("writer", "cut short");
        quor_delay_ms(2000);
      }),
      kHalted,
      "\\[writer\\] [^\r\n]*\r\n\033\\[0;31m\\[CRASH\\]\\[crasher\\] while the log was busy\r\n\tr0 : [0-9a-f]+.*"
      "\r\nSystem halted. Connect debugger for more info\r\n");
}

TEST_F(CrashDeathTest, ATaskThatIsNoRuntimeThreadHaltsToo) {
  // The kernel's timer task runs timer callbacks: no runtime thread there.
  EXPECT_EXIT(run_in_thread([] {
                static StaticTimer_t buffer;
                TimerHandle_t t = xTimerCreateStatic("boom", 5, pdFALSE, nullptr,
                                                     [](TimerHandle_t) { quor_crash("in a timer"); }, &buffer);
                xTimerStart(t, 0);
                quor_delay_ms(100);
              }),
              kHalted, "\\[CRASH\\]\\[TimersSrv\\] in a timer");
}

}  // namespace
}  // namespace runtime_test
