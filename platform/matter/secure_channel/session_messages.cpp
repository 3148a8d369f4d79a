/*
 * Helpers shared by the session exchanges: zeroing secrets, reading the fixed-size byte strings
 * and MRP parameter structure of their TLV messages, writing the device's own parameters and
 * StatusReports, and splitting derived key material into SessionKeys. A reader is first placed
 * inside the message with EnterMessage, and the field readers then walk it in tag order. Each
 * helper returns a CHIP_ERROR or shrinks the caller's answer span, working only in caller buffers
 * and stack locals.
 */
#include "session_messages.h"

#include <cstring>
#include <initializer_list>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/CodeUtils.h"

namespace chip {

// Zeroes the three key arrays in turn through the volatile Wipe, so the clearing the destructor
// relies on is not dropped.
void SessionKeys::Wipe() {
  for (uint8_t* key : {i2r, r2i, attestation_challenge}) SessionMessages::Wipe(key, kSessionKeyBytes);
}

void SessionKeys::CopyFrom(const SessionKeys& other) {
  std::memcpy(i2r, other.i2r, kSessionKeyBytes);
  std::memcpy(r2i, other.r2i, kSessionKeyBytes);
  std::memcpy(attestation_challenge, other.attestation_challenge, kSessionKeyBytes);
}

namespace SessionMessages {

using TLV::ContextTag;

// Storing through a volatile pointer makes every write observable, so the loop is kept even when
// the buffer is never read again.
void Wipe(void* data, size_t size) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; i++) p[i] = 0;
}

// Fails unless the payload starts with an anonymous structure; the `outer` it fills is what
// ExitContainer needs when the caller leaves that structure.
CHIP_ERROR EnterMessage(TLV::TLVReader& r, ByteSpan payload, TLV::TLVType& outer) {
  r.Init(payload);
  ReturnErrorOnFailure(r.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
  return r.EnterContainer(outer);
}

// Only the exact length passes: with size 32, a 31- or 33-byte string gives
// CHIP_ERROR_INVALID_ARGUMENT, and any other element type gives CHIP_ERROR_WRONG_TLV_TYPE.
CHIP_ERROR GetFixedBytes(TLV::TLVReader& r, size_t size, ByteSpan& value) {
  VerifyOrReturnError(r.GetType() == TLV::kTLVType_ByteString, CHIP_ERROR_WRONG_TLV_TYPE);
  ReturnErrorOnFailure(r.Get(value));
  return value.size() == size ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_ARGUMENT;
}

// Next with a type and a tag fails when the following element differs in either, so fields must
// arrive in the order the caller reads them.
CHIP_ERROR ReadFixedBytes(TLV::TLVReader& r, uint8_t tag, size_t size, ByteSpan& value) {
  ReturnErrorOnFailure(r.Next(TLV::kTLVType_ByteString, ContextTag(tag)));
  return GetFixedBytes(r, size, value);
}

CHIP_ERROR ReadSessionParameters(TLV::TLVReader& r, PeerSessionParameters& params) {
  VerifyOrReturnError(r.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
  TLV::TLVType outer;
  ReturnErrorOnFailure(r.EnterContainer(outer));
  CHIP_ERROR err;
  // CHIP_END_OF_TLV is the normal way out of this loop and any other error is returned as is.
  // Non-context tags and unknown tag numbers are passed over, a repeated tag overwrites the
  // earlier value, and absent fields keep the struct's defaults.
  while ((err = r.Next()) == CHIP_NO_ERROR) {
    if (!TLV::IsContextTag(r.GetTag())) continue;
    switch (TLV::TagNumFromTag(r.GetTag())) {
      case 1:
        ReturnErrorOnFailure(r.Get(params.idle_retrans_ms));
        break;
      case 2:
        ReturnErrorOnFailure(r.Get(params.active_retrans_ms));
        break;
      case 3:
        ReturnErrorOnFailure(r.Get(params.active_threshold_ms));
        break;
      default:
        break;
    }
  }
  if (err != CHIP_END_OF_TLV) return err;
  return r.ExitContainer(outer);
}

CHIP_ERROR WriteSessionParameters(TLV::TLVWriter& w, uint8_t tag) {
  TLV::TLVType params;
  // Default-constructed, so the device announces 500, 300 and 4000 ms whatever the peer sent.
  const PeerSessionParameters ours;
  ReturnErrorOnFailure(w.StartContainer(ContextTag(tag), TLV::kTLVType_Structure, params));
  ReturnErrorOnFailure(w.Put(ContextTag(1), ours.idle_retrans_ms));
  ReturnErrorOnFailure(w.Put(ContextTag(2), ours.active_retrans_ms));
  ReturnErrorOnFailure(w.Put(ContextTag(3), ours.active_threshold_ms));
  return w.EndContainer(params);
}

void WriteStatusFailure(SecureChannel::ProtocolCode code, MutableByteSpan& answer) {
  SecureChannel::StatusReport report{SecureChannel::GeneralCode::Failure, 0, code};
  // encode gives 0 when the report does not fit, and reduce_size(0) then empties the answer, which
  // callers read as no reply to send.
  answer.reduce_size(report.encode(answer.data(), answer.size()));
}

CHIP_ERROR WriteStatusSuccess(MutableByteSpan& answer) {
  SecureChannel::StatusReport success;
  const size_t size = success.encode(answer.data(), answer.size());
  // On no room the answer span is left at its full size and the error tells the caller not to send
  // it.
  VerifyOrReturnError(size != 0, CHIP_ERROR_BUFFER_TOO_SMALL);
  answer.reduce_size(size);
  return CHIP_NO_ERROR;
}

CHIP_ERROR DeriveSessionKeys(ByteSpan secret, ByteSpan salt, SessionKeys& keys) {
  // sizeof minus one leaves out the terminating NUL, so the info is the 11 characters alone.
  static const char kInfo[] = "SessionKeys";
  uint8_t out[3 * kSessionKeyBytes];
  Crypto::HKDF_sha hkdf;
  ReturnErrorOnFailure(hkdf.HKDF_SHA256(secret.data(), secret.size(), salt.data(), salt.size(),
                                        reinterpret_cast<const uint8_t*>(kInfo), sizeof kInfo - 1, out, sizeof out));
  // The 48 output bytes split in order: 0 to 15 I2R, 16 to 31 R2I, 32 to 47 the attestation
  // challenge; the stack copy is wiped afterwards.
  std::memcpy(keys.i2r, out, kSessionKeyBytes);
  std::memcpy(keys.r2i, out + kSessionKeyBytes, kSessionKeyBytes);
  std::memcpy(keys.attestation_challenge, out + 2 * kSessionKeyBytes, kSessionKeyBytes);
  Wipe(out, sizeof out);
  return CHIP_NO_ERROR;
}

}  // namespace SessionMessages
}  // namespace chip
