// The StatusLights record as the service takes it from the host link: the
// channel's receive callback (size check, command queue) and the queue's
// handler on the service thread (command, preset and brightness checks,
// presets, the PWM).
//
// Input: records, each a length byte (its low four bits: 0..15 bytes, so
// that the six-byte record is common) and that many bytes (zeros past the
// input's end).
//
// Checked for every record, against a model of the light (which preset
// runs, the brightness):
// - a record of any size but six is logged and queues nothing;
// - a six-byte record is queued and taken; an unknown command, an unknown
//   preset or a brightness above 100 is logged and changes nothing;
// - RunPreset starts exactly the preset named (Off: none runs), with the
//   base colour shown at once for the static colour; SetBrightness sets
//   brightness/100;
// - while a preset runs, the PWM's three duties are the colour last shown
//   through the brightness curve (status_lights_scale_component), and the
//   brightness is never outside 0..1.
// Every input starts from the light off at full brightness, set through
// the same path.
#include <string.h>

#include "chip/mcpwm.h"
#include "firmware_harness.h"
#include "intercom.h"
#include "quor/core/record.h"
#include "quor/core/state.h"
#include "quor_hal/clock.h"
#include "quor_hal/hal.h"
#include "quor_hal/pwm.h"
#include "status_lights.h"

namespace {

constexpr uint32_t kPwmChannel[3] = {0, 2, 3};  // red, green, blue (quor_hal/pwm.cpp)

StatusLights* g_lights;

struct Model {
  int preset;  // -1: none runs
  float brightness;
};
Model g_model;

// One record through the channel's callback and, if it was queued, the
// service's handling; false when it was not queued.
bool deliver(const uint8_t* record, size_t size) {
  status_lights_rx_callback(record, size, g_lights);
  const uint32_t queued = quor_message_queue_get_count(g_lights->command_queue);
  FUZZ_CHECK(queued == (size == sizeof(StatusLightsCommand) ? 1u : 0u));
  if (queued == 0) return false;
  status_lights_message_queue_callback(g_lights->command_queue, g_lights);
  FUZZ_CHECK(quor_message_queue_get_count(g_lights->command_queue) == 0);
  return true;
}

void check_output() {
  FUZZ_CHECK(g_lights->brightness >= 0.0f && g_lights->brightness <= 1.0f);
  FUZZ_CHECK(g_lights->brightness == g_model.brightness);
  FUZZ_CHECK((g_lights->preset_instance == nullptr) == (g_lights->preset_api == nullptr));
  if (g_model.preset <= 0) {
    FUZZ_CHECK(g_lights->preset_instance == nullptr);
    return;
  }
  FUZZ_CHECK(g_lights->preset_api == status_lights_preset_list[g_model.preset]);
  const Color c = g_lights->active_color;
  const uint8_t levels[3] = {c.r, c.g, c.b};
  for (int i = 0; i < 3; i++) {
    const uint32_t period = MCPWM->CH[kPwmChannel[i]].PERIOD;
    const uint32_t scaled = status_lights_scale_component(levels[i], g_lights->brightness);
    FUZZ_CHECK(MCPWM->CH[kPwmChannel[i]].DUTY == static_cast<uint32_t>(uint64_t{period} * scaled / 65536u));
  }
}

void setup() {
  quor_hal_init_early();
  quor_hal_clock_init();
  quor_hal_pwm_init();
  // The service finds the link's record and its status.
  auto* intercom = new Intercom{};
  intercom->state = quor_state_alloc(sizeof(uint8_t));
  quor_record_create("intercom", intercom);
  g_lights = status_lights_alloc();
}

void run(const uint8_t* data, size_t size) {
  // The light off at full brightness, through the host's own commands.
  const uint8_t off[6] = {StatusLightsCommandIdRunPreset, StatusLightsPresetOff, 0, 0, 0, 0};
  const uint8_t full[6] = {StatusLightsCommandIdSetBrightness, 100, 0, 0, 0, 0};
  deliver(off, sizeof off);
  deliver(full, sizeof full);
  g_model = {-1, 1.0f};
  check_output();

  size_t at = 0;
  while (at < size) {
    const size_t length = data[at++] & 0x0F;
    uint8_t record[16] = {};
    const size_t take = size - at < length ? size - at : length;
    memcpy(record, data + at, take);
    at += take;

    const Model before = g_model;
    void* const instance_before = g_lights->preset_instance;
    const uint64_t log_before = fuzz_firmware::log_bytes();
    const bool queued = deliver(record, length);
    const bool logged = fuzz_firmware::log_bytes() != log_before;

    bool applied = false;
    if (queued && record[0] == StatusLightsCommandIdRunPreset && record[1] < StatusLightsPresetsCount) {
      g_model.preset = record[1];
      applied = true;
      if (record[1] == StatusLightsPresetStaticColor) {
        const Color& shown = g_lights->active_color;
        FUZZ_CHECK(shown.b == record[2] && shown.g == record[3] && shown.r == record[4] && shown.a == record[5]);
      }
    } else if (queued && record[0] == StatusLightsCommandIdSetBrightness && record[1] <= 100) {
      g_model.brightness = static_cast<float>(record[1]) * 0.01f;
      applied = true;
    }
    if (!applied) {
      // Refused: logged, and the light as it was.
      FUZZ_CHECK(logged);
      FUZZ_CHECK(g_model.preset == before.preset && g_lights->preset_instance == instance_before);
    }
    check_output();
  }
}

}  // namespace

int main(int argc, char** argv) { fuzz_firmware::run_fuzzer(argc, argv, {setup, run}); }
