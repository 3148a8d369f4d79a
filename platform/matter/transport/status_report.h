// The secure channel's StatusReport (opcode 0x40): general code u16 |
// protocol (vendor << 16 | protocol ID) u32 | protocol code u16 | [data],
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chip {
namespace SecureChannel {

constexpr uint8_t kOpcodeStandaloneAck = 0x10;
constexpr uint8_t kOpcodeStatusReport = 0x40;
constexpr size_t kStatusReportBytes = 8;

enum class GeneralCode : uint16_t { Success = 0, Failure = 1, Busy = 8 };
enum class ProtocolCode : uint16_t {
  SessionEstablishmentSuccess = 0,
  NoSharedTrustRoots = 1,
  InvalidParameter = 2,
  CloseSession = 3,
  Busy = 4,
};

struct StatusReport {
  GeneralCode general = GeneralCode::Success;
  uint32_t protocol = 0;  // vendor << 16 | protocol ID
  ProtocolCode code = ProtocolCode::SessionEstablishmentSuccess;
  uint16_t busy_wait_ms = 0;  // Busy only: how long the peer should wait
  bool has_busy_wait = false;

  size_t encode(uint8_t* out, size_t capacity) const;
  // False for fewer than 8 bytes; bytes after them other than a Busy
  // report's wait are ignored.
  bool decode(const uint8_t* in, size_t size);
  bool success() const { return general == GeneralCode::Success; }
};

}  // namespace SecureChannel
}  // namespace chip
