// The Interaction Model's status codes as the wire carries them (StatusIB,
// StatusResponse, AttributeStatusIB, CommandStatusIB).
#pragma once

#include <cstdint>

namespace chip {
namespace Protocols {
namespace InteractionModel {

enum class Status : uint8_t {
  Success = 0x00,
  Failure = 0x01,
  InvalidSubscription = 0x7D,
  UnsupportedAccess = 0x7E,
  UnsupportedEndpoint = 0x7F,
  InvalidAction = 0x80,
  UnsupportedCommand = 0x81,
  InvalidCommand = 0x85,
  UnsupportedAttribute = 0x86,
  ConstraintError = 0x87,
  UnsupportedWrite = 0x88,
  ResourceExhausted = 0x89,
  NotFound = 0x8B,
  UnreportableAttribute = 0x8C,
  InvalidDataType = 0x8D,
  UnsupportedRead = 0x8F,
  DataVersionMismatch = 0x92,
  Timeout = 0x94,
  Busy = 0x9C,
  UnsupportedCluster = 0xC3,
  NoUpstreamSubscription = 0xC5,
  NeedsTimedInteraction = 0xC6,
  UnsupportedEvent = 0xC7,
  PathsExhausted = 0xC8,
  TimedRequestMismatch = 0xC9,
  FailsafeRequired = 0xCA,
};

}  // namespace InteractionModel
}  // namespace Protocols
}  // namespace chip
