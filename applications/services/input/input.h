// The input service: debounces the buttons and the mode switch, turns
// encoder movement into signed step counts, keeps the absolute state
// (buttons held, switch position) for local readers, publishes every event
// on the hub "input_events" and forwards it to the host on its channel.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "quor/core/event_loop.h"
#include "quor/core/message_queue.h"
#include "quor/core/pubsub.h"
#include "quor/core/state.h"
#include "quor_hal/input_pins.h"

struct Intercom;
struct IntercomChannel;

enum InputAction : uint8_t {
  InputActionPress = 0,
  InputActionRelease = 1,
};

// One event, as published and as sent to the host (4 bytes, little-endian).
struct __attribute__((packed)) InputCommonEvent {
  uint8_t device;  // InputDevice
  uint8_t filler;
  union __attribute__((packed)) {
    struct __attribute__((packed)) {
      uint8_t button;  // InputButton
      uint8_t action;  // InputAction
    } button_event;
    uint8_t switch_position;  // InputSwitchPosition
    int16_t encoder_delta;
  };
};
static_assert(sizeof(InputCommonEvent) == 4, "an input event is four bytes on the wire");
static_assert(offsetof(InputCommonEvent, button_event.button) == 2);
static_assert(offsetof(InputCommonEvent, button_event.action) == 3);
static_assert(offsetof(InputCommonEvent, switch_position) == 2);
static_assert(offsetof(InputCommonEvent, encoder_delta) == 2);

struct InputAbsoluteState {
  uint8_t buttons;          // InputButtonMask of the buttons held
  uint8_t switch_position;  // the last switch position reported
};
static_assert(sizeof(InputAbsoluteState) == 2);

struct InputKeyState {
  const InputPin* pin;
  uint16_t debounce_count;  // 0..InputDebounceCount
  bool level;               // the debounced active state
};

enum InputEventFlag : uint32_t {
  InputEventFlagActivity = 1,
  InputEventFlagIntercomStatus = 2,  // the host link status changed
};

constexpr uint32_t InputQueueLength = 32;
constexpr uint32_t InputDebouncePeriodMs = 2;
constexpr uint16_t InputDebounceCount = 10;
constexpr uint32_t InputHostTxTimeoutMs = 100;
constexpr size_t InputKeyCount = 8;

struct Input {
  QuorPubSub* event_pubsub;  // record "input_events"
  QuorEventLoop* event_loop;
  QuorMessageQueue* input_queue;  // InputCommonEvent
  QuorEventLoopTimer* debounce_timer;
  InputKeyState key_states[InputKeyCount];
  QuorState* absolute_state;  // InputAbsoluteState
  IntercomChannel* intercom_ch;
  std::atomic<uint8_t> intercom_status;  // IntercomStatus
  std::atomic<uint32_t> events_lost;     // found the queue full
  Intercom* intercom;
  // Events published before the host link was up, sent once it is.
  InputCommonEvent pending[InputQueueLength];
  uint32_t pending_count;
  uint32_t pending_lost;
};

// Service table entry "InputSrv": never returns.
int32_t input_srv(void* context);

// A copy of the buttons held and the switch position.
InputAbsoluteState input_get_absolute_state(Input* input);

// ---- the service's parts, shared with its tests ----

// One pass over the lines every 2 ms while any is moving (the timer's callback).
void input_debounce_timer_callback(void* context);
// Records the change on row `row` and queues its event (switch releases are
// not reported: the new position's press is).
void input_send(Input* input, size_t row, InputAction action);
