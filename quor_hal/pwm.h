// The status LED's PWM: three channels of the motor-control PWM at 3 kHz,
// red on channel 0, green on 2, blue on 3.
#pragma once

#include <stdint.h>

void quor_hal_pwm_init();
// Starts the channels and hands the LED pins to them.
void quor_hal_pwm_start();
// Darkens the LED: its pins become pulled-down inputs and the timers stop.
void quor_hal_pwm_stop();
// Brightness of each colour, 0..65535.
void quor_hal_pwm_set_rgb(uint16_t red, uint16_t green, uint16_t blue);
