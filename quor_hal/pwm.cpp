/*
 * Drives the status LED's three colours from three motor-control PWM channels that share one
 * period. quor_hal_pwm_init sets the period with zero duty and enables the outputs.
 * quor_hal_pwm_start resets and runs the timers together, then hands the pins to the PWM.
 * quor_hal_pwm_set_rgb scales 16-bit brightness to counts. quor_hal_pwm_stop releases the pins and
 * leaves the timers held in reset.
 */
#include "quor_hal/pwm.h"

#include "chip/clock.h"
#include "chip/mcpwm.h"
#include "quor/core/check.h"
#include "quor_hal/bus.h"
#include "quor_hal/critical_section.h"
#include "quor_hal/resources.h"

namespace {

constexpr uint32_t kPwmHz = 3000;
constexpr uint32_t kColours = 3;
constexpr uint32_t kChannel[kColours] = {0, 2, 3};  // red, green, blue
const GpioPin* const kPin[kColours] = {&gpio_pwm_red, &gpio_pwm_green, &gpio_pwm_blue};

// Set by quor_hal_pwm_init; until then it is 0, so duty() gives 0 whatever the brightness.
uint32_t quor_hal_pwm_period;  // counts per period, the same on every channel

// Scales 0..65535 to counts in 64 bits, so the product cannot overflow. With a period of 40000
// counts, 32768 gives 20000 and 65535 gives 39999.
uint32_t duty(uint16_t value) { return static_cast<uint32_t>(uint64_t{quor_hal_pwm_period} * value / 65536u); }

}  // namespace

void quor_hal_pwm_init() {
  quor_hal_bus_enable(QuorHalBusMCPWM_PCLK);
  uint32_t period = SystemCoreClock / kPwmHz;
  // A period of 0 would mean a core clock below 3 kHz.
  quor_check(period > 0 && period <= MCPWM_PERIOD_MAX);  // the timers count 16 bits
  QuorHalCriticalSection critical;
  quor_hal_pwm_period = period;
  MCPWM->OUTPUT_POLARITY = MCPWM_POLARITY_LOW_SIDE_HIGH | MCPWM_POLARITY_HIGH_SIDE_HIGH;
  uint32_t channels = 0;
  for (uint32_t ch : kChannel) {
    MCPWM->CH[ch].PERIOD = period;
    MCPWM->CH[ch].DUTY = 0;
    MCPWM->CH[ch].TIMER_CTRL = MCPWM_TIMER_MODE_FREE_RUNNING;
    channels |= MCPWM_CHANNEL_BIT(ch);
  }
  MCPWM->OUTPUT_MODE |= channels;  // independent outputs
  MCPWM->OUTPUT_ENABLE |= channels;
}

void quor_hal_pwm_start() {
  {
    QuorHalCriticalSection critical;
    // Re-armed from a count of 0 together, so the colours stay in phase.
    for (uint32_t ch : kChannel) MCPWM->CH[ch].TIMER_CTRL = MCPWM_TIMER_MODE_FREE_RUNNING | MCPWM_TIMER_RESET;
    for (uint32_t ch : kChannel) MCPWM->CH[ch].TIMER_CTRL = MCPWM_TIMER_MODE_FREE_RUNNING | MCPWM_TIMER_RUN;
  }
  for (const GpioPin* pin : kPin) {
    quor_hal_gpio_init_ex(pin, GpioModeOutputPushPull, GpioPullNo, GpioSpeedLow, GpioAltFnPwm);
  }
}

void quor_hal_pwm_stop() {
  for (const GpioPin* pin : kPin) quor_hal_gpio_init(pin, GpioModeInput, GpioPullDown, GpioSpeedLow);
  QuorHalCriticalSection critical;
  for (uint32_t ch : kChannel) MCPWM->CH[ch].TIMER_CTRL = MCPWM_TIMER_MODE_FREE_RUNNING | MCPWM_TIMER_RESET;
}

void quor_hal_pwm_set_rgb(uint16_t red, uint16_t green, uint16_t blue) {
  const uint16_t value[kColours] = {red, green, blue};
  QuorHalCriticalSection critical;
  // All three duties are written in one critical section, so no interrupt sees a mix of old and
  // new colours.
  for (uint32_t i = 0; i < kColours; i++) MCPWM->CH[kChannel[i]].DUTY = duty(value[i]);
}
