// The pin driver against the simulated board: edge callbacks for buttons and
// switch lines pressed in the world, reads that follow them, outputs, the
// slot limit and the calls it refuses.
#include "quor_hal/gpio.h"

#include <gmock/gmock.h>

#include "FreeRTOS.h"
#include "model/gpio_model.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"
#include "quor_hal/input_pins.h"
#include "quor_hal/resources.h"
#include "rtos_sim.h"
#include "runtime_fixture.h"
#include "world/controls.h"
#include "world/world.h"

namespace hal_test {
namespace {

using runtime_test::failed_check;
using runtime_test::RuntimeTest;
using world::Button;
using world::SwitchPosition;

// Tests the pin driver against the simulated board, each inside run_in_thread after SetUp resets
// the world. start_pins brings up the pin resources, and quor_hal_gpio_add_int_callback registers
// on_edge with a Calls record as context. world::controls then presses buttons or moves the
// switch, and let_the_world_act gives the simulation time to deliver the edges. on_edge records
// how often it ran and the line level each time, which the tests compare with the edges they
// expect. Output tests drive pads and read chip_sim's view of them; death tests expect a halt,
// matched by kHalted, at the slot limit and on refused arguments.
const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);

class Gpio : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // Runs after the runtime's own setup, so control states from an earlier test do not carry
    // over.
    world::reset();
  }
};
using GpioDeathTest = Gpio;

// The early stage runs first, then the full resource init that the pin callbacks rely on.
void start_pins() {
  quor_hal_resources_init_early();
  quor_hal_resources_init();
}

// What a callback saw: how often it ran and the line's level each time.
struct Calls {
  const GpioPin* pin;
  uint32_t count;
  // Holds the level seen by the first eight calls only, while count keeps counting past eight.
  bool level[8];
};

void on_edge(void* context) {
  auto* calls = static_cast<Calls*>(context);
  // Read inside the callback, so this is the line right after the edge: a falling edge records
  // false and a rising one true.
  if (calls->count < 8) calls->level[calls->count] = quor_hal_gpio_read(calls->pin);
  calls->count++;
}

// Blocks this task for a millisecond so the simulated world and the pin interrupts can run before
// the checks.
void let_the_world_act() { quor_delay_ms(1); }

struct ButtonCase {
  const char* name;
  Button button;
  const GpioPin* pin;
  GpioCondition cond;
  // Both counts are cumulative. OkBothEdges expects 1 call after the press and 2 after the
  // release; BackFalling expects 1 and 1; StartRising expects 0 and then 1.
  uint32_t calls_after_press;
  uint32_t calls_after_release;
};

class ButtonEdge : public Gpio, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(ButtonEdge, CallsBackOnTheRegisteredEdgesAndTheReadFollows) {
  const ButtonCase c = GetParam();
  run_in_thread([&] {
    start_pins();
    Calls calls{c.pin, 0, {}};
    quor_hal_gpio_add_int_callback(c.pin, c.cond, on_edge, &calls);
    EXPECT_TRUE(quor_hal_gpio_read(c.pin)) << "released, the line is high";

    world::controls::press(c.button);
    let_the_world_act();
    EXPECT_FALSE(quor_hal_gpio_read(c.pin));
    ASSERT_EQ(calls.count, c.calls_after_press);
    // Skipped for rising-only cases, where the press produces no call.
    if (calls.count > 0) {
      EXPECT_FALSE(calls.level[0]) << "the press is a falling edge";
    }

    world::controls::release(c.button);
    let_the_world_act();
    EXPECT_TRUE(quor_hal_gpio_read(c.pin));
    ASSERT_EQ(calls.count, c.calls_after_release);
    // The release level is checked only when the release itself produced a new call.
    if (calls.count > c.calls_after_press) {
      EXPECT_TRUE(calls.level[calls.count - 1]) << "the release is a rising edge";
    }
  });
}

INSTANTIATE_TEST_SUITE_P(
    Hal, ButtonEdge,
    ::testing::Values(ButtonCase{"OkBothEdges", Button::Ok, &gpio_sw_ok, GpioConditionRiseFall, 1, 2},
                      ButtonCase{"BackFalling", Button::Back, &gpio_sw_back, GpioConditionFall, 1, 1},
                      ButtonCase{"StartRising", Button::StartPause, &gpio_sw_start_pause, GpioConditionRise, 0, 1}),
    [](const ::testing::TestParamInfo<ButtonCase>& info) { return std::string(info.param.name); });

