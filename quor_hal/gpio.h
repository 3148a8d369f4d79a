// The chip's pins: high-power SoC pins (HP), ultra-low-power pins (ULP) and
// the four always-on pins of the power domain controller (UULP). How a pin
// is configured, read and watched by interrupt. Every configuration change
// runs inside a critical section.
#pragma once

#include <stdint.h>

enum GpioType : uint8_t {
  GpioTypeHp = 0,
  GpioTypeUlp = 1,
  GpioTypeUulp = 2,
};

struct GpioPin {
  GpioType type;
  uint8_t pin;  // the pin number within its kind
};
static_assert(sizeof(GpioPin) == 2, "a pin is two bytes");

enum GpioMode : uint8_t {
  GpioModeInput = 0,
  GpioModeOutputPushPull = 1,
  GpioModeOutputOpenDrain = 2,
};

enum GpioPull : uint8_t {
  GpioPullNo = 0,
  GpioPullUp = 1,
  GpioPullDown = 2,
};

enum GpioSpeed : uint8_t {
  GpioSpeedLow = 0,
  GpioSpeedHigh = 1,
};

// The pin-mux function number 0..15. The same number means different
// signals on different pins; the names say what this board uses each for.
typedef uint8_t GpioAltFn;
constexpr GpioAltFn GpioAltFnGpio = 0;
constexpr GpioAltFn GpioAltFnUsart0 = 2;       // USART0 signals
constexpr GpioAltFn GpioAltFnQeiPhase = 3;     // the decoder's phase inputs
constexpr GpioAltFn GpioAltFnUlpOnHp = 3;      // a ULP signal routed to its HP pad
constexpr GpioAltFn GpioAltFnUart1 = 6;        // UART1 receive
constexpr GpioAltFn GpioAltFnUlpToSoc = 6;     // a ULP pin's signal to a SoC peripheral
constexpr GpioAltFn GpioAltFnUart1TxOnHp = 9;  // UART1 transmit
constexpr GpioAltFn GpioAltFnUlpUart = 9;      // the ULP UART on its pins
constexpr GpioAltFn GpioAltFnPwm = 10;         // motor-control PWM outputs

enum GpioCondition : uint8_t {
  GpioConditionRise = 0,
  GpioConditionFall = 1,
  GpioConditionRiseFall = 2,
};

typedef void (*GpioExtiCallback)(void* context);

void quor_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn);
void quor_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed);
void quor_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode);
// Drives an output pin.
void quor_hal_gpio_write(const GpioPin* pin, bool level);
bool quor_hal_gpio_read(const GpioPin* pin);
// Routes a ULP peripheral signal of `ulp_gpio` to the matching HP pad.
void quor_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn);
void quor_hal_gpio_add_int_callback(const GpioPin* pin, GpioCondition cond, GpioExtiCallback callback, void* context);

// The pins' interrupt handlers, installed by the board's start-up
// (quor_hal_resources_init): HP slot `slot` 0..7 (interrupts 52..59), the
// ULP slots (interrupt 18), the UULP pins (interrupt 21).
void quor_hal_gpio_hp_slot_isr(uint8_t slot);
void quor_hal_gpio_ulp_isr();
void quor_hal_gpio_uulp_isr();
