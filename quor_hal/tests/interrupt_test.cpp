// The run-time interrupt table: installation rules, priorities, time
// accounting, names.
#include "quor_hal/interrupt.h"

#include "quor_hal/cortex.h"

#include "FreeRTOS.h"
#include "runtime_fixture.h"

namespace hal_test {
namespace {

using runtime_test::failed_check;
using runtime_test::RuntimeTest;

// Every death test here expects the process to exit with the port's halt status, and also matches
// the check message written to stderr.
const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);

struct NameCase {
  uint32_t exception_number;
  // The two null cases sit on each side of the named range: 16 falls between SysTick (15) and
  // TIMER0 (18), and 91 is one past TASS_P2P (90).
  const char* name;  // null: none
};

class InterruptName : public ::testing::TestWithParam<NameCase> {};

TEST_P(InterruptName, IsTheChipsNameOrNone) {
  const NameCase c = GetParam();
  const char* name = quor_hal_interrupt_get_name(c.exception_number);
  if (c.name) {
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.name);
  } else {
    EXPECT_EQ(name, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Hal, InterruptName,
                         ::testing::Values(NameCase{2, "NMI"}, NameCase{3, "HardFault"}, NameCase{5, "BusFault"},
                                           NameCase{15, "SysTick"}, NameCase{18, "TIMER0"}, NameCase{49, "UDMA0"},
                                           NameCase{54, "USART0"}, NameCase{65, "QEI"}, NameCase{68, "EGPIO_PIN_0"},
                                           NameCase{75, "EGPIO_PIN_7"}, NameCase{90, "TASS_P2P"}, NameCase{0, nullptr},
                                           NameCase{16, nullptr}, NameCase{91, nullptr}));

// Hardware priority is 10 − value. Normal is value 0 (10), Highest is 3 (7), Lowest is −3 (13) and
// KamiSama is 6 (4).
TEST(InterruptPriority, HardwarePriorityIsTenMinusTheValue) {
  EXPECT_EQ(quor_hal_interrupt_hardware_priority(QuorHalInterruptPriorityNormal), 10);
  EXPECT_EQ(quor_hal_interrupt_hardware_priority(QuorHalInterruptPriorityHighest), 7);
  EXPECT_EQ(quor_hal_interrupt_hardware_priority(QuorHalInterruptPriorityLowest), 13);
  EXPECT_EQ(quor_hal_interrupt_hardware_priority(QuorHalInterruptPriorityKamiSama), 4);
  // The IRQ number is the exception number minus 16. TIMER0 is exception 18, so IRQ 2. QEI is
  // exception 65, so IRQ 49. Both agree with the name table above.
  EXPECT_EQ(quor_hal_interrupt_irqn(QuorHalInterruptIdTimer0), 2u);
  EXPECT_EQ(quor_hal_interrupt_irqn(QuorHalInterruptIdQEI), 49u);
}

class InterruptTable : public RuntimeTest {};
using InterruptTableDeathTest = InterruptTable;

TEST_F(InterruptTableDeathTest, PriorityValuesFourAndFiveAreRefused) {
  // Values 4 and 5 would map to hardware priorities 6 and 5, and both are rejected by the
  // valid_priority check.
  for (int value : {4, 5}) {
    EXPECT_EXIT(run_in_thread([value] {
                  quor_hal_interrupt_set_isr_ex(QuorHalInterruptIdTimer1, static_cast<QuorHalInterruptPriority>(value),
                                                [](void*) {}, nullptr);
                }),
                kHalted, failed_check("valid_priority(priority)"));
  }
}

TEST_F(InterruptTableDeathTest, InstallingTwiceIsACheckFailure) {
  EXPECT_EXIT(run_in_thread([] {
                // The first install leaves the entry's isr set, so the second one fails the e.isr
                // == nullptr check.
                quor_hal_interrupt_set_isr(QuorHalInterruptIdTimer0, [](void*) {}, nullptr);
                quor_hal_interrupt_set_isr(QuorHalInterruptIdTimer0, [](void*) {}, nullptr);
              }),
              kHalted, failed_check("e.isr == nullptr"));
}

int g_calls;
// Adds the context's weight, which shows the handler received its own context pointer, then burns
// a known 5000 cycles.
void count_and_work(void* context) {
  g_calls += *static_cast<int*>(context);
  rtos_sim::consume_cycles(5000);  // the handler's own work
}

TEST_F(InterruptTable, HandlerRunsWithItsContextAndItsTimeIsCounted) {
  run_in_thread([] {
    static int weight = 7;
    quor_hal_cortex_init_early();  // the cycle counter the accounting reads
    quor_hal_interrupt_set_isr(QuorHalInterruptIdTimer2, nullptr, nullptr);  // null first is fine
    quor_hal_interrupt_set_isr(QuorHalInterruptIdTimer2, count_and_work, &weight);
    uint32_t before = quor_hal_interrupt_get_time_in_isr_total();
    // Setting the IRQ pending delivers it before this call returns, which is why g_calls can be
    // checked on the next line.
    port_irq_set_pending(quor_hal_interrupt_irqn(QuorHalInterruptIdTimer2));
    EXPECT_EQ(g_calls, 7);
    uint32_t spent = quor_hal_interrupt_get_time_in_isr_total() - before;
    EXPECT_GE(spent, 5000u);
    // The handler's 5000 cycles plus under 1000 cycles of dispatch overhead.
    EXPECT_LT(spent, 6000u);
    // Removed: disabled, a new request is not delivered.
    quor_hal_interrupt_set_isr(QuorHalInterruptIdTimer2, nullptr, nullptr);
    // With no handler installed the IRQ is disabled, so this request runs nothing and g_calls
    // stays 7.
    port_irq_set_pending(quor_hal_interrupt_irqn(QuorHalInterruptIdTimer2));
    EXPECT_EQ(g_calls, 7);
  });
}

std::vector<std::string>* g_order;
void log_normal(void*) { g_order->push_back("normal"); }
void log_kami(void*) { g_order->push_back("kamisama"); }

TEST_F(InterruptTable, OnlyKamiSamaGetsThroughACriticalSection) {
  std::vector<std::string> order;
  order.reserve(8);  // interrupt handlers must not allocate
  run_in_thread([&] {
    g_order = &order;
    quor_hal_interrupt_set_isr(QuorHalInterruptIdTimer0, log_normal, nullptr);
    // KamiSama maps to hardware priority 4. Inside the critical section only this handler runs at
    // once; Timer0, at hardware priority 10, waits until taskEXIT_CRITICAL.
    quor_hal_interrupt_set_isr_ex(QuorHalInterruptIdTimer1, QuorHalInterruptPriorityKamiSama, log_kami, nullptr);
    taskENTER_CRITICAL();
    port_irq_set_pending(quor_hal_interrupt_irqn(QuorHalInterruptIdTimer0));
    port_irq_set_pending(quor_hal_interrupt_irqn(QuorHalInterruptIdTimer1));
    order.push_back("inside");
    taskEXIT_CRITICAL();
    order.push_back("after");
  });
  // "normal" lands between "inside" and "after", so the deferred Timer0 handler runs during
  // taskEXIT_CRITICAL itself.
  EXPECT_EQ(order, (std::vector<std::string>{"kamisama", "inside", "normal", "after"}));
}

}  // namespace
}  // namespace hal_test
