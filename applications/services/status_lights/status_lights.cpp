/*
 * Implements the status light service on its own event loop: host records and local calls both
 * become StatusLightsCommand items on one queue, and the loop's queue callback dispatches them by
 * id. A running preset keeps its state and descriptor in the instance, and a periodic timer steps
 * it; each colour goes through the brightness curve to the PWM. Link status arrives on another
 * thread and is turned into custom events handled on the loop.
 */
#include "status_lights.h"

#include <math.h>
#include <string.h>

#include "intercom.h"
#include "quor/core/check.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"
#include "quor/core/record.h"
#include "quor/core/state.h"
#include "quor_hal/pwm.h"

namespace {

constexpr const char* kTag = "StatusLights";
constexpr uint8_t kBrightnessMax = 100;

// Nothing to do when no preset runs, which makes stopping twice or after Off harmless.
void stop_preset(StatusLights* instance) {
  if (instance->preset_instance == nullptr) return;
  quor_assert(instance->preset_api != nullptr);
  instance->preset_api->free(instance->preset_instance);
  instance->preset_instance = nullptr;
  instance->preset_api = nullptr;
  // Stopping the timer as well keeps status_lights_run_pattern from firing with a null state,
  // which its check would crash on.
  quor_event_loop_timer_stop(instance->timer);
}

// One step of the running preset: from its timer, and at once on a start.
void status_lights_run_pattern(void* context) {
  auto* instance = static_cast<StatusLights*>(context);
  quor_check(instance->preset_instance != nullptr && instance->preset_api != nullptr);
  Color color{};
  instance->preset_api->run(instance->preset_instance, &color);
  instance->active_color = color;
  status_lights_set_output(instance, color);
}

void status_lights_do_run_preset(StatusLights* instance, const StatusLightsCommand& command) {
  const uint8_t preset = command.run_preset.preset;
  // Checked here because host records arrive with any byte; a larger index would read past
  // status_lights_preset_list.
  if (preset >= StatusLightsPresetsCount) {
    QUOR_LOG_W(kTag, "Unknown preset %u, command ignored", static_cast<unsigned>(preset));
    return;
  }
  // The previous preset's state is freed before the new one is made, so at most one lives at a
  // time.
  stop_preset(instance);
  const StatusLightsPresetBase* api = status_lights_preset_list[preset];
  if (api == nullptr) {  // Off: dark until the next preset
    quor_hal_pwm_stop();
    return;
  }
  quor_check(api->period_ms > 0);
  quor_hal_pwm_start();
  instance->preset_instance = api->alloc(command.run_preset.color);
  instance->preset_api = api;
  // The timer waits one period before its first step, so the direct call below shows the colour at
  // once; for blink that is the base colour for the first 500 ms.
  quor_event_loop_timer_start(instance->timer, quor_ms_to_ticks(static_cast<uint32_t>(api->period_ms)));
  status_lights_run_pattern(instance);
}

void status_lights_do_set_brightness(StatusLights* instance, const StatusLightsCommand& command) {
  const uint8_t value = command.set_brightness.brightness;
  if (value > kBrightnessMax) {
    QUOR_LOG_W(kTag, "Brightness %u above %u, command ignored", static_cast<unsigned>(value),
               static_cast<unsigned>(kBrightnessMax));
    return;
  }
  instance->brightness = static_cast<float>(value) * 0.01f;
  // A running preset shows the new brightness at once; otherwise the next
  // preset does.
  if (instance->preset_instance != nullptr) status_lights_set_output(instance, instance->active_color);
}

typedef void (*CommandHandler)(StatusLights* instance, const StatusLightsCommand& command);
// Indexed by command id: the order must match StatusLightsCommandId, run preset at 0, brightness
// at 1.
const CommandHandler command_handlers[StatusLightsCommandIdCount] = {
    status_lights_do_run_preset,
    status_lights_do_set_brightness,
};

void put_command(StatusLights* instance, const StatusLightsCommand& command) {
  quor_check(quor_message_queue_put(instance->command_queue, &command, QuorWaitForever) == QuorStatusOk);
}

void status_lights_custom_event(uint32_t events, void* context) {
  auto* instance = static_cast<StatusLights*>(context);
  // Each sync raises the event again; the null check opens the channel only the first time.
  if ((events & StatusLightsEventSyncDone) && instance->channel == nullptr) {
    instance->channel = intercom_channel_open(instance->intercom, IntercomChannelIdStatusLights,
                                              status_lights_rx_callback, instance);
  }
  if (events & StatusLightsEventIntercomError) {
    // Runs on the loop thread, the same one the preset timer steps on, so freeing the preset here
    // cannot race a step.
    stop_preset(instance);
    quor_hal_pwm_stop();
  }
}

// Runs in the thread that changes the link status: only raises events.
void status_lights_intercom_status_callback(const void* item, void* context) {
  auto* instance = static_cast<StatusLights*>(context);
  switch (*static_cast<const uint8_t*>(item)) {
    case IntercomStatusOk:
      // Setting a custom event hands the work to the loop thread, where the channel and preset are
      // touched.
      quor_event_loop_set_custom_event(instance->event_loop, StatusLightsEventSyncDone);
      break;
    case IntercomStatusErrorSync:
    case IntercomStatusErrorFraming:
    case IntercomStatusErrorTimeout:
      quor_event_loop_set_custom_event(instance->event_loop, StatusLightsEventIntercomError);
      break;
    default:
      break;
  }
}

}  // namespace

