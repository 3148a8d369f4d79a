// What the session-establishment exchanges (PASE, CASE) share: reading
// their TLV messages, the MRP parameters each side announces, the failure
// StatusReport, and the split of derived key material into session keys.
// Context: the Matter thread; pure functions over caller buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/core/CHIPError.h"
#include "lib/core/TLV.h"
#include "lib/support/Span.h"
#include "status_report.h"

namespace chip {

constexpr size_t kSessionKeyBytes = 16;

struct SessionKeys {
  uint8_t i2r[kSessionKeyBytes] = {};  // the device decrypts with it
  uint8_t r2i[kSessionKeyBytes] = {};  // the device encrypts with it
  uint8_t attestation_challenge[kSessionKeyBytes] = {};
  void Wipe();
  ~SessionKeys() { Wipe(); }
  void CopyFrom(const SessionKeys& other);
};

// The MRP intervals a peer announces (absent: the defaults, also ours).
struct PeerSessionParameters {
  uint32_t idle_retrans_ms = 500;
  uint32_t active_retrans_ms = 300;
  uint16_t active_threshold_ms = 4000;
};

namespace SessionMessages {

// Enters the message's anonymous structure.
CHIP_ERROR EnterMessage(TLV::TLVReader& r, ByteSpan payload, TLV::TLVType& outer);
// The reader's current element is a byte string of exactly `size` bytes.
CHIP_ERROR GetFixedBytes(TLV::TLVReader& r, size_t size, ByteSpan& value);
// The next element: a byte string at `tag` of exactly `size` bytes.
CHIP_ERROR ReadFixedBytes(TLV::TLVReader& r, uint8_t tag, size_t size, ByteSpan& value);
// The reader is on the session parameters' structure: MRP intervals; other
// fields skipped.
CHIP_ERROR ReadSessionParameters(TLV::TLVReader& r, PeerSessionParameters& params);
// Our parameters (the defaults) as a structure at `tag`.
CHIP_ERROR WriteSessionParameters(TLV::TLVWriter& w, uint8_t tag);
// A StatusReport: general failure, the secure channel's `code`; `answer`
// shrinks to it (emptied when it has no room).
void WriteStatusFailure(SecureChannel::ProtocolCode code, MutableByteSpan& answer);
// A StatusReport: success.
CHIP_ERROR WriteStatusSuccess(MutableByteSpan& answer);
// HKDF-SHA-256(secret, salt, "SessionKeys", 48) split into I2R, R2I and
// the attestation challenge.
CHIP_ERROR DeriveSessionKeys(ByteSpan secret, ByteSpan salt, SessionKeys& keys);
// Overwrites `size` bytes so that the compiler keeps the writes.
void Wipe(void* data, size_t size);

}  // namespace SessionMessages
}  // namespace chip
