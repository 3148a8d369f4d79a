// Kernel operations of the runtime: delays, the scheduler lock, masks.
#include "quor/core/kernel.h"

#include "FreeRTOS.h"
#include "runtime_fixture.h"
#include "task.h"

namespace runtime_test {
namespace {

class KernelOps : public RuntimeTest {};

struct DelayCase {
  uint32_t ms;
  // Expected tick count that elapses for `ms`.
  uint32_t ticks;
};

class DelayMs : public RuntimeTest, public ::testing::WithParamInterface<DelayCase> {};

// Example: a 10 ms delay advances the tick by 11, while a 0 ms delay advances it by none.
TEST_P(DelayMs, SleepsOneTickMoreSoThatWholeMillisecondsPass) {
  const DelayCase c = GetParam();
  run_in_thread([&] {
    uint32_t start = quor_get_tick();
    quor_delay_ms(c.ms);
    EXPECT_EQ(quor_get_tick() - start, c.ticks);
  });
}

INSTANTIATE_TEST_SUITE_P(Runtime, DelayMs,
                         ::testing::Values(DelayCase{0, 0}, DelayCase{1, 2}, DelayCase{10, 11}, DelayCase{1000, 1001}));

// The equal-priority thread's entry lands between "before" and "after", so even a 0 ms delay gives
// up the processor.
TEST_F(KernelOps, DelayZeroYieldsToAnEqualPriorityThread) {
  std::vector<std::string> order;
  run_in_thread([&] {
    QuorThread* other = start_thread("other", [&] { order.push_back("other"); });
    order.push_back("before");
    quor_delay_ms(0);
    order.push_back("after");
    quor_thread_join(other);
  });
  EXPECT_EQ(order, (std::vector<std::string>{"before", "other", "after"}));
}

TEST_F(KernelOps, DelayUsSpinsOnTheCycleCounter) {
  run_in_thread([] {
    uint32_t start = port_cycle_counter();
    quor_delay_us(250);
    uint32_t spent = port_cycle_counter() - start;
    // The bounds use 180 cycles per microsecond: at least 45000 cycles for 250 µs, plus at most
    // 2000 cycles of overhead.
    EXPECT_GE(spent, 250u * 180u);
    EXPECT_LT(spent, 250u * 180u + 2000u);
  });
}

TEST_F(KernelOps, LockSuspendsTheSchedulerAndRestoresIt) {
  run_in_thread([] {
    EXPECT_TRUE(quor_kernel_is_running());
    // The lock returns the state it found: 0 when the scheduler was running, 1 when it was already
    // suspended.
    EXPECT_EQ(quor_kernel_lock(), 0);
    EXPECT_FALSE(quor_kernel_is_running());
    EXPECT_EQ(quor_kernel_lock(), 1);  // already suspended
    EXPECT_EQ(quor_kernel_restore_lock(0), 0);
    EXPECT_TRUE(quor_kernel_is_running());
    // A state other than those two, such as 5, returns -1.
    EXPECT_EQ(quor_kernel_restore_lock(5), -1);
  });
}

TEST_F(KernelOps, MaskedCountsAsInterruptContextOnlyOnceTheSchedulerRuns) {
  // During firmware startup the scheduler is not running yet, so a set PRIMASK alone does not
  // count as interrupt context.
  rtos_sim::set_firmware_startup(true);
  port_set_primask(1);
  EXPECT_FALSE(quor_kernel_is_irq_or_masked());
  port_set_primask(0);
  rtos_sim::set_firmware_startup(false);
  run_in_thread([] {
    EXPECT_FALSE(quor_kernel_is_irq_or_masked());
    __QuorCriticalInfo info = __quor_critical_enter();
    EXPECT_TRUE(quor_kernel_is_irq_or_masked());
    EXPECT_FALSE(info.from_isr);
    __QuorCriticalInfo nested = __quor_critical_enter();
    // The outer entry takes the thread form; once masked, a second entry takes the interrupt form.
    EXPECT_TRUE(nested.from_isr);  // masked now: the interrupt form nests
    __quor_critical_exit(nested);
    EXPECT_TRUE(quor_kernel_is_irq_or_masked());
    __quor_critical_exit(info);
    EXPECT_FALSE(quor_kernel_is_irq_or_masked());
  });
}

using KernelOpsDeathTest = KernelOps;

// A delay of even one tick inside a critical section trips the kernel's check.
TEST_F(KernelOpsDeathTest, DelayingWithInterruptsMaskedIsACheckFailure) {
  EXPECT_EXIT(run_in_thread([] {
                __quor_critical_enter();
                quor_delay_tick(1);
              }),
              ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS),
              failed_check("!quor_kernel_is_irq_or_masked()", "lib/quor/core/kernel.cpp"));
}

}  // namespace
}  // namespace runtime_test
