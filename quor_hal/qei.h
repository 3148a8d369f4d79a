// The rotary encoder, counted by the chip's quadrature decoder. Movement is
// reported as signed step counts: the first step from rest at once, then
// what accumulated, every 10 ms while turning. A period without movement
// puts the driver back at rest and the count back to 0.
#pragma once

#include <stdint.h>

enum QuorHalQeiState : uint8_t {
  HalQeiStateIDLE = 0,
  HalQeiStateStart = 1,
  HalQeiStateRotation = 2,
  HalQeiStateStop = 3,
};

// Called in the decoder's interrupt with the steps since the last report.
typedef void (*QuorHalQeiDeltaPosCallback)(int16_t delta, void* context);

struct QuorHalQei {
  QuorHalQeiState state;
  int pos;  // the last position reported
  QuorHalQeiDeltaPosCallback delta_pos_callback;
  void* context;
};

void quor_hal_qei_init();
void quor_hal_qei_set_delta_pos_callback(QuorHalQeiDeltaPosCallback callback, void* context);
