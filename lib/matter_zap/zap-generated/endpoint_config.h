// The device's data model as constant tables: endpoints, their device types,
// the server clusters on each with their attributes (type, flags, size,
// default, bounds), accepted and generated commands, events, and the access
// privileges that differ from the defaults (read View, write Operate,
// invoke Operate). Written by hand from the On/Off Light's definition;
// endpoint_config.cpp holds the tables and checks their counts at compile
// time. Everything here is read-only and lives in flash.
#pragma once

#include <cstddef>  // DataModelTypes.h uses size_t

#include <access/AccessControl.h>
#include <lib/core/DataModelTypes.h>

#include <cstddef>
#include <cstdint>

namespace chip {
namespace app {

// How a value is encoded on the wire and held in storage.
enum class AttributeType : uint8_t {
  kBoolean,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kEnum8,
  kBitmap8,
  kBitmap32,
  kVendorId,
  kFabricIndex,
  kCharString,      // size: the longest value plus its 1-byte length prefix
  kLongCharString,  // size: the longest value plus its 2-byte length prefix
  kList,
  kStruct,
};

// The attribute's flags (a bit set).
namespace AttributeFlags {
constexpr uint8_t kWritable = 0x01;   // W
constexpr uint8_t kPersisted = 0x02;  // P: kept across restarts in the key-value store
constexpr uint8_t kMinMax = 0x04;     // M: writes are held to [min, max]
constexpr uint8_t kExternal = 0x08;   // X: the cluster server provides the value
constexpr uint8_t kSingleton = 0x10;  // S: one value for every endpoint (only endpoint 0 has these here)
constexpr uint8_t kNullable = 0x20;   // N
constexpr uint8_t kTimedWrite = 0x40; // writes only inside a timed interaction
}  // namespace AttributeFlags

struct AttributeMetadata {
  AttributeId id;
  AttributeType type;
  uint16_t size;  // strings only (length prefix included); 0 otherwise
  uint8_t flags;
  uint64_t default_value;  // scalars; strings start empty
  uint64_t min;            // with kMinMax
  uint64_t max;            // with kMinMax

  bool Has(uint8_t flag) const { return (flags & flag) != 0; }
};

struct CommandMetadata {
  CommandId id;
  bool timed;  // accepted only inside a timed interaction
};

struct ClusterMetadata {
  ClusterId id;
  const AttributeMetadata* attributes;
  uint8_t attribute_count;
  const CommandMetadata* accepted;
  uint8_t accepted_count;
  const CommandId* generated;
  uint8_t generated_count;
  const EventId* events;
  uint8_t event_count;

  const AttributeMetadata* FindAttribute(AttributeId attribute) const;
  const CommandMetadata* FindAcceptedCommand(CommandId command) const;
};

struct DeviceTypeEntry {
  uint32_t device_type;
  uint16_t revision;
};

struct EndpointMetadata {
  EndpointId id;
  DeviceTypeEntry device_type;
  const ClusterMetadata* clusters;
  uint8_t cluster_count;

  const ClusterMetadata* FindCluster(ClusterId cluster) const;
};

// The whole model. Cluster instances are numbered 0..kClusterInstanceCount-1
// in table order (endpoint by endpoint), for per-instance state such as
// data versions.
constexpr size_t kEndpointCount = 2;
constexpr size_t kClusterInstanceCount = 12;

const EndpointMetadata* Endpoints();
const EndpointMetadata* FindEndpoint(EndpointId endpoint);
// -1 when the endpoint has no such cluster.
int ClusterInstanceIndex(EndpointId endpoint, ClusterId cluster);

// The privileges the data model asks for each operation.
Access::Privilege RequiredReadPrivilege(ClusterId cluster, AttributeId attribute);
Access::Privilege RequiredWritePrivilege(ClusterId cluster, AttributeId attribute);
Access::Privilege RequiredInvokePrivilege(ClusterId cluster, CommandId command);
Access::Privilege RequiredEventReadPrivilege(ClusterId cluster, EventId event);

}  // namespace app
}  // namespace chip
