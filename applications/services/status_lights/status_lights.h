// The status lights service: drives the RGB status LED from commands the
// host sends on its channel (run a preset with a base colour, set the
// brightness) and from local users (status_lights_run_preset). A preset is a
// step function a periodic timer calls; each step's colour reaches the PWM
// through a gamma curve and the brightness. A host link error darkens the
// light for good.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "presets/status_lights_preset.h"
#include "quor/core/event_loop.h"
#include "quor/core/message_queue.h"
#include "toolbox/color.h"

struct Intercom;
struct IntercomChannel;

enum StatusLightsCommandId : uint8_t {
  StatusLightsCommandIdRunPreset = 0,
  StatusLightsCommandIdSetBrightness = 1,
  StatusLightsCommandIdCount = 2,
};

// The record on the host channel and the item of the command queue.
struct __attribute__((packed)) StatusLightsCommand {
  uint8_t id;  // StatusLightsCommandId
  union __attribute__((packed)) {
    struct __attribute__((packed)) {
      uint8_t preset;  // StatusLightsPreset
      Color color;
    } run_preset;
    struct __attribute__((packed)) {
      uint8_t brightness;  // 0..100
    } set_brightness;
  };
};
static_assert(sizeof(StatusLightsCommand) == 6, "a status lights command is six bytes on the wire");
static_assert(offsetof(StatusLightsCommand, run_preset.preset) == 1);
static_assert(offsetof(StatusLightsCommand, run_preset.color) == 2);
static_assert(offsetof(StatusLightsCommand, set_brightness.brightness) == 1);

enum StatusLightsEvent : uint32_t {
  StatusLightsEventSyncDone = 1,
  StatusLightsEventIntercomError = 2,
};

constexpr uint32_t StatusLightsCommandQueueLength = 8;

struct StatusLights {
  QuorEventLoop* event_loop;
  QuorMessageQueue* command_queue;  // StatusLightsCommand
  QuorEventLoopTimer* timer;        // runs the current preset's step
  Intercom* intercom;
  void* preset_instance;                    // the running preset's state, or null
  const StatusLightsPresetBase* preset_api;  // its descriptor, or null
  Color active_color;                       // the colour shown last
  float brightness;                         // 0.0..1.0
  IntercomChannel* channel;                 // opened once the link is up
};

// Service table entry "StatusLightsSrv": never returns.
int32_t status_lights_srv(void* context);

// Starts `preset` with base colour `color` through the command queue (waits
// for room without limit); the preset starts when the service thread takes
// the command. For local users on any thread.
void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color);

// ---- the service's parts, shared with its tests ----

StatusLights* status_lights_alloc();
// The host channel's receive callback (`context` the instance): a record
// of six bytes goes to the command queue, waiting for room without limit
// (a full queue holds reception up until the service has taken a command);
// any other size is logged and ignored.
void status_lights_rx_callback(const uint8_t* data, size_t data_size, void* context);
// Takes one command from the queue and handles it (the queue's callback).
void status_lights_message_queue_callback(void* queue, void* context);
// The 16-bit PWM duty of component `c` at `brightness` (gamma 1.85; any
// non-zero component at least 4).
uint16_t status_lights_scale_component(uint8_t c, float brightness);
// Hands `color` scaled by the current brightness to the PWM.
void status_lights_set_output(StatusLights* instance, Color color);