struct SwitchCase {
  const char* name;
  SwitchPosition from;
  SwitchPosition to;
  const GpioPin* from_pin;
  const GpioPin* to_pin;
};

class SwitchEdge : public Gpio, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchEdge, OnlyTheSelectedLineFalls) {
  const SwitchCase c = GetParam();
  run_in_thread([&] {
    start_pins();
    world::controls::set_switch(c.from);
    let_the_world_act();
    // Indexed by row of input_pins; only switch rows are filled and registered, each with its
    // row's own condition.
    Calls calls[8] = {};
    for (size_t row = 0; row < input_pins_count; row++) {
      if (input_pins[row].device != InputDeviceSwitch) continue;
      calls[row].pin = input_pins[row].gpio;
      quor_hal_gpio_add_int_callback(input_pins[row].gpio, input_pins[row].cond, on_edge, &calls[row]);
    }
    world::controls::set_switch(c.to);
    let_the_world_act();
    for (size_t row = 0; row < input_pins_count; row++) {
      if (input_pins[row].device != InputDeviceSwitch) continue;
      // Only the newly selected line gets a call; the old line's return high produces none under
      // these rows' conditions.
      EXPECT_EQ(calls[row].count, input_pins[row].gpio == c.to_pin ? 1u : 0u) << input_pins[row].name;
    }
    EXPECT_FALSE(quor_hal_gpio_read(c.to_pin));
    EXPECT_TRUE(quor_hal_gpio_read(c.from_pin));
  });
}

