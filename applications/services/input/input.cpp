#include "input.h"

#include "intercom.h"
#include "quor/core/check.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"
#include "quor/core/record.h"
#include "quor_hal/qei.h"

static_assert(InputKeyCount == 8, "one key state per input line");

namespace {

constexpr const char* kTag = "Input";

bool line_active(const InputKeyState& key) { return !quor_hal_gpio_read(key.pin->gpio); }

// Interrupt context: never blocks; a full queue loses the event, counted and
// logged by the service thread.
void queue_event(Input* input, const InputCommonEvent& event) {
  if (quor_message_queue_put(input->input_queue, &event, 0) != QuorStatusOk) input->events_lost++;
}

void input_pin_isr(void* context) {
  quor_event_loop_set_custom_event(static_cast<Input*>(context)->event_loop, InputEventFlagActivity);
}

void input_encoder_isr(int16_t delta, void* context) {
  InputCommonEvent event{};
  event.device = InputDeviceEncoder;
  event.encoder_delta = delta;
  queue_event(static_cast<Input*>(context), event);
}

// Lines already active: a press each (switch lines report their position
// this way).
void generate_active_presses(Input* input) {
  for (size_t row = 0; row < InputKeyCount; row++) {
    if (input->key_states[row].level) input_send(input, row, InputActionPress);
  }
}

void send_to_host(Input* input, const InputCommonEvent& event) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&event);
  size_t sent = 0;
  while (sent < sizeof(event) && input->intercom_status == IntercomStatusOk) {
    sent += intercom_tx(input->intercom_ch, bytes + sent, sizeof(event) - sent, InputHostTxTimeoutMs);
  }
}

// The link is up: open the channel (at once now), send what happened while
// it was not, and repeat the presses of the lines active now so that the
// host learns what is held and where the switch stands.
void input_host_link_up(Input* input) {
  input->intercom_ch = intercom_channel_open(input->intercom, IntercomChannelIdInput, nullptr, nullptr);
  if (input->pending_lost != 0) {
    QUOR_LOG_W(kTag, "%u input events from before the host link came up were not kept",
               static_cast<unsigned>(input->pending_lost));
  }
  for (uint32_t i = 0; i < input->pending_count; i++) send_to_host(input, input->pending[i]);
  input->pending_count = 0;
  generate_active_presses(input);
}

void input_custom_event(uint32_t events, void* context) {
  auto* input = static_cast<Input*>(context);
  if ((events & InputEventFlagActivity) && !quor_event_loop_timer_is_running(input->debounce_timer)) {
    quor_event_loop_timer_start(input->debounce_timer, quor_ms_to_ticks(InputDebouncePeriodMs));
  }
  if ((events & InputEventFlagIntercomStatus) && input->intercom_ch == nullptr &&
      input->intercom_status == IntercomStatusOk) {
    input_host_link_up(input);
  }
}

// In the thread that changes the link status: stores it, wakes the loop.
void input_intercom_status_callback(const void* item, void* context) {
  auto* input = static_cast<Input*>(context);
  input->intercom_status = *static_cast<const uint8_t*>(item);
  quor_event_loop_set_custom_event(input->event_loop, InputEventFlagIntercomStatus);
}

// Publishes locally at once; the host gets the event now if the link is
// up, once it comes up if it has not yet, and never once it has failed.
void input_queue_callback(void* queue, void* context) {
  auto* input = static_cast<Input*>(context);
  InputCommonEvent event;
  quor_check(quor_message_queue_get(static_cast<QuorMessageQueue*>(queue), &event, 0) == QuorStatusOk);
  if (uint32_t lost = input->events_lost.exchange(0)) {
    QUOR_LOG_W(kTag, "%u input events lost: the event queue was full", static_cast<unsigned>(lost));
  }
  quor_pubsub_publish(input->event_pubsub, &event);
  if (input->intercom_ch != nullptr) {
    send_to_host(input, event);
  } else if (input->intercom_status == IntercomStatusUnknown || input->intercom_status == IntercomStatusOk) {
    if (input->pending_count < InputQueueLength) {
      input->pending[input->pending_count++] = event;
    } else {
      input->pending_lost++;
    }
  }
}

}  // namespace

