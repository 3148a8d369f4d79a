/*
 * Encodes and decodes a packet header and a payload header as little-endian fields through a
 * bounds-checked cursor. Each encode derives its flags byte from which optional fields are set,
 * then writes the fields in a fixed order. Each decode resets the struct, reads the flags, then
 * only the fields they announce, skipping extension blocks. Both return the bytes used, or 0 when
 * the buffer runs short or the input is refused.
 */
#include "message_header.h"

namespace chip {

namespace {

constexpr uint8_t kSourcePresent = 0x04;
constexpr uint8_t kDestinationNode = 0x01;
constexpr uint8_t kDestinationGroup = 0x02;
constexpr uint8_t kDestinationMask = 0x03;
constexpr uint8_t kVersionMask = 0xF0;

// A cursor over a caller's buffer that stops, for good, at the first read
// or write past its end.
class Cursor {
 public:
  Cursor(uint8_t* out, const uint8_t* in, size_t size) : out_(out), in_(in), size_(size) {}
  bool ok() const { return ok_; }
  size_t used() const { return at_; }

  template <typename T>
  void put(T value) {
    if (!room(sizeof(T))) return;
    // Byte i holds bits 8i to 8i+7, so the lowest byte goes first.
    for (size_t i = 0; i < sizeof(T); i++) out_[at_++] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  }
  template <typename T>
  T get() {
    // Once the cursor has failed, reads yield 0; callers check ok() only at the end, and then
    // return 0 so those zeros are never used.
    if (!room(sizeof(T))) return 0;
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); i++) value |= static_cast<uint64_t>(in_[at_++]) << (8 * i);
    return static_cast<T>(value);
  }
  void skip_extensions() {
    const uint16_t length = get<uint16_t>();
    // The block's bytes are skipped only if all of them are present.
    if (room(length)) at_ += length;
  }

 private:
  bool room(size_t n) {
    // at_ never passes size_, so the subtraction cannot wrap; once false, ok_ stays false.
    if (!ok_ || size_ - at_ < n) ok_ = false;
    return ok_;
  }
  uint8_t* out_;
  const uint8_t* in_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

size_t PacketHeader::encoded_size() const {
  // 8 fixed bytes: flags 1, session id 2, security flags 1, counter 4.
  return 8 + (source ? 8 : 0) + (destination ? 8 : 0) + (group ? 2 : 0);
}

size_t PacketHeader::encode(uint8_t* out, size_t capacity) const {
  // A node and a group destination cannot both be written, since one 2-bit field names at most one
  // kind.
  if (destination && group) return 0;
  Cursor c(out, nullptr, capacity);
  const uint8_t flags = static_cast<uint8_t>((source ? kSourcePresent : 0) | (destination ? kDestinationNode : 0) |
                                             (group ? kDestinationGroup : 0));
  c.put<uint8_t>(flags);
  c.put<uint16_t>(session_id);
  // The extensions flag is cleared because encode never writes an extension block.
  c.put<uint8_t>(static_cast<uint8_t>(security_flags & ~kExtensions));
  c.put<uint32_t>(counter);
  if (source) c.put<uint64_t>(*source);
  if (destination) c.put<uint64_t>(*destination);
  if (group) c.put<uint16_t>(*group);
  return c.ok() ? c.used() : 0;
}

size_t PacketHeader::decode(const uint8_t* in, size_t size) {
  *this = PacketHeader{};
  Cursor c(nullptr, in, size);
  const uint8_t flags = c.get<uint8_t>();
  session_id = c.get<uint16_t>();
  security_flags = c.get<uint8_t>();
  counter = c.get<uint32_t>();
  // A nonzero version nibble or the privacy flag makes the header unreadable here, so it is
  // refused.
  if (!c.ok() || (flags & kVersionMask) != 0 || (security_flags & kPrivacy) != 0) return 0;
  const uint8_t destination_kind = flags & kDestinationMask;
  if (destination_kind == kDestinationMask) return 0;  // reserved
  // Group messages name a group; unicast ones a node or nobody.
  if ((destination_kind == kDestinationGroup) != (session_type() == SessionType::Group)) return 0;
  if ((security_flags & 0x03) > 1) return 0;  // reserved session types
  if (flags & kSourcePresent) source = c.get<uint64_t>();
  if (destination_kind == kDestinationNode) destination = c.get<uint64_t>();
  if (destination_kind == kDestinationGroup) group = c.get<uint16_t>();
  if (security_flags & kExtensions) c.skip_extensions();
  return c.ok() ? c.used() : 0;
}

// 6 fixed bytes: flags 1, opcode 1, exchange id 2, protocol id 2.
size_t PayloadHeader::encoded_size() const { return 6 + (vendor_id ? 2 : 0) + (ack_counter ? 4 : 0); }

size_t PayloadHeader::encode(uint8_t* out, size_t capacity) const {
  Cursor c(out, nullptr, capacity);
  const uint8_t flags = static_cast<uint8_t>((initiator ? kInitiator : 0) | (ack_counter ? kAck : 0) |
                                             (needs_ack ? kReliable : 0) | (vendor_id ? kVendor : 0));
  c.put<uint8_t>(flags);
  c.put<uint8_t>(opcode);
  c.put<uint16_t>(exchange_id);
  // The vendor id, when present, comes before the protocol id.
  if (vendor_id) c.put<uint16_t>(*vendor_id);
  c.put<uint16_t>(protocol_id);
  if (ack_counter) c.put<uint32_t>(*ack_counter);
  return c.ok() ? c.used() : 0;
}

size_t PayloadHeader::decode(const uint8_t* in, size_t size) {
  *this = PayloadHeader{};
  Cursor c(nullptr, in, size);
  const uint8_t flags = c.get<uint8_t>();
  initiator = (flags & kInitiator) != 0;
  needs_ack = (flags & kReliable) != 0;
  opcode = c.get<uint8_t>();
  exchange_id = c.get<uint16_t>();
  if (flags & kVendor) vendor_id = c.get<uint16_t>();
  protocol_id = c.get<uint16_t>();
  if (flags & kAck) ack_counter = c.get<uint32_t>();
  // Secured extensions are skipped on decode; encode never sets that flag.
  if (flags & kSecuredExtensions) c.skip_extensions();
  return c.ok() ? c.used() : 0;
}

}  // namespace chip
