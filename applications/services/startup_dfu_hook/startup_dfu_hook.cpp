/*
 * Decides at power-up whether to hold the device in update mode. The hook subscribes to button
 * events and link status, whose callbacks only set thread flags on the hook's thread; if Ok is
 * held, startup_dfu_hook_step runs Warn, then Enter or Abort, then Exit, each step blocking on
 * those flags.
 */
#include "startup_dfu_hook.h"

#include "intercom.h"
#include "quor/core/check.h"
#include "quor/core/kernel.h"
#include "quor/core/record.h"
#include "status_lights.h"

namespace {

constexpr Color kOrange = {0, 165, 255, 255};  // b, g, r, a
constexpr Color kRed = {0, 0, 255, 255};
constexpr Color kBlack = {0, 0, 0, 255};

// On the input service's thread.
void input_event_callback(const void* message, void* context) {
  auto* hook = static_cast<StartupDfuHook*>(context);
  const auto* event = static_cast<const InputCommonEvent*>(message);
  // Only releasing Ok counts; presses and other buttons leave the warning running.
  if (event->device == InputDeviceButton && event->button_event.button == dfu_boot_button &&
      event->button_event.action == InputActionRelease) {
    quor_thread_flags_set(hook->thread, StartupDfuHookFlagButtonRelease);
  }
}

// On the thread that changes the link status; at once when subscribing.
void intercom_state_callback(const void* item, void* context) {
  auto* hook = static_cast<StartupDfuHook*>(context);
  // Other link states are ignored, so a link error never ends a wait.
  if (*static_cast<const uint8_t*>(item) == IntercomStatusOk) {
    quor_thread_flags_set(hook->thread, StartupDfuHookFlagIntercomSync);
  }
}

}  // namespace

StartupDfuHookState startup_dfu_hook_step(StartupDfuHook* hook, StartupDfuHookState state) {
  switch (state) {
    case StartupDfuHookStateDfuWarn: {
      status_lights_run_preset(hook->status_lights, StatusLightsPresetBlink, kOrange);
      // Either flag ends the wait early; after 3000 ms with neither, the result carries
      // QuorFlagError, which leads to update mode.
      const uint32_t flags =
          quor_thread_flags_wait(StartupDfuHookFlagAny, QuorFlagWaitAny, quor_ms_to_ticks(StartupDfuHookWarnMs));
      // Released, or the link came up in time: no update wanted.
      return (flags & QuorFlagError) ? StartupDfuHookStateDfuEnter : StartupDfuHookStateAbort;
    }
    case StartupDfuHookStateDfuEnter:
      status_lights_run_preset(hook->status_lights, StatusLightsPresetStaticColor, kRed);
      // Stays red until the host link synchronises, however long; a released button no longer
      // matters here.
      quor_thread_flags_wait(StartupDfuHookFlagIntercomSync, QuorFlagWaitAny, QuorWaitForever);
      return StartupDfuHookStateAbort;
    case StartupDfuHookStateAbort:
      status_lights_run_preset(hook->status_lights, StatusLightsPresetOff, kBlack);
      return StartupDfuHookStateExit;
    default:
      quor_crash("Invalid StartupDfuHookState value");
  }
}

void startup_dfu_hook_on_system_start() {
  StartupDfuHook hook{};
  hook.thread = quor_thread_get_current_id();
  hook.input = static_cast<Input*>(quor_record_open("input"));
  hook.intercom = static_cast<Intercom*>(quor_record_open("intercom"));
  hook.status_lights = static_cast<StatusLights*>(quor_record_open("status_lights"));
  hook.input_events = static_cast<QuorPubSub*>(quor_record_open("input_events"));
  hook.input_events_subscription = quor_pubsub_subscribe(hook.input_events, input_event_callback, &hook);
  // The callback runs at once here, so a link already up sets IntercomSync now and the Warn wait
  // returns immediately, ending in Abort.
  hook.intercom_state_subscription = quor_state_subscribe(intercom_get_state(hook.intercom), intercom_state_callback, &hook);

  // Ok not held at this moment: no light change, straight to cleanup.
  if (input_get_absolute_state(hook.input).buttons & dfu_boot_button_mask) {
    StartupDfuHookState state = StartupDfuHookStateDfuWarn;
    while (state != StartupDfuHookStateExit) state = startup_dfu_hook_step(&hook, state);
  }

  // The callbacks point at hook, which lives on this stack frame, so both subscriptions end before
  // returning.
  quor_pubsub_unsubscribe(hook.input_events, hook.input_events_subscription);
  quor_state_unsubscribe(hook.intercom_state_subscription);
  quor_record_close("input_events");
  quor_record_close("status_lights");
  quor_record_close("intercom");
  quor_record_close("input");
}
