// Typed accessors of stored attributes, as the firmware and the cluster
// servers call them: Clusters::OnOff::Attributes::StartUpOnOff::Set(1, 2).
// They act on the store of the last AttributeStore::Init (Failure before).
// Context: the Matter thread, under the stack lock.
#pragma once

#include "attribute_storage.h"
#include "zap-generated/ids.h"

namespace chip {
namespace app {
namespace Accessors {

template <typename T>
Status Get(const ConcreteAttributePath& path, T* value) {
  AttributeStore* store = AttributeStore::Instance();
  if (store == nullptr) return Status::Failure;
  uint64_t raw = 0;
  bool is_null = false;
  Status status = store->ReadScalar(path, raw, is_null);
  if (status != Status::Success) return status;
  if (is_null) return Status::InvalidDataType;  // a nullable attribute holding null: use GetNullable
  *value = static_cast<T>(raw);
  return Status::Success;
}

template <typename T>
Status GetNullable(const ConcreteAttributePath& path, T* value, bool* is_null) {
  AttributeStore* store = AttributeStore::Instance();
  if (store == nullptr) return Status::Failure;
  uint64_t raw = 0;
  Status status = store->ReadScalar(path, raw, *is_null);
  if (status == Status::Success) *value = static_cast<T>(raw);
  return status;
}

template <typename T>
Status Set(const ConcreteAttributePath& path, T value, bool is_null = false) {
  AttributeStore* store = AttributeStore::Instance();
  if (store == nullptr) return Status::Failure;
  return store->WriteScalar(path, static_cast<uint64_t>(value), is_null);
}

}  // namespace Accessors

// Get(endpoint, &value) and Set(endpoint, value) for one attribute.
#define VUMO_ATTRIBUTE_ACCESSORS(Cluster, Attribute, Type)                                              \
  namespace Clusters::Cluster::Attributes::Attribute {                                                  \
  inline Status Get(EndpointId endpoint, Type* value) {                                                 \
    return Accessors::Get(ConcreteAttributePath{endpoint, Clusters::Cluster::Id, Id}, value);            \
  }                                                                                                     \
  inline Status Set(EndpointId endpoint, Type value) {                                                  \
    return Accessors::Set(ConcreteAttributePath{endpoint, Clusters::Cluster::Id, Id}, value);            \
  }                                                                                                     \
  }

VUMO_ATTRIBUTE_ACCESSORS(Identify, IdentifyTime, uint16_t)
VUMO_ATTRIBUTE_ACCESSORS(Identify, IdentifyType, uint8_t)
VUMO_ATTRIBUTE_ACCESSORS(Groups, NameSupport, uint8_t)
VUMO_ATTRIBUTE_ACCESSORS(OnOff, OnOff, bool)
VUMO_ATTRIBUTE_ACCESSORS(OnOff, GlobalSceneControl, bool)
VUMO_ATTRIBUTE_ACCESSORS(OnOff, OnTime, uint16_t)
VUMO_ATTRIBUTE_ACCESSORS(OnOff, OffWaitTime, uint16_t)
VUMO_ATTRIBUTE_ACCESSORS(GeneralCommissioning, Breadcrumb, uint64_t)
#undef VUMO_ATTRIBUTE_ACCESSORS

// StartUpOnOff is nullable: null means "keep the state from before".
namespace Clusters::OnOff::Attributes::StartUpOnOff {
inline Status Get(EndpointId endpoint, uint8_t* value, bool* is_null) {
  return Accessors::GetNullable(ConcreteAttributePath{endpoint, Clusters::OnOff::Id, Id}, value, is_null);
}
inline Status Set(EndpointId endpoint, uint8_t value) {
  return Accessors::Set(ConcreteAttributePath{endpoint, Clusters::OnOff::Id, Id}, value);
}
inline Status SetNull(EndpointId endpoint) {
  return Accessors::Set(ConcreteAttributePath{endpoint, Clusters::OnOff::Id, Id}, 0, true);
}
}  // namespace Clusters::OnOff::Attributes::StartUpOnOff

// The feature maps the servers read.
namespace Clusters::OnOff::Attributes::FeatureMap {
inline Status Get(EndpointId endpoint, uint32_t* value) {
  return Accessors::Get(ConcreteAttributePath{endpoint, Clusters::OnOff::Id, Globals::Attributes::FeatureMap::Id}, value);
}
}  // namespace Clusters::OnOff::Attributes::FeatureMap

}  // namespace app
}  // namespace chip
