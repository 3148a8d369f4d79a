// The Identify cluster's server on the light's endpoint: Identify (start or
// stop identifying for a number of seconds; IdentifyTime counts down once
// a second, writes to it do the same) and TriggerEffect. The status lights
// follow through one callback.
// Context: the Matter thread, under the stack lock.
#pragma once

#include <system/SystemLayer.h>

#include "CommandHandler.h"
#include "attribute_storage.h"

namespace chip {
namespace app {
namespace Clusters {
namespace Identify {

enum class IdentifyEvent : uint8_t {
  kStart,   // IdentifyTime went from 0 to more
  kStop,    // IdentifyTime reached 0 (or was set to it)
  kEffect,  // TriggerEffect: `effect` and `variant` say which
};
using IdentifyCallback = void (*)(EndpointId endpoint, IdentifyEvent event, uint8_t effect, uint8_t variant,
                                  void* context);

class IdentifyServer : public CommandHandlerInterface, public AttributeChangeListener {
 public:
  explicit IdentifyServer(EndpointId endpoint) : CommandHandlerInterface(endpoint, 0x0003), endpoint_(endpoint) {}

  CHIP_ERROR Init(AttributeStore* store, System::Layer* layer);
  void Shutdown();
  void SetCallback(IdentifyCallback callback, void* context) {
    callback_ = callback;
    callback_context_ = context;
  }
  bool IsIdentifying() const;

  void InvokeCommand(HandlerContext& context) override;
  void OnAttributeChanged(const ConcreteAttributePath& path) override;

 private:
  void Notify(IdentifyEvent event, uint8_t effect = 0, uint8_t variant = 0);
  static void OnSecond(System::Layer* layer, void* state);

  EndpointId endpoint_;
  AttributeStore* store_ = nullptr;
  System::Layer* layer_ = nullptr;
  IdentifyCallback callback_ = nullptr;
  void* callback_context_ = nullptr;
  bool identifying_ = false;
};

}  // namespace Identify
}  // namespace Clusters
}  // namespace app
}  // namespace chip
