// The board's start-up of the pins: unused pins and input lines as the
// board needs them, the pin interrupts, and the group interrupts nobody uses.
#include "quor_hal/resources.h"

#include "chip/core.h"
#include "chip/irq.h"
#include "model/gpio_model.h"
#include "quor/core/kernel.h"
#include "rtos_sim.h"
#include "runtime_fixture.h"
#include "world/world.h"

namespace hal_test {
namespace {

using chip_sim::Drive;
using runtime_test::RuntimeTest;

class Resources : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    world::reset();
  }
};
using ResourcesDeathTest = Resources;

void drive(const GpioPin* pin, Drive d) {
  rtos_sim::HostScope host;
  // The pin is captured by value, and the external drive is changed on the host side through a
  // posted call.
  rtos_sim::post([pin = *pin, d] { chip_sim::set_external_drive(static_cast<chip_sim::PadKind>(pin.type), pin.pin, d); });
}

TEST_F(Resources, InitEarlyLeavesUnusedPinsAsInputsWithPullUp) {
  run_in_thread([] {
    quor_hal_resources_init_early();
    for (const GpioPin* pin : unused_pins) {
      SCOPED_TRACE(testing::Message() << "HP pin " << int{pin->pin});
      EXPECT_EQ(chip_sim::chip_drive(chip_sim::PadKind::Hp, pin->pin), Drive::Floating) << "not an output";
      // Before anything drives it, the pin reads high, which shows the pull-up is on.
      EXPECT_TRUE(quor_hal_gpio_read(pin)) << "left open, the pull-up holds it high";
      drive(pin, Drive::Low);
      // The 1 ms delay gives the posted drive change time to reach the pad before the read.
      quor_delay_ms(1);
      EXPECT_FALSE(quor_hal_gpio_read(pin)) << "an input follows the outside";
      // Releasing the pin again keeps one pin's low level from reaching any later check.
      drive(pin, Drive::Floating);
    }
  });
}

TEST_F(Resources, InitEarlyMakesEveryInputLineReadable) {
  run_in_thread([] {
    quor_hal_resources_init_early();
    // At power-on the switch stands at Off: that line alone is active.
    for (size_t row = 0; row < input_pins_count; row++) {
      const InputPin& line = input_pins[row];
      // The lines read active-low: only the switch's Off line reads false, and every other line
      // reads true.
      bool selected = line.device == InputDeviceSwitch && line.pos == InputSwitchPositionOff;
      EXPECT_EQ(quor_hal_gpio_read(line.gpio), !selected) << line.name;
      // Every input line, the active one included, must be left undriven by the chip.
      EXPECT_EQ(chip_sim::chip_drive(static_cast<chip_sim::PadKind>(line.gpio->type), line.gpio->pin), Drive::Floating)
          << line.name;
    }
  });
}

TEST_F(Resources, InitEnablesThePinInterruptsBelowTheKernelMask) {
  run_in_thread([] {
    quor_hal_resources_init_early();
    quor_hal_resources_init();
    // Ten pin IRQs must be enabled, each at NVIC priority 5.
    for (uint32_t irq : {52u, 53u, 54u, 55u, 56u, 57u, 58u, 59u, 18u, 21u}) {
      EXPECT_TRUE(chip_nvic_is_enabled(irq)) << irq;
      EXPECT_EQ(chip_nvic_get_priority(irq), 5u) << irq;
    }
    // These three IRQs must stay disabled after init.
    for (uint32_t irq : {50u, 51u, 19u}) EXPECT_FALSE(chip_nvic_is_enabled(irq)) << irq;
  });
  EXPECT_NE(log_text().find("[I][QuorHalResources] Init OK"), std::string::npos) << log_text();
}

class GroupInterrupt : public ResourcesDeathTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(GroupInterrupt, StopsTheSystem) {
  const uint32_t irq = GetParam();
  EXPECT_EXIT(run_in_thread([irq] {
                quor_hal_resources_init();
                // Init leaves the group IRQs disabled, so the test enables one and sets it pending
                // by hand to reach its handler, which halts with "Not implemented".
                chip_nvic_enable(irq);
                chip_nvic_set_pending(irq);
              }),
              ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS), "Not implemented");
}

INSTANTIATE_TEST_SUITE_P(Hal, GroupInterrupt,
                         ::testing::Values(uint32_t{ChipIrqHpGpioGroup0}, uint32_t{ChipIrqHpGpioGroup1},
                                           uint32_t{ChipIrqUlpGpioGroup}));

}  // namespace
}  // namespace hal_test
