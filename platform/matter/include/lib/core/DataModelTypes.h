// The identifiers of the Matter data model and of its nodes, as every layer
// of the stack names them. Integer widths are those of the wire.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chip {

using NodeId = uint64_t;
using GroupId = uint16_t;
using FabricId = uint64_t;
// 1..254 name a commissioned fabric; 0 is "no fabric" (a PASE session
// before AddNOC, an unsecured session).
using FabricIndex = uint8_t;
using EndpointId = uint16_t;
using ClusterId = uint32_t;
using AttributeId = uint32_t;
using CommandId = uint32_t;
using EventId = uint32_t;
using DataVersion = uint32_t;
using VendorId = uint16_t;
// A CASE Authenticated Tag: identifier in the upper 16 bits, version below.
using CASEAuthTag = uint32_t;

constexpr FabricIndex kUndefinedFabricIndex = 0;
constexpr FabricIndex kMinValidFabricIndex = 1;
constexpr FabricIndex kMaxValidFabricIndex = 254;
constexpr NodeId kUndefinedNodeId = 0;
constexpr EndpointId kRootEndpointId = 0;
constexpr size_t kMaxSubjectCATs = 3;

// Operational node IDs lie in 0x0000_0000_0000_0001 .. 0xFFFF_FFEF_FFFF_FFFF;
// CAT subjects are 0xFFFF_FFFD_xxxx_xxxx.
constexpr bool IsOperationalNodeId(NodeId id) { return id != 0 && id <= 0xFFFFFFEFFFFFFFFFull; }
constexpr bool IsCASEAuthTagNodeId(NodeId id) { return (id >> 32) == 0xFFFFFFFDull; }
constexpr bool IsValidFabricIndex(FabricIndex index) {
  return index >= kMinValidFabricIndex && index <= kMaxValidFabricIndex;
}

}  // namespace chip