uint16_t status_lights_scale_component(uint8_t c, float brightness) {
  // Zero stays exactly zero, so an unlit component gets no 4-count floor.
  if (c == 0) return 0;
  if (!(brightness >= 0.0f)) brightness = 0.0f;  // NaN too
  if (brightness > 1.0f) brightness = 1.0f;
  // Gamma 1.85 on the brightness, 257 to stretch 0..255 to 0..65535, then 4 as a floor and 0.5 to
  // round: 255 at 0.5 gives 255 x 0.277 x 257 + 4.5, about 18183.
  double v = c * pow(static_cast<double>(brightness), 1.85) * 257.0 + 4.0 + 0.5;
  if (v < 0.0) v = 0.0;
  // 255 at full brightness reaches 65539.5, so this clamp is what makes full scale 65535.
  if (v > 65535.0) v = 65535.0;
  return static_cast<uint16_t>(v);
}

void status_lights_set_output(StatusLights* instance, Color color) {
  quor_hal_pwm_set_rgb(status_lights_scale_component(color.r, instance->brightness),
                       status_lights_scale_component(color.g, instance->brightness),
                       status_lights_scale_component(color.b, instance->brightness));
}

void status_lights_rx_callback(const uint8_t* data, size_t data_size, void* context) {
  if (data_size != sizeof(StatusLightsCommand)) {
    QUOR_LOG_W(kTag, "Command of %u bytes ignored, expected %u", static_cast<unsigned>(data_size),
               static_cast<unsigned>(sizeof(StatusLightsCommand)));
    return;
  }
  StatusLightsCommand command;
  memcpy(&command, data, sizeof(command));
  put_command(static_cast<StatusLights*>(context), command);
}

void status_lights_message_queue_callback(void* queue, void* context) {
  auto* instance = static_cast<StatusLights*>(context);
  StatusLightsCommand command;
  // Zero timeout: the loop calls this only when the queue has an item, so an empty queue here is a
  // crash.
  quor_check(quor_message_queue_get(static_cast<QuorMessageQueue*>(queue), &command, 0) == QuorStatusOk);
  if (command.id >= StatusLightsCommandIdCount) {
    QUOR_LOG_W(kTag, "Unknown command %u ignored", static_cast<unsigned>(command.id));
    return;
  }
  command_handlers[command.id](instance, command);
}

StatusLights* status_lights_alloc() {
  auto* instance = new StatusLights{};
  instance->brightness = static_cast<float>(kBrightnessMax) * 0.01f;
  instance->event_loop = quor_event_loop_alloc();
  quor_event_loop_set_custom_event_callback(instance->event_loop, status_lights_custom_event, instance);
  instance->command_queue = quor_message_queue_alloc(StatusLightsCommandQueueLength, sizeof(StatusLightsCommand));
  quor_event_loop_subscribe_message_queue(instance->event_loop, instance->command_queue, QuorEventLoopEventIn,
                                          status_lights_message_queue_callback, instance);
  instance->timer = quor_event_loop_timer_alloc(instance->event_loop, status_lights_run_pattern,
                                                QuorEventLoopTimerTypePeriodic, instance);
  instance->intercom = static_cast<Intercom*>(quor_record_open("intercom"));
  // The callback may run at once here; it only sets an event, which the loop handles once it runs.
  quor_state_subscribe(intercom_get_state(instance->intercom), status_lights_intercom_status_callback, instance);
  // Created last, so a user waiting in quor_record_open gets a fully built instance.
  quor_record_create("status_lights", instance);
  return instance;
}

int32_t status_lights_srv(void* context) {
  (void)context;
  StatusLights* instance = status_lights_alloc();
  quor_event_loop_run(instance->event_loop);
  quor_crash("StatusLightsSrv event loop returned");
}

void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color) {
  // Local callers get a crash for a bad preset where host records are only logged.
  quor_check(instance != nullptr && preset < StatusLightsPresetsCount);
  StatusLightsCommand command{};
  command.id = StatusLightsCommandIdRunPreset;
  command.run_preset.preset = preset;
  command.run_preset.color = color;
  put_command(instance, command);
}
