// A path that names one attribute or one command of one cluster instance:
// no wildcards.
#pragma once

#include <cstddef>  // DataModelTypes.h uses size_t

#include <lib/core/DataModelTypes.h>

namespace chip {
namespace app {

struct ConcreteClusterPath {
  EndpointId endpoint = 0;
  ClusterId cluster = 0;
};

struct ConcreteAttributePath {
  EndpointId endpoint = 0;
  ClusterId cluster = 0;
  AttributeId attribute = 0;

  friend bool operator==(const ConcreteAttributePath& a, const ConcreteAttributePath& b) {
    return a.endpoint == b.endpoint && a.cluster == b.cluster && a.attribute == b.attribute;
  }
};

struct ConcreteCommandPath {
  EndpointId endpoint = 0;
  ClusterId cluster = 0;
  CommandId command = 0;
};

}  // namespace app
}  // namespace chip
