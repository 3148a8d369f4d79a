// On/Off: commands, the timed-off countdown and StartUpOnOff.
#include "on-off-server.h"

#include <lib/support/logging.h>

#include "effect_fields.h"
#include "zap-generated/accessors.h"

namespace chip {
namespace app {
namespace Clusters {
namespace OnOff {
namespace {

constexpr uint32_t kTickMs = 100;            // OnTime and OffWaitTime count tenths of a second
constexpr uint16_t kForever = 0xFFFF;        // an OnTime that does not count down
constexpr uint8_t kAcceptOnlyWhenOn = 0x01;  // OnWithTimedOff's control bit

}  // namespace

// The start-up value is written before the listener is added, so this server's change callback
// does not run for it. Example: a kept OnOff of true with StartUpOnOff 2 becomes false; any value
// other than 1 and 2 stores false; a null or unreadable StartUpOnOff leaves the kept value.
CHIP_ERROR OnOffServer::Init(AttributeStore* store, System::Layer* layer) {
  store_ = store;
  layer_ = layer;
  uint8_t start_up = 0;
  bool is_null = true;
  if (Attributes::StartUpOnOff::Get(endpoint_, &start_up, &is_null) == Status::Success && !is_null) {
    bool on = false;
    Attributes::OnOff::Get(endpoint_, &on);
    Attributes::OnOff::Set(endpoint_, start_up == 2 ? !on : start_up == 1);
  }
  return store_->AddListener(this) ? CHIP_NO_ERROR : CHIP_ERROR_NO_MEMORY;
}

// Shutdown tolerates a missing Init and stops any OnTick countdown tied to this instance.
void OnOffServer::Shutdown() {
  if (store_ != nullptr) store_->RemoveListener(this);
  if (layer_ != nullptr) layer_->CancelTimer(OnTick, this);
}

void OnOffServer::OnAttributeChanged(const ConcreteAttributePath& path) {
  if (path.endpoint != endpoint_ || path.cluster != Id || path.attribute != Attributes::OnOff::Id) return;
  bool on = false;
  if (Attributes::OnOff::Get(endpoint_, &on) == Status::Success && callback_ != nullptr) {
    callback_(endpoint_, on, callback_context_);
  }
}

Status OnOffServer::SetOn(bool on) {
  // Turning on with no OnTime left clears OffWaitTime, and turning off zeroes OnTime, so a pending
  // OnTick finds nothing to count down in the on state. The OnOff write comes last, and its status
  // is the command's status.
  if (on) {
    uint16_t on_time = 0;
    Attributes::OnTime::Get(endpoint_, &on_time);
    if (on_time == 0) Attributes::OffWaitTime::Set(endpoint_, 0);
    Attributes::GlobalSceneControl::Set(endpoint_, true);
  } else {
    Attributes::OnTime::Set(endpoint_, 0);
  }
  return Attributes::OnOff::Set(endpoint_, on);
}

Status OnOffServer::OnWithTimedOff(TLV::TLVReader& fields) {
  uint8_t control = 0;
  uint16_t on_time = 0;
  uint16_t off_wait_time = 0;
  const Status decoded = DecodeCommandFields(fields, 0b111, [&](uint32_t tag) -> CHIP_ERROR {
    if (tag == 0) return fields.Get(control);
    if (tag == 1) return fields.Get(on_time);
    if (tag == 2) return fields.Get(off_wait_time);
    return CHIP_NO_ERROR;
  });
  if (decoded != Status::Success) return decoded;
  // 0xFFFF in either field is rejected before any attribute changes.
  if (on_time == kForever || off_wait_time == kForever) return Status::ConstraintError;
  bool on = false;
  Attributes::OnOff::Get(endpoint_, &on);
  if ((control & kAcceptOnlyWhenOn) != 0 && !on) return Status::Success;  // ignored, as asked
  uint16_t current_wait = 0;
  Attributes::OffWaitTime::Get(endpoint_, &current_wait);
  // Off with OffWaitTime still running is the delayed-off state; every other state, including off
  // with no wait left, turns the light on below.
  if (current_wait > 0 && !on) {
    // In the delayed-off state: only a shorter wait is taken.
    if (off_wait_time < current_wait) Attributes::OffWaitTime::Set(endpoint_, off_wait_time);
  } else {
    uint16_t current_on = 0;
    Attributes::OnTime::Get(endpoint_, &current_on);
    // OnTime only grows: current 50 and requested 30 keep 50, while current 10 and requested 30
    // give 30.
    Attributes::OnTime::Set(endpoint_, current_on > on_time ? current_on : on_time);
    Attributes::OffWaitTime::Set(endpoint_, off_wait_time);
    Attributes::OnOff::Set(endpoint_, true);
  }
  // The countdown is started in both branches, so a shortened wait in the delayed-off state is
  // counted down too.
  StartCountdown();
  return Status::Success;
}

void OnOffServer::StartCountdown() {
  layer_->StartTimer(System::Clock::Timeout(kTickMs), OnTick, this);
}

// While on, OnTime counts down and the light goes off at 0 (OffWaitTime
// then counts); while off, OffWaitTime counts down to 0.
void OnOffServer::OnTick(System::Layer* layer, void* state) {
  (void)layer;
  OnOffServer& self = *static_cast<OnOffServer*>(state);
  bool on = false;
  uint16_t on_time = 0;
  uint16_t off_wait = 0;
  Attributes::OnOff::Get(self.endpoint_, &on);
  Attributes::OnTime::Get(self.endpoint_, &on_time);
  Attributes::OffWaitTime::Get(self.endpoint_, &off_wait);
  // Example: on with OnTime 1 and OffWaitTime 20, this tick stores 0 and turns the light off; the
  // next 20 ticks count OffWaitTime to 0, two seconds later, and the timer then stops. On with
  // OnTime 0 or 0xFFFF, or off with no wait, lets the timer lapse.
  if (on && on_time > 0 && on_time != kForever) {
    Attributes::OnTime::Set(self.endpoint_, --on_time);
    // The light goes off through OnOff::Set directly rather than SetOn, so OffWaitTime is kept for
    // the off branch to count.
    if (on_time == 0) Attributes::OnOff::Set(self.endpoint_, false);
    self.StartCountdown();
  } else if (!on && off_wait > 0) {
    Attributes::OffWaitTime::Set(self.endpoint_, --off_wait);
    if (off_wait > 0) self.StartCountdown();
  }
}

void OnOffServer::InvokeCommand(HandlerContext& context) {
  bool on = false;
  Status status = Status::Success;
  switch (context.path.command) {
    case Commands::Off::Id: status = SetOn(false); break;
    case Commands::On::Id: status = SetOn(true); break;
    case Commands::Toggle::Id:
      // If the read fails, on stays false and Toggle turns the light on.
      Attributes::OnOff::Get(endpoint_, &on);
      status = SetOn(!on);
      break;
    case Commands::OffWithEffect::Id: {
      uint8_t effect = 0;
      uint8_t variant = 0;
      status = DecodeEffectFields(context.fields, effect, variant);
      if (status == Status::Success) {
        // The effect itself belongs to the light; the state goes off and the
        // global scene is to be recalled by the next OnWithRecallGlobalScene.
        Attributes::GlobalSceneControl::Set(endpoint_, false);
        Attributes::OnTime::Set(endpoint_, 0);
        status = Attributes::OnOff::Set(endpoint_, false);
      }
      break;
    }
    case Commands::OnWithRecallGlobalScene::Id: {
      bool global_scene = true;
      // If the read fails, the default of true makes the command do nothing; when
      // GlobalSceneControl is already true, the command succeeds without changing any attribute.
      Attributes::GlobalSceneControl::Get(endpoint_, &global_scene);
      if (!global_scene) {
        Attributes::GlobalSceneControl::Set(endpoint_, true);
        Attributes::OnTime::Set(endpoint_, 0);
        Attributes::OffWaitTime::Set(endpoint_, 0);
        status = Attributes::OnOff::Set(endpoint_, true);
      }
      break;
    }
    case Commands::OnWithTimedOff::Id: status = OnWithTimedOff(context.fields); break;
    default: status = Status::UnsupportedCommand; break;
  }
  // Every branch, unknown commands included, ends in exactly one status for the request path.
  context.handler.AddStatus(context.path, status);
}

}  // namespace OnOff
}  // namespace Clusters
}  // namespace app
}  // namespace chip
