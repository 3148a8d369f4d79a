// Identify: the countdown and the effects.
#include "identify-server.h"

#include "effect_fields.h"
#include "zap-generated/accessors.h"

namespace chip {
namespace app {
namespace Clusters {
namespace Identify {

// A failed registration with the store is reported as CHIP_ERROR_NO_MEMORY; the layer kept here is
// the one the countdown runs on.
CHIP_ERROR IdentifyServer::Init(AttributeStore* store, System::Layer* layer) {
  store_ = store;
  layer_ = layer;
  return store_->AddListener(this) ? CHIP_NO_ERROR : CHIP_ERROR_NO_MEMORY;
}

// Each pointer is checked, so Shutdown can run before Init; cancelling OnSecond with this instance
// as context stops a countdown in progress.
void IdentifyServer::Shutdown() {
  if (store_ != nullptr) store_->RemoveListener(this);
  if (layer_ != nullptr) layer_->CancelTimer(OnSecond, this);
}

// A failed read counts as not identifying.
bool IdentifyServer::IsIdentifying() const {
  uint16_t time = 0;
  return Attributes::IdentifyTime::Get(endpoint_, &time) == Status::Success && time > 0;
}

void IdentifyServer::Notify(IdentifyEvent event, uint8_t effect, uint8_t variant) {
  if (callback_ != nullptr) callback_(endpoint_, event, effect, variant, callback_context_);
}

// Whoever set IdentifyTime (the command, a write, the countdown), the
// countdown and the callback follow it.
void IdentifyServer::OnAttributeChanged(const ConcreteAttributePath& path) {
  if (path.endpoint != endpoint_ || path.cluster != Id || path.attribute != Attributes::IdentifyTime::Id) return;
  // identifying_ holds the last seen state, so only transitions act: changing IdentifyTime from 10
  // to 5 while identifying neither restarts the timer nor notifies again, and a write of 0 stops
  // it at once.
  const bool identifying = IsIdentifying();
  if (identifying && !identifying_) {
    identifying_ = true;
    layer_->StartTimer(System::Clock::Timeout(1000), OnSecond, this);
    Notify(IdentifyEvent::kStart);
  } else if (!identifying && identifying_) {
    identifying_ = false;
    layer_->CancelTimer(OnSecond, this);
    Notify(IdentifyEvent::kStop);
  }
}

void IdentifyServer::OnSecond(System::Layer* layer, void* state) {
  IdentifyServer& self = *static_cast<IdentifyServer*>(state);
  uint16_t time = 0;
  if (Attributes::IdentifyTime::Get(self.endpoint_, &time) != Status::Success || time == 0) return;
  // Example: at 3 the timer is rearmed and 2 is stored; at 1 no timer is rearmed, and storing 0
  // makes OnAttributeChanged report kStop.
  if (time > 1) layer->StartTimer(System::Clock::Timeout(1000), OnSecond, state);
  Attributes::IdentifyTime::Set(self.endpoint_, static_cast<uint16_t>(time - 1));
}

void IdentifyServer::InvokeCommand(HandlerContext& context) {
  Status status = Status::UnsupportedCommand;
  if (context.path.command == Commands::Identify::Id) {
    uint16_t time = 0;
    status = DecodeCommandFields(context.fields, 0b1, [&](uint32_t tag) -> CHIP_ERROR {
      // Only tag 0 is read into time; other tags are ignored.
      return tag == 0 ? context.fields.Get(time) : CHIP_NO_ERROR;
    });
    if (status == Status::Success) status = Attributes::IdentifyTime::Set(endpoint_, time);
  } else if (context.path.command == Commands::TriggerEffect::Id) {
    uint8_t effect = 0;
    uint8_t variant = 0;
    status = DecodeEffectFields(context.fields, effect, variant);
    // Blink 0x00, Breathe 0x01, Okay 0x02, ChannelChange 0x0B, FinishEffect 0xFE, StopEffect 0xFF.
    const bool known = effect <= 0x02 || effect == 0x0B || effect == 0xFE || effect == 0xFF;
    // An unlisted effect such as 0x03, or any nonzero variant, turns a successful decode into
    // ConstraintError, and no callback is made.
    if (status == Status::Success && (!known || variant != 0)) status = Status::ConstraintError;
    if (status == Status::Success) Notify(IdentifyEvent::kEffect, effect, variant);
  }
  // Exactly one status is added per invocation, unknown commands included.
  context.handler.AddStatus(context.path, status);
}

}  // namespace Identify
}  // namespace Clusters
}  // namespace app
}  // namespace chip