// The case names mark which slot kind the selected line uses: HP, ULP or UULP.
INSTANTIATE_TEST_SUITE_P(
    Hal, SwitchEdge,
    ::testing::Values(
        SwitchCase{"OffToVumoOnAnHpSlot", SwitchPosition::Off, SwitchPosition::Vumo, &gpio_sw_off, &gpio_sw_vumo},
        SwitchCase{"VumoToStatusOnAUlpSlot", SwitchPosition::Vumo, SwitchPosition::Status, &gpio_sw_vumo,
                   &gpio_sw_status},
        SwitchCase{"StatusToApps", SwitchPosition::Status, SwitchPosition::Apps, &gpio_sw_status, &gpio_sw_apps},
        SwitchCase{"AppsToSettings", SwitchPosition::Apps, SwitchPosition::Settings, &gpio_sw_apps, &gpio_sw_settings},
        SwitchCase{"SettingsToOffOnAUulpPin", SwitchPosition::Settings, SwitchPosition::Off, &gpio_sw_settings,
                   &gpio_sw_off}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

TEST_F(Gpio, PinInterruptsWaitForTheEndOfACriticalSection) {
  run_in_thread([] {
    start_pins();
    Calls calls{&gpio_sw_ok, 0, {}};
    quor_hal_gpio_add_int_callback(&gpio_sw_ok, GpioConditionFall, on_edge, &calls);
    taskENTER_CRITICAL();
    world::controls::press(Button::Ok);
    // Simulated cycles pass while the task stays inside the critical section, so the edge happens
    // but its interrupt must stay pending.
    for (int step = 0; step < 10; step++) rtos_sim::consume_cycles(1000);  // the press and its edge happen meanwhile
    uint32_t inside = calls.count;
    taskEXIT_CRITICAL();
    // No call inside the section, and exactly one once it ends.
    EXPECT_EQ(inside, 0u);
    EXPECT_EQ(calls.count, 1u);
  });
}

struct OutputCase {
  const char* name;
  GpioPin pin;
};

class Output : public Gpio, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(Output, DrivesThePadAndReadsWhatItDrives) {
  const OutputCase c = GetParam();
  // The pin's type value is reused directly as chip_sim's pad kind.
  const auto kind = static_cast<chip_sim::PadKind>(c.pin.type);
  run_in_thread([&] {
    quor_hal_gpio_init_simple(&c.pin, GpioModeOutputPushPull);
    // Going high, then low, then high checks both transitions and that each read returns the level
    // just written.
    for (bool level : {true, false, true}) {
      quor_hal_gpio_write(&c.pin, level);
      EXPECT_EQ(chip_sim::chip_drive(kind, c.pin.pin), level ? chip_sim::Drive::High : chip_sim::Drive::Low);
      EXPECT_EQ(quor_hal_gpio_read(&c.pin), level);
    }
    quor_hal_gpio_init_simple(&c.pin, GpioModeInput);
    // Switching the same pin back to input must stop driving the pad.
    EXPECT_EQ(chip_sim::chip_drive(kind, c.pin.pin), chip_sim::Drive::Floating) << "an input lets go of the pad";
  });
}

INSTANTIATE_TEST_SUITE_P(Hal, Output,
                         ::testing::Values(OutputCase{"Hp", {GpioTypeHp, 20}}, OutputCase{"Ulp", {GpioTypeUlp, 4}},
                                           OutputCase{"Uulp", {GpioTypeUulp, 3}}),
                         [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

TEST_F(Gpio, OpenDrainReleasesThePadUntilSwitchedToAnOutputWhichDrivesLow) {
  const GpioPin pin{GpioTypeHp, 20};
  run_in_thread([&] {
    // The high level is written before init. Open-drain still leaves the pad floating, and the
    // later push-pull init drives it low, as the checks expect.
    quor_hal_gpio_write(&pin, true);
    quor_hal_gpio_init(&pin, GpioModeOutputOpenDrain, GpioPullUp, GpioSpeedLow);
    EXPECT_EQ(chip_sim::chip_drive(chip_sim::PadKind::Hp, 20), chip_sim::Drive::Floating);
    EXPECT_TRUE(quor_hal_gpio_read(&pin)) << "released, the pull-up holds the line";
    quor_hal_gpio_init(&pin, GpioModeOutputPushPull, GpioPullUp, GpioSpeedLow);
    EXPECT_EQ(chip_sim::chip_drive(chip_sim::PadKind::Hp, 20), chip_sim::Drive::Low);
  });
}

TEST_F(GpioDeathTest, TheNinthHpRegistrationStops) {
  EXPECT_EXIT(run_in_thread([] {
                // Eight registrations fill the HP slots; the logs show how far the body got before
                // the halt.
                for (uint32_t i = 0; i < 8; i++) quor_hal_gpio_add_int_callback(unused_pins[i], GpioConditionFall, on_edge, nullptr);
                QUOR_LOG_I("GpioTest", "eight slots taken");
                // The ULP pins have slots of their own.
                quor_hal_gpio_add_int_callback(&gpio_sw_apps, GpioConditionFall, on_edge, nullptr);
                QUOR_LOG_I("GpioTest", "a ULP slot taken");
                // The ULP registration above took no HP slot, so this ninth HP registration is the
                // one that exceeds the limit.
                quor_hal_gpio_add_int_callback(unused_pins[8], GpioConditionFall, on_edge, nullptr);
              }),
              kHalted,
              ::testing::AllOf(::testing::HasSubstr("eight slots taken"), ::testing::HasSubstr("a ULP slot taken"),
                               ::testing::HasSubstr("Maximum HP/ULP interrupt count exceeded")));
}

constexpr const char* kGpio = "quor_hal/gpio.cpp";

struct RefusedCase {
  const char* name;
  void (*call)();
  std::string message;
};

class GpioRefused : public GpioDeathTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(GpioRefused, StopsWithAFailedCheck) {
  // Each call must halt; the message is built with failed_check, some cases with the file name and
  // some without.
  EXPECT_EXIT(run_in_thread([] { GetParam().call(); }), kHalted, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Hal, GpioRefused,
    ::testing::Values(
        RefusedCase{"UulpPullUp", [] { quor_hal_gpio_init(&gpio_sw_ok, GpioModeInput, GpioPullUp, GpioSpeedLow); },
                    failed_check("pull == GpioPullNo", kGpio)},
        RefusedCase{"NullCallback",
                    [] { quor_hal_gpio_add_int_callback(&gpio_sw_vumo, GpioConditionFall, nullptr, nullptr); },
                    failed_check("callback != nullptr", kGpio)},
        RefusedCase{"NullPin", [] { quor_hal_gpio_add_int_callback(nullptr, GpioConditionFall, on_edge, nullptr); },
                    failed_check("pin != nullptr", kGpio)},
        RefusedCase{"UulpPinFour",
                    [] {
                      // Pin 4 fails the UULP range check, while UULP pin 3 is accepted as an
                      // output above.
                      static const GpioPin pin{GpioTypeUulp, 4};
                      quor_hal_gpio_add_int_callback(&pin, GpioConditionFall, on_edge, nullptr);
                    },
                    failed_check("pin->pin < CHIP_UULP_PINS")},
        RefusedCase{"UlpOnHpForAnHpPin", [] { quor_hal_gpio_enable_ulp_on_hp(&gpio_ulp_uart_tx, 3); },
                    failed_check("ulp_gpio->type == GpioTypeUlp")}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hal_test
