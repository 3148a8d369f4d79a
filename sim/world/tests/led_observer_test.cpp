// The LED observer against the status LED's PWM as the hardware layer
// programs it: which samples reach a watcher, and at which simulated time.
// Samples are collected on the host's memory (the vectors live outside the
// firmware-side test bodies) and checked once the run has ended.
#include "world/led_observer.h"

#include <vector>

#include "quor/core/kernel.h"
#include "quor_hal/clock.h"
#include "quor_hal/cortex.h"
#include "quor_hal/os.h"
#include "quor_hal/pwm.h"
#include "rtos_sim.h"
#include "runtime_fixture.h"
#include "world/controls.h"
#include "world/world.h"

namespace world_test {
namespace {

using world::LedColour;
using world::led_observer::Sample;

constexpr uint64_t kCyclesPerUs = rtos_sim::kCyclesPerSecond / 1000000u;
constexpr uint32_t kPwmPeriod = 60000;  // 3 kHz at 180 MHz

// The first time on the watcher's grid (every `period_us` from
// `start_cycles`) at or after `t_cycles`: when a change made then is seen.
uint64_t seen_at_us(uint64_t start_cycles, uint64_t period_us, uint64_t t_cycles) {
  uint64_t period = period_us * kCyclesPerUs;
  return (start_cycles + (t_cycles - start_cycles + period - 1) / period * period) / kCyclesPerUs;
}

// A sample's time is when the LED was read: the core runs a hardware event a
// few cycles after it falls due (the idle task's kernel call), which may
// carry it into the next microsecond, never further.
::testing::AssertionResult SampledAt(const Sample& s, uint64_t due_us) {
  if (s.time_us == due_us || s.time_us == due_us + 1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "sampled at " << s.time_us << " us, due at " << due_us << " us";
}

class LedObserver : public runtime_test::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    world::reset();
  }

  // The core on its 180 MHz PLL and the LED's PWM started, dark.
  static void start_led() {
    quor_hal_cortex_init_early();
    quor_hal_os_init();
    quor_hal_clock_init();
    quor_hal_pwm_init();
    quor_hal_pwm_start();
  }

