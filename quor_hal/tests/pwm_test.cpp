// The status LED's PWM as the world's LED observer sees it: duties scaled to
// the period, the period from the core clock, start and stop.
#include "quor_hal/pwm.h"

#include "chip/clock.h"
#include "chip/mcpwm.h"
#include "model/gpio_model.h"
#include "quor_hal/clock.h"
#include "quor_hal/cortex.h"
#include "quor_hal/os.h"
#include "quor_hal/resources.h"
#include "rtos_sim.h"
#include "runtime_fixture.h"
#include "world/controls.h"
#include "world/world.h"

namespace hal_test {
namespace {

using runtime_test::RuntimeTest;
using world::LedColour;

class Pwm : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // The world's LED observer is reset so each test reads only its own outputs.
    world::reset();
  }
};

// The core on its 180 MHz PLL, as after the hardware layer's start-up.
void core_at_180_mhz() {
  // The order matters: the early Cortex set-up, then the OS, then the clock, which leaves the core
  // on its 180 MHz PLL.
  quor_hal_cortex_init_early();
  quor_hal_os_init();
  quor_hal_clock_init();
  ASSERT_EQ(SystemCoreClock, 180000000u);
}

struct RgbCase {
  const char* name;
  uint16_t value[3];
  uint32_t duty[3];
};

class PwmRgb : public Pwm, public ::testing::WithParamInterface<RgbCase> {};

// Duty is floor(value × period / 65536). With a 60000 period, 65535 gives 59999, 32768 gives
// 30000, 256 gives 234 and 1 gives 0.
TEST_P(PwmRgb, DutyIsThePeriodScaledByTheValue) {
  const RgbCase c = GetParam();
  run_in_thread([&] {
    core_at_180_mhz();
    quor_hal_pwm_init();
    quor_hal_pwm_start();
    quor_hal_pwm_set_rgb(c.value[0], c.value[1], c.value[2]);
    world::controls::Led led = world::controls::led();
    for (size_t i = 0; i < world::kLedColourCount; i++) {
      SCOPED_TRACE(testing::Message() << "colour " << i);
      // 180 MHz / 60000 = 3000, the same ratio the 40 MHz test gives.
      EXPECT_EQ(led.colour[i].period, 60000u);
      EXPECT_EQ(led.colour[i].duty, c.duty[i]);
      EXPECT_DOUBLE_EQ(led.colour[i].level, c.duty[i] / 60000.0) << "lit for the duty's share of the period";
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Hal, PwmRgb,
                         ::testing::Values(RgbCase{"FullOffHalf", {65535, 0, 32768}, {59999, 0, 30000}},
                                           RgbCase{"SmallValues", {1, 256, 65534}, {0, 234, 59998}}),
                         [](const ::testing::TestParamInfo<RgbCase>& info) { return std::string(info.param.name); });

TEST_F(Pwm, ThePeriodFollowsTheCoreClock) {
  run_in_thread([] {
    // No clock set-up is done here, so the PWM is initialised at the reset clock.
    ASSERT_EQ(SystemCoreClock, 40000000u) << "out of reset, the core runs on its 40 MHz reference";
    quor_hal_pwm_init();
    quor_hal_pwm_set_rgb(32768, 32768, 32768);
    world::controls::Led led = world::controls::led();
    // 40 MHz / 3000 = 13333.3, stored as 13333. Half scale gives 32768 × 13333 / 65536 = 6666.5,
    // stored as 6666.
    EXPECT_EQ(led[LedColour::Red].period, 13333u);
    EXPECT_EQ(led[LedColour::Red].duty, 6666u);
  });
}

TEST_F(Pwm, TheLedLightsOnlyBetweenStartAndStop) {
  run_in_thread([] {
    core_at_180_mhz();
    quor_hal_pwm_init();
    quor_hal_pwm_set_rgb(65535, 65535, 65535);
    // The duties are set but start has not run, so the LED stays dark.
    EXPECT_EQ(world::controls::led()[LedColour::Green].level, 0.0) << "not started: the pins are not the PWM's";

    quor_hal_pwm_start();
    EXPECT_GT(world::controls::led()[LedColour::Green].level, 0.99);
    rtos_sim::consume_cycles(1234);
    // Only channel 3's counter is checked, as a sign that the PWM is running.
    EXPECT_NE(static_cast<uint32_t>(MCPWM->CH[3].COUNTER), 0u) << "running";

    quor_hal_pwm_stop();
    world::controls::Led led = world::controls::led();
    for (size_t i = 0; i < world::kLedColourCount; i++) EXPECT_EQ(led.colour[i].level, 0.0) << "colour " << i;
    // After stop the pins no longer carry the PWM, so the blue pin rests at its pull-down level.
    EXPECT_FALSE(quor_hal_gpio_read(&gpio_pwm_blue)) << "the pin rests on its pull-down";
    rtos_sim::consume_cycles(1234);
    EXPECT_EQ(static_cast<uint32_t>(MCPWM->CH[3].COUNTER), 0u) << "stopped with the count reset";

    // Start after stop relights the LED with the duties set earlier, without calling set_rgb
    // again.
    quor_hal_pwm_start();
    EXPECT_GT(world::controls::led()[LedColour::Blue].level, 0.99) << "started again";
  });
}

}  // namespace
}  // namespace hal_test
