// The start-up update indication: a user who holds Ok at power-up sees the
// status light blink orange; if Ok is still held and the host link is not up
// after 3 s, the light turns steady red (update mode) until the host has
// come back and the link synchronises. Runs once, in a start-up hook.
#pragma once

#include <stdint.h>

#include "input.h"
#include "quor/core/pubsub.h"
#include "quor/core/state.h"
#include "quor/core/thread.h"

struct Intercom;
struct StatusLights;

enum StartupDfuHookFlag : uint32_t {
  StartupDfuHookFlagButtonRelease = 1,
  StartupDfuHookFlagIntercomSync = 2,
  StartupDfuHookFlagAny = 3,
};

enum StartupDfuHookState : uint8_t {
  StartupDfuHookStateDfuWarn = 0,
  StartupDfuHookStateDfuEnter = 1,
  StartupDfuHookStateAbort = 2,
  StartupDfuHookStateExit = 3,
};

constexpr InputButton dfu_boot_button = InputButtonOk;
constexpr uint8_t dfu_boot_button_mask = InputButtonMaskOk;
constexpr uint32_t StartupDfuHookWarnMs = 3000;

struct StartupDfuHook {
  Input* input;
  Intercom* intercom;
  StatusLights* status_lights;
  QuorPubSub* input_events;
  QuorPubSubSubscription* input_events_subscription;
  QuorStateSub* intercom_state_subscription;
  QuorThreadId thread;  // the hook's thread, which the callbacks wake
};

// Start-up hook.
void startup_dfu_hook_on_system_start();

// One step of the state machine: shows the state's colour, waits for what
// ends it and returns the next state. Any other value is a crash.
StartupDfuHookState startup_dfu_hook_step(StartupDfuHook* hook, StartupDfuHookState state);
