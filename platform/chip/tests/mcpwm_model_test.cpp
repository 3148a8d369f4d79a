// The PWM as the status LED sees it: which settings light the LED, how
// brightly, and the base timer on simulated time.
#include "chip/mcpwm.h"

#include "chip/gpio.h"
#include "quor/core/kernel.h"
#include "rtos_sim.h"
#include "runtime_fixture.h"
#include "world/controls.h"
#include "world/world.h"

namespace chip_test {
namespace {

using world::LedColour;

// The runtime fixture's own setup runs first. The world is then reset, so the LED starts from
// empty state.
class McpwmModel : public runtime_test::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    world::reset();
  }
};

constexpr uint32_t kRedChannel = 0;  // on HP pad 7, function 10
constexpr uint32_t kRedPad = 7;

// One LED scenario: the register values to write and the expected level, as the share of each
// period the LED is lit, from 0.0 to 1.0.
struct LightCase {
  const char* name;
  uint32_t polarity;
  bool outputs_enabled;
  uint32_t timer_ctrl;
  uint32_t pad_config;  // the pad's controller CONFIG
  uint32_t duty;
  double level;
};

constexpr uint32_t kPeriod = 60000;
constexpr uint32_t kRun = MCPWM_TIMER_RUN | MCPWM_TIMER_MODE_FREE_RUNNING;
// Makes the pad an output with the PWM function selected, so the pad follows the channel rather
// than OUT_VALUE.
constexpr uint32_t kPwmPad = EGPIO_CONFIG_OUTPUT_ENABLE | (MCPWM_PAD_FUNCTION << EGPIO_CONFIG_MODE_SHIFT);
constexpr uint32_t kHigh = MCPWM_POLARITY_LOW_SIDE_HIGH;

class LedLight : public McpwmModel, public ::testing::WithParamInterface<LightCase> {};

TEST_P(LedLight, IsTheHighShareOfTheChannelDrivingItsPad) {
  const LightCase c = GetParam();
  run_in_thread([&] {
    MCPWM->OUTPUT_POLARITY = c.polarity;
    MCPWM->OUTPUT_ENABLE = c.outputs_enabled ? MCPWM_CHANNEL_BIT(kRedChannel) : 0u;
    MCPWM->CH[kRedChannel].PERIOD = kPeriod;
    MCPWM->CH[kRedChannel].DUTY = c.duty;
    MCPWM->CH[kRedChannel].TIMER_CTRL = c.timer_ctrl;
    EGPIO->PIN[kRedPad].OUT_VALUE = EGPIO_OUT_VALUE;  // shows only while the pad is a plain GPIO output
    EGPIO->PIN[kRedPad].CONFIG = c.pad_config;
    // The LED is read after every register and pad write above, so it reflects the final
    // configuration.
    world::controls::Led led = world::controls::led();
    EXPECT_EQ(led[LedColour::Red].period, kPeriod);
    EXPECT_EQ(led[LedColour::Red].duty, c.duty) << "the registers are visible whatever the pad does";
    EXPECT_DOUBLE_EQ(led[LedColour::Red].level, c.level);
    EXPECT_DOUBLE_EQ(led[LedColour::Green].level, 0.0);
  });
}

// The cases trace as follows. Active high gives 15000/60000 = 0.25, and active low inverts that to
// 0.75. A duty of 65000 is above the period and reads as fully on. A stopped timer or another mode
// holds the idle level: 0.0 active high, 1.0 active low. Disabled outputs or an input pad stay
// dark. A plain GPIO output shows OUT_VALUE, fully on.
INSTANTIATE_TEST_SUITE_P(
    Chip, LedLight,
    ::testing::Values(LightCase{"ActiveHigh", kHigh, true, kRun, kPwmPad, 15000, 0.25},
                      LightCase{"ActiveLow", 0, true, kRun, kPwmPad, 15000, 0.75},
                      LightCase{"DutyAbovePeriod", kHigh, true, kRun, kPwmPad, 65000, 1.0},
                      LightCase{"TimerStopped", kHigh, true, MCPWM_TIMER_MODE_FREE_RUNNING, kPwmPad, 15000, 0.0},
                      LightCase{"StoppedActiveLowIsHigh", 0, true, MCPWM_TIMER_MODE_FREE_RUNNING, kPwmPad, 15000, 1.0},
                      LightCase{"OtherTimerMode", kHigh, true, MCPWM_TIMER_RUN | (1u << MCPWM_TIMER_MODE_SHIFT),
                                kPwmPad, 15000, 0.0},
                      LightCase{"OutputsDisabled", kHigh, false, kRun, kPwmPad, 15000, 0.0},
                      LightCase{"PadIsAnInput", kHigh, true, kRun, 0, 15000, 0.0},
                      LightCase{"PadIsAGpioOutputHigh", kHigh, true, kRun, EGPIO_CONFIG_OUTPUT_ENABLE, 15000, 1.0}),
    [](const ::testing::TestParamInfo<LightCase>& info) { return std::string(info.param.name); });

TEST_F(McpwmModel, TheBaseTimerCountsCoreCyclesStopsAndResets) {
  run_in_thread([] {
    auto& ch = MCPWM->CH[kRedChannel];
    ch.PERIOD = kPeriod;
    ch.TIMER_CTRL = kRun;
    // The two reads bracket consume_cycles(1000), so their difference is at least 1000. The upper
    // bound leaves room for cycles the reads themselves spend.
    uint32_t first = ch.COUNTER;
    rtos_sim::consume_cycles(1000);
    uint32_t second = ch.COUNTER;
    EXPECT_GE(second - first, 1000u);
    EXPECT_LT(second - first, 1200u) << "the count follows the core's cycles";
    quor_delay_ms(1);  // 180000 cycles: three periods and the count wraps
    // The delay covers three 60000-cycle periods, so the count must have wrapped and stay below
    // the period.
    EXPECT_LT(static_cast<uint32_t>(ch.COUNTER), kPeriod);

    // Keeping the mode but dropping RUN stops the timer without clearing the count.
    ch.TIMER_CTRL = MCPWM_TIMER_MODE_FREE_RUNNING;
    uint32_t held = ch.COUNTER;
    quor_delay_ms(1);
    EXPECT_EQ(static_cast<uint32_t>(ch.COUNTER), held) << "a stopped timer holds its count";
    // RESET zeroes the count and does not stay set, as the next line checks.
    ch.TIMER_CTRL = MCPWM_TIMER_MODE_FREE_RUNNING | MCPWM_TIMER_RESET;
    EXPECT_EQ(static_cast<uint32_t>(ch.COUNTER), 0u);
    EXPECT_EQ(static_cast<uint32_t>(ch.TIMER_CTRL) & MCPWM_TIMER_RESET, 0u) << "the reset command reads 0";
  });
}

}  // namespace
}  // namespace chip_test