void input_send(Input* input, size_t row, InputAction action) {
  const InputPin& pin = *input->key_states[row].pin;
  InputCommonEvent event{};
  event.device = pin.device;
  if (pin.device == InputDeviceSwitch) {
    if (action == InputActionRelease) return;  // leaving a position says nothing
    auto* state = static_cast<InputAbsoluteState*>(quor_state_acquire(input->absolute_state));
    state->switch_position = pin.pos;
    quor_state_release(input->absolute_state);
    event.switch_position = pin.pos;
  } else {
    const uint8_t mask = static_cast<uint8_t>(1u << pin.button);
    auto* state = static_cast<InputAbsoluteState*>(quor_state_acquire(input->absolute_state));
    if (action == InputActionPress) {
      state->buttons = static_cast<uint8_t>(state->buttons | mask);
    } else {
      state->buttons = static_cast<uint8_t>(state->buttons & ~mask);
    }
    quor_state_release(input->absolute_state);
    event.button_event.button = pin.button;
    event.button_event.action = action;
  }
  queue_event(input, event);
}

// A line must hold its new level for ten passes of net movement before it
// counts; a settled line behind one still moving waits for a later pass, so
// changes are reported in table order.
void input_debounce_timer_callback(void* context) {
  auto* input = static_cast<Input*>(context);
  bool moving = false;
  for (size_t row = 0; row < InputKeyCount; row++) {
    InputKeyState& key = input->key_states[row];
    const bool active = line_active(key);
    if (active && key.debounce_count < InputDebounceCount) {
      key.debounce_count++;
      moving = true;
      continue;
    }
    if (!active && key.debounce_count > 0) {
      key.debounce_count--;
      moving = true;
      continue;
    }
    if (!moving && key.level != active) {
      key.level = active;
      // The line reads 0 while active: its raw level is the action.
      input_send(input, row, active ? InputActionPress : InputActionRelease);
    }
  }
  if (!moving) quor_event_loop_timer_stop(input->debounce_timer);
}

InputAbsoluteState input_get_absolute_state(Input* input) {
  quor_check(input != nullptr);
  InputAbsoluteState state;
  quor_state_get(input->absolute_state, &state);
  return state;
}

int32_t input_srv(void* context) {
  (void)context;
  quor_check(input_pins_count == InputKeyCount);
  auto* input = new Input{};
  input->intercom_status = IntercomStatusUnknown;
  input->event_pubsub = quor_pubsub_alloc();
  input->input_queue = quor_message_queue_alloc(InputQueueLength, sizeof(InputCommonEvent));
  input->event_loop = quor_event_loop_alloc();
  input->debounce_timer = quor_event_loop_timer_alloc(input->event_loop, input_debounce_timer_callback,
                                                      QuorEventLoopTimerTypePeriodic, input);
  input->absolute_state = quor_state_alloc(sizeof(InputAbsoluteState));
  quor_record_create("input", input);
  quor_record_create("input_events", input->event_pubsub);

  for (size_t row = 0; row < InputKeyCount; row++) {
    InputKeyState& key = input->key_states[row];
    key.pin = &input_pins[row];
    key.level = line_active(key);
    // Settled where the line stands, so the first pass sees no movement.
    key.debounce_count = key.level ? InputDebounceCount : 0;
    if (key.level) input_send(input, row, InputActionPress);
    quor_hal_gpio_add_int_callback(key.pin->gpio, key.pin->cond, input_pin_isr, input);
  }

  quor_event_loop_set_custom_event_callback(input->event_loop, input_custom_event, input);
  quor_event_loop_subscribe_message_queue(input->event_loop, input->input_queue, QuorEventLoopEventIn,
                                          input_queue_callback, input);
  // The loop runs before the host link is up, so local subscribers (the
  // start-up update indication) see the controls from the start; the
  // channel opens when the link status turns Ok.
  input->intercom = static_cast<Intercom*>(quor_record_open("intercom"));
  quor_state_subscribe(intercom_get_state(input->intercom), input_intercom_status_callback, input);
  quor_hal_qei_set_delta_pos_callback(input_encoder_isr, input);
  quor_hal_qei_init();
  quor_event_loop_run(input->event_loop);
  quor_crash("InputSrv event loop returned");
}