  // A watcher that records into `into` (host memory, outside the body).
  static uint32_t record(std::vector<Sample>& into, uint32_t period_us = 1000) {
    return world::led_observer::watch([&into](const Sample& s) { into.push_back(s); }, period_us);
  }
};

// One colour setting made at a known time, and what it lights.
struct Step {
  uint64_t at_cycles;
  uint32_t red_duty, green_duty, blue_duty;
};

TEST_F(LedObserver, ReportsTheFirstSampleAtOnceThenEveryChangeAtTheNextSample) {
  std::vector<Sample> samples;
  std::vector<Step> steps;
  uint64_t start_cycles = 0;
  run_in_thread([&] {
    start_led();
    start_cycles = rtos_sim::now_cycles();
    record(samples);
    auto set = [&](uint16_t r, uint16_t g, uint16_t b) {
      quor_hal_pwm_set_rgb(r, g, b);
      world::controls::Led led = world::controls::led();
      steps.push_back({rtos_sim::now_cycles(), led[LedColour::Red].duty, led[LedColour::Green].duty, led[LedColour::Blue].duty});
    };
    quor_delay_ms(3);
    set(65535, 0, 32768);
    quor_delay_ms(5);
    set(65535, 0, 32768);  // the same again: nothing changes, nothing reported
    quor_delay_ms(5);
    set(0, 65535, 0);
    quor_delay_ms(1);
    set(1, 2, 3);
    quor_delay_ms(4);
  });
  ASSERT_EQ(samples.size(), 4u) << "the first sample and one per change, none for a setting that changed nothing";
  EXPECT_EQ(samples[0].time_us, start_cycles / kCyclesPerUs) << "the first sample is taken at once";
  for (size_t i = 0; i < world::kLedColourCount; i++) {
    EXPECT_EQ(samples[0].led.colour[i].level, 0.0) << "started dark, colour " << i;
    EXPECT_EQ(samples[0].led.colour[i].period, kPwmPeriod);
  }
  const Step* expected[] = {&steps[0], &steps[2], &steps[3]};
  for (size_t n = 0; n < 3; n++) {
    SCOPED_TRACE(testing::Message() << "change " << n);
    const Sample& s = samples[n + 1];
    const Step& step = *expected[n];
    EXPECT_TRUE(SampledAt(s, seen_at_us(start_cycles, 1000, step.at_cycles))) << "seen at the first 1 ms sample after the change";
    EXPECT_EQ(s.led[LedColour::Red].duty, step.red_duty);
    EXPECT_EQ(s.led[LedColour::Green].duty, step.green_duty);
    EXPECT_EQ(s.led[LedColour::Blue].duty, step.blue_duty);
    EXPECT_DOUBLE_EQ(s.led[LedColour::Red].level, double(step.red_duty) / kPwmPeriod);
  }
  EXPECT_EQ(samples[1].led[LedColour::Red].duty, 59999u) << "full red";
  EXPECT_EQ(samples[1].led[LedColour::Blue].duty, 30000u) << "half blue";
}

TEST_F(LedObserver, EachWatcherSamplesAtItsOwnPeriod) {
  std::vector<Sample> fine, coarse;
  uint64_t start_cycles = 0, change_cycles = 0;
  run_in_thread([&] {
    start_led();
    start_cycles = rtos_sim::now_cycles();
    record(fine, 250);
    record(coarse, 10000);
    quor_delay_ms(2);
    quor_hal_pwm_set_rgb(0, 0, 65535);
    change_cycles = rtos_sim::now_cycles();
    quor_delay_ms(12);
  });
  ASSERT_EQ(fine.size(), 2u);
  ASSERT_EQ(coarse.size(), 2u);
  EXPECT_TRUE(SampledAt(fine[1], seen_at_us(start_cycles, 250, change_cycles)));
  EXPECT_TRUE(SampledAt(coarse[1], (start_cycles + 10000 * kCyclesPerUs) / kCyclesPerUs));
  EXPECT_LT(fine[1].time_us, change_cycles / kCyclesPerUs + 250) << "seen within a 250 us period of the change";
  EXPECT_EQ(fine[1].led[LedColour::Blue].duty, 59999u);
  EXPECT_EQ(coarse[1].led[LedColour::Blue].duty, 59999u);
}

TEST_F(LedObserver, UnwatchStopsOneWatcherEvenFromItsOwnCallback) {
  std::vector<Sample> kept, stopped, self_stopping;
  run_in_thread([&] {
    start_led();
    record(kept);
    uint32_t stopped_id = record(stopped);
    // Stops itself on its second sample (the first change).
    static uint32_t self_id = 0;
    self_id = world::led_observer::watch([&self_stopping](const Sample& s) {
      self_stopping.push_back(s);
      if (self_stopping.size() == 2) world::led_observer::unwatch(self_id);
    });
    world::led_observer::unwatch(stopped_id);
    world::led_observer::unwatch(stopped_id);  // twice: ignored
    world::led_observer::unwatch(12345);       // never given: ignored
    for (uint16_t v : {1000, 2000, 3000}) {
      quor_delay_ms(2);
      quor_hal_pwm_set_rgb(v, v, v);
    }
    quor_delay_ms(2);
  });
  EXPECT_EQ(kept.size(), 4u) << "the first sample and three changes";
  EXPECT_EQ(stopped.size(), 1u) << "only the first sample, taken before unwatch";
  EXPECT_EQ(self_stopping.size(), 2u) << "nothing after the callback unwatched itself";
}

TEST_F(LedObserver, WorldResetForgetsEveryWatcher) {
  std::vector<Sample> samples;
  // Watching from before a fresh start of the world (host side, no run yet).
  record(samples);
  ASSERT_EQ(samples.size(), 1u) << "the first sample comes at once";
  world::reset();
  run_in_thread([&] {
    start_led();
    quor_hal_pwm_set_rgb(65535, 65535, 65535);
    quor_delay_ms(5);
  });
  EXPECT_EQ(samples.size(), 1u) << "a watcher outlived world::reset()";
}

}  // namespace
}  // namespace world_test
