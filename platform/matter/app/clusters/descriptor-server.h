// The Descriptor cluster on every endpoint, from the data model's tables:
// the endpoint's device type, its server clusters, no client clusters, and
// the root endpoint's parts (every other endpoint).
#pragma once

#include "AttributeAccessInterface.h"

namespace chip {
namespace app {
namespace Clusters {
namespace Descriptor {

class DescriptorServer : public AttributeAccessInterface {
 public:
  static constexpr uint16_t kClusterRevision = 2;
  DescriptorServer() : AttributeAccessInterface(std::nullopt, 0x001D) {}
  CHIP_ERROR Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) override;
};

}  // namespace Descriptor
}  // namespace Clusters
}  // namespace app
}  // namespace chip
