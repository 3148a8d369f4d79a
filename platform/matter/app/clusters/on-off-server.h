// The On/Off cluster's server on the light's endpoint: Off, On, Toggle and
// the lighting feature's OffWithEffect, OnWithRecallGlobalScene and
// OnWithTimedOff, with OnTime/OffWaitTime counting down in tenths of a
// second; StartUpOnOff applied at Init; and the change callback the
// firmware's Matter service uses to drive the light (every change of OnOff,
// whoever made it: a command, the countdown or the firmware's own Set).
// Context: the Matter thread, under the stack lock.
#pragma once

#include <system/SystemLayer.h>

#include "CommandHandler.h"
#include "attribute_storage.h"

namespace chip {
namespace app {
namespace Clusters {
namespace OnOff {

// Called after OnOff changed on `endpoint`.
using ChangeCallback = void (*)(EndpointId endpoint, bool on, void* context);

class OnOffServer : public CommandHandlerInterface, public AttributeChangeListener {
 public:
  explicit OnOffServer(EndpointId endpoint) : CommandHandlerInterface(endpoint, 0x0006), endpoint_(endpoint) {}

  // Applies StartUpOnOff (0 off, 1 on, 2 the opposite of the state kept
  // from before, null that state itself), then listens to the store.
  CHIP_ERROR Init(AttributeStore* store, System::Layer* layer);
  void Shutdown();
  void SetChangeCallback(ChangeCallback callback, void* context) {
    callback_ = callback;
    callback_context_ = context;
  }

  void InvokeCommand(HandlerContext& context) override;
  void OnAttributeChanged(const ConcreteAttributePath& path) override;

 private:
  Status SetOn(bool on);
  Status OnWithTimedOff(TLV::TLVReader& fields);
  void StartCountdown();
  static void OnTick(System::Layer* layer, void* state);

  EndpointId endpoint_;
  AttributeStore* store_ = nullptr;
  System::Layer* layer_ = nullptr;
  ChangeCallback callback_ = nullptr;
  void* callback_context_ = nullptr;
};

}  // namespace OnOff
}  // namespace Clusters
}  // namespace app
}  // namespace chip
