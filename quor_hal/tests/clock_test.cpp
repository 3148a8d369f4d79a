// Clock start-up: the core on the 180 MHz PLL, the 1 ms OS tick through the
// hardware layer's SysTick handler, the QSPI flash clock switch, the cycle
// counter and reset.
#include "quor_hal/clock.h"

#include "FreeRTOS.h"
#include "chip/clock.h"
#include "chip/core.h"
#include "model/core_model.h"
#include "quor_hal/cortex.h"
#include "quor_hal/interrupt.h"
#include "quor_hal/os.h"
#include "rtos_sim.h"
#include "runtime_fixture.h"
#include "task.h"

namespace hal_test {
namespace {

using runtime_test::RuntimeTest;

// Clock keeps RuntimeTest's set-up as it is. ClockDeathTest is the same fixture under a name
// ending in DeathTest, which googletest schedules before other suites.
class Clock : public RuntimeTest {};
using ClockDeathTest = Clock;

TEST_F(Clock, InitRunsTheCoreAt180MHzWithAMillisecondTick) {
  run_in_thread([] {
    quor_hal_cortex_init_early();
    quor_hal_clock_init_early();
    EXPECT_EQ(quor_hal_cpu_get_cycles_per_us(), 40u);  // out of reset: the 40 MHz reference
    // In this test quor_hal_os_init comes before quor_hal_clock_init, and each writes its own Init
    // OK line, checked after the thread ends.
    quor_hal_os_init();
    quor_hal_clock_init();
    EXPECT_EQ(SystemCoreClock, 180000000u);
    EXPECT_EQ(quor_hal_cpu_get_cycles_per_us(), 180u);
    // SysTick counts LOAD down to 0 inclusive, so the reload is one less than the cycles per tick:
    // 180,000,000 / 1,000 - 1 = 179,999.
    EXPECT_EQ(SysTick->LOAD, 179999u);
    EXPECT_EQ(SysTick->CTRL & (SysTick_CTRL_ENABLE | SysTick_CTRL_TICKINT), SysTick_CTRL_ENABLE | SysTick_CTRL_TICKINT);
    EXPECT_EQ(chip_scb_get_priority(ChipExceptionSysTick), 15u);
    uint32_t qspi = M4CLK->QSPI_CLK_CONFIG_REG;
    EXPECT_EQ((qspi >> M4CLK_QSPI_SOURCE_SHIFT) & 0xFu, 2u);
    EXPECT_EQ((qspi >> M4CLK_QSPI_DIV_SHIFT) & 0x3Fu, 1u);
    EXPECT_TRUE(qspi & M4CLK_QSPI_GATE);
    EXPECT_EQ(M4CLK->INTF_PLL_CONFIG_REG, 160000u);
  });
  EXPECT_NE(log_text().find("[I][QuorHalOs] Init OK"), std::string::npos) << log_text();
  EXPECT_NE(log_text().find("[I][QuorHalClock] Init OK"), std::string::npos) << log_text();
}

TEST_F(Clock, TheKernelTicksThroughTheSysTickHandlerAndItsTimeIsCounted) {
  run_in_thread([] {
    quor_hal_cortex_init_early();
    quor_hal_os_init();
    quor_hal_clock_init();
    uint32_t isr_before = quor_hal_interrupt_get_time_in_isr_total();
    uint64_t cycles_before = rtos_sim::now_cycles();
    TickType_t ticks_before = xTaskGetTickCount();
    vTaskDelay(10);
    EXPECT_EQ(xTaskGetTickCount() - ticks_before, 10u);
    // At a 1 ms tick, ten ticks are 10 × 180,000 core cycles. The tolerance of one tick's worth
    // allows for where in a tick the delay began.
    EXPECT_NEAR(static_cast<double>(rtos_sim::now_cycles() - cycles_before), 10 * 180000.0, 180000.0);
    // Every tick passes through the hardware layer's SysTick handler, which adds its time to the
    // ISR total, so the total must have grown.
    EXPECT_GT(quor_hal_interrupt_get_time_in_isr_total(), isr_before);
  });
}

TEST_F(Clock, QspiSwitchToAnAbsentClockIsRefusedAndKeepsTheOldClock) {
  run_in_thread([] {
    // The interface PLL is not running yet.
    uint32_t before = M4CLK->QSPI_CLK_CONFIG_REG | M4CLK_QSPI_GATE;
    // The current value with the gate bit set is written first, so the check after the refused
    // call compares the whole register, gate included.
    M4CLK->QSPI_CLK_CONFIG_REG = before;
    EXPECT_EQ(quor_hal_qspi_flash_clk_config(2, 1, false, false), kQuorHalClockSourceAbsent);
    EXPECT_EQ(M4CLK->QSPI_CLK_CONFIG_REG, before);
    // The two flags ask for the swallow and odd-divider bits; both are checked below, along with
    // divider 3.
    EXPECT_EQ(quor_hal_qspi_flash_clk_config(0, 3, true, true), 0u);
    uint32_t after = M4CLK->QSPI_CLK_CONFIG_REG;
    EXPECT_EQ((after >> M4CLK_QSPI_DIV_SHIFT) & 0x3Fu, 3u);
    EXPECT_TRUE(after & M4CLK_QSPI_SWALLOW);
    EXPECT_TRUE(after & M4CLK_QSPI_ODD_DIV);
    EXPECT_TRUE(after & M4CLK_QSPI_GATE);
  });
}

TEST_F(Clock, TheCycleCounterStartsAtZeroAndCountsCoreCycles) {
  run_in_thread([] {
    rtos_sim::consume_cycles(100000);
    quor_hal_cortex_init_early();
    uint64_t core_start = rtos_sim::now_cycles();
    uint32_t start = quor_hal_cpu_get_cycle_count();
    // The 100,000 cycles consumed before quor_hal_cortex_init_early are not in the reading, which
    // shows the early init restarted the counter.
    EXPECT_LT(start, 1000u);  // only the few calls since the reset, not the 100000 before
    rtos_sim::consume_cycles(5000);
    uint64_t core_spent = rtos_sim::now_cycles() - core_start;
    // The difference is taken on 32-bit unsigned readings, so it stays right even if the counter
    // wraps between them.
    uint32_t spent = quor_hal_cpu_get_cycle_count() - start;
    EXPECT_GE(spent, 5000u);
    EXPECT_NEAR(static_cast<double>(spent), static_cast<double>(core_spent), 16.0);  // one register read apart
  });
}

TEST_F(ClockDeathTest, SystemResetTakesTheCoreDown) {
  // The empty pattern accepts any output, so only the exit code the simulator gives for a reset is
  // checked.
  EXPECT_EXIT(run_in_thread([] { quor_hal_cortex_system_reset(); }),
              ::testing::ExitedWithCode(chip_sim::kResetExitStatus), "");
}

}  // namespace
}  // namespace hal_test
