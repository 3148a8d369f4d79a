// The board: which pin is wired to what, and the start-up of the pins.
#pragma once

#include <stddef.h>

#include "quor_hal/gpio.h"
#include "quor_hal/input_pins.h"

extern const GpioPin gpio_usart0_rts;
extern const GpioPin gpio_usart0_tx;
extern const GpioPin gpio_usart0_rx;
extern const GpioPin gpio_usart0_cts;
extern const GpioPin gpio_ulp_uart_rx;
extern const GpioPin gpio_ulp_uart_tx;
extern const GpioPin gpio_uart1_rx;
extern const GpioPin gpio_uart1_tx;
extern const GpioPin gpio_i_uart1_rx;
extern const GpioPin gpio_i_uart1_tx;
extern const GpioPin gpio_ulp_2;
extern const GpioPin gpio_ulp_i_3;
extern const GpioPin gpio_pwm_red;
extern const GpioPin gpio_pwm_green;
extern const GpioPin gpio_pwm_blue;
extern const GpioPin gpio_encoder_a;
extern const GpioPin gpio_encoder_b;
extern const GpioPin gpio_i_encoder_a;
extern const GpioPin gpio_i_encoder_b;
extern const GpioPin gpio_sw_ok;
extern const GpioPin gpio_sw_start_pause;
extern const GpioPin gpio_sw_back;
extern const GpioPin gpio_sw_off;
extern const GpioPin gpio_sw_vumo;
extern const GpioPin gpio_sw_settings;
extern const GpioPin gpio_sw_apps;
extern const GpioPin gpio_sw_status;

extern const GpioPin* const unused_pins[12];

void quor_hal_resources_init_early();
void quor_hal_resources_init();

// The button that asks the start-up update hook for a firmware update when
// held at power-up.
constexpr InputButton dfu_boot_button = InputButtonOk;
constexpr InputButtonMask dfu_boot_button_mask = InputButtonMaskOk;
