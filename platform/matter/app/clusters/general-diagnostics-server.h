// The General Diagnostics cluster: RebootCount, UpTime and NetworkInterfaces
// from a provider the firmware implements, TestEventTriggersEnabled false
// (no test triggers in the product), TestEventTrigger refused, and
// TimeSnapshot answered with the uptime.
// Context: the Matter thread, under the stack lock.
#pragma once

#include "AttributeAccessInterface.h"
#include "CommandHandler.h"

namespace chip {
namespace app {
namespace Clusters {
namespace GeneralDiagnostics {

struct NetworkInterfaceInfo {
  const char* name = "";  // at most 32 characters
  bool is_operational = false;
  uint8_t hardware_address[8] = {};
  uint8_t hardware_address_length = 0;  // 6 for a MAC-48
  uint8_t ipv6_addresses[4][16] = {};
  uint8_t ipv6_address_count = 0;
  uint8_t type = 1;  // 1 Wi-Fi
};

class DiagnosticsProvider {
 public:
  virtual ~DiagnosticsProvider() = default;
  virtual uint16_t RebootCount() = 0;
  virtual uint64_t UpTimeMs() = 0;
  // The interfaces, one at a time: false after the last.
  virtual bool NetworkInterface(size_t index, NetworkInterfaceInfo& out) = 0;
};

class GeneralDiagnosticsServer : public AttributeAccessInterface, public CommandHandlerInterface {
 public:
  static constexpr uint16_t kClusterRevision = 2;
  explicit GeneralDiagnosticsServer(DiagnosticsProvider& provider)
      : AttributeAccessInterface(kRootEndpointId, 0x0033),
        CommandHandlerInterface(kRootEndpointId, 0x0033),
        provider_(provider) {}

  CHIP_ERROR Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) override;
  void InvokeCommand(HandlerContext& context) override;

 private:
  DiagnosticsProvider& provider_;
};

}  // namespace GeneralDiagnostics
}  // namespace Clusters
}  // namespace app
}  // namespace chip
