// The Matter message format (little-endian throughout): the message header
// that every message carries in the clear, and the protocol header that
// follows it (encrypted on secure sessions, together with the payload).
//
//   message header: flags (version 0 in bits 7..4, S bit 2: source node ID
//   present, DSIZ bits 1..0: 1 a 64-bit destination node ID, 2 a 16-bit group
//   ID) | session ID u16 | security flags (bit 7 privacy, 6 control, 5
//   message extensions, bits 1..0 session type) | counter u32 | [source u64]
//   | [destination u64 or group u16] | [extensions: length u16 + bytes]
//
//   protocol header: exchange flags (bit 0 initiator, 1 ack, 2 reliable, 3
//   secured extensions, 4 vendor ID present) | opcode u8 | exchange ID u16 |
//   [vendor ID u16] | protocol ID u16 | [ack counter u32, with the ack bit] |
//   [secured extensions: length u16 + bytes]
//
// Decoding never reads outside the buffer; extensions are skipped (this
// node uses none); privacy and a version other than 0 are refused.
// Firmware code: no heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "lib/core/DataModelTypes.h"

namespace chip {

constexpr size_t kMaxPacketHeaderBytes = 1 + 2 + 1 + 4 + 8 + 8;       // without extensions
constexpr size_t kMaxPayloadHeaderBytes = 1 + 1 + 2 + 2 + 2 + 4;      // without extensions
// What one UDP datagram of ours may carry (the IPv6 minimum MTU less the
// IPv6 and UDP headers).
constexpr size_t kMaxMessageBytes = 1280 - 40 - 8;

enum class SessionType : uint8_t { Unicast = 0, Group = 1 };

struct PacketHeader {
  uint16_t session_id = 0;
  uint8_t security_flags = 0;  // as on the wire (privacy and extension bits, session type)
  uint32_t counter = 0;
  std::optional<NodeId> source;
  std::optional<NodeId> destination;
  std::optional<GroupId> group;  // exclusive with destination

  static constexpr uint8_t kPrivacy = 0x80;
  static constexpr uint8_t kControl = 0x40;
  static constexpr uint8_t kExtensions = 0x20;
  SessionType session_type() const { return static_cast<SessionType>(security_flags & 0x03); }
  // A session ID of 0 on a unicast session: the unsecured session.
  bool unsecured() const { return session_id == 0 && session_type() == SessionType::Unicast; }

  size_t encoded_size() const;
  // Writes the header; 0 when it does not fit (or names both a destination
  // node and a group). Extensions are never written.
  size_t encode(uint8_t* out, size_t capacity) const;
  // Reads a header; the bytes it took (0: malformed, refused or too short).
  size_t decode(const uint8_t* in, size_t size);
};

namespace Protocols {
constexpr uint16_t kSecureChannel = 0x0000;
constexpr uint16_t kInteractionModel = 0x0001;
}  // namespace Protocols

struct PayloadHeader {
  bool initiator = false;
  bool needs_ack = false;  // the R flag: the peer must acknowledge
  uint8_t opcode = 0;
  uint16_t exchange_id = 0;
  std::optional<uint16_t> vendor_id;  // absent: the standard vendor (0)
  uint16_t protocol_id = 0;
  std::optional<uint32_t> ack_counter;  // the A flag and the message it acknowledges

  static constexpr uint8_t kInitiator = 0x01;
  static constexpr uint8_t kAck = 0x02;
  static constexpr uint8_t kReliable = 0x04;
  static constexpr uint8_t kSecuredExtensions = 0x08;
  static constexpr uint8_t kVendor = 0x10;

  size_t encoded_size() const;
  size_t encode(uint8_t* out, size_t capacity) const;
  size_t decode(const uint8_t* in, size_t size);
  // A standalone acknowledgement: secure channel opcode 0x10 (its payload
  // is empty).
  bool standalone_ack() const { return protocol_id == Protocols::kSecureChannel && opcode == 0x10; }
};

}  // namespace chip
