// CHIP_ERROR: the result of every Matter stack call, a 32-bit code where 0 is
// success. The codes below keep the Matter SDK's numbers where the firmware's
// platform layer relies on them (0x03, 0x0B, 0x0F, 0x13, 0x14, 0x19, 0x1A, 0x1C, 0x2D, 0x2F, 0x32, 0x6C,
// 0x9F, 0xA0, 0xAC, 0xAF, 0xBF); the others are
// this stack's own. ErrorStr() gives a line that says what went wrong.
#pragma once

#include <cstdint>

namespace chip {

class ChipError {
 public:
  using StorageType = uint32_t;

  constexpr ChipError() : value_(0) {}
  explicit constexpr ChipError(StorageType value) : value_(value) {}

  constexpr StorageType AsInteger() const { return value_; }
  constexpr bool IsSuccess() const { return value_ == 0; }

  friend constexpr bool operator==(ChipError a, ChipError b) { return a.value_ == b.value_; }
  friend constexpr bool operator!=(ChipError a, ChipError b) { return a.value_ != b.value_; }

 private:
  StorageType value_;
};

// A short description of the error ("invalid TLV element: ..."), for logs.
// Never null; unknown codes give "unknown error".
const char* ErrorStr(ChipError error);

}  // namespace chip

using CHIP_ERROR = chip::ChipError;

#define CHIP_ERROR_CORE(value) chip::ChipError(value)

#define CHIP_NO_ERROR CHIP_ERROR_CORE(0x00)
#define CHIP_ERROR_INCORRECT_STATE CHIP_ERROR_CORE(0x03)
#define CHIP_ERROR_NO_MEMORY CHIP_ERROR_CORE(0x0B)
#define CHIP_ERROR_INVALID_SIGNATURE CHIP_ERROR_CORE(0x14)
#define CHIP_ERROR_CRC_MISMATCH CHIP_ERROR_CORE(0x13)
#define CHIP_ERROR_BUFFER_TOO_SMALL CHIP_ERROR_CORE(0x19)
#define CHIP_ERROR_DUPLICATE_KEY_ID CHIP_ERROR_CORE(0x1A)
#define CHIP_ERROR_UNINITIALIZED CHIP_ERROR_CORE(0x1C)
#define CHIP_END_OF_TLV CHIP_ERROR_CORE(0x21)
#define CHIP_ERROR_TLV_UNDERRUN CHIP_ERROR_CORE(0x22)
#define CHIP_ERROR_INVALID_TLV_ELEMENT CHIP_ERROR_CORE(0x23)
#define CHIP_ERROR_INVALID_TLV_TAG CHIP_ERROR_CORE(0x24)
#define CHIP_ERROR_UNKNOWN_IMPLICIT_TLV_TAG CHIP_ERROR_CORE(0x25)
#define CHIP_ERROR_WRONG_TLV_TYPE CHIP_ERROR_CORE(0x26)
#define CHIP_ERROR_TLV_CONTAINER_OPEN CHIP_ERROR_CORE(0x27)
#define CHIP_ERROR_INVALID_INTEGER_VALUE CHIP_ERROR_CORE(0x28)
#define CHIP_ERROR_UNEXPECTED_TLV_ELEMENT CHIP_ERROR_CORE(0x29)
#define CHIP_ERROR_NOT_IMPLEMENTED CHIP_ERROR_CORE(0x2D)
#define CHIP_ERROR_INVALID_ARGUMENT CHIP_ERROR_CORE(0x2F)
#define CHIP_ERROR_INVALID_STRING_LENGTH CHIP_ERROR_CORE(0x30)
#define CHIP_ERROR_UNSUPPORTED_CERT_FORMAT CHIP_ERROR_CORE(0x4A)
#define CHIP_ERROR_CERT_NOT_TRUSTED CHIP_ERROR_CORE(0x4B)
#define CHIP_ERROR_WRONG_CERT_DN CHIP_ERROR_CORE(0x4C)
#define CHIP_ERROR_WRONG_CERT_TYPE CHIP_ERROR_CORE(0x4D)
#define CHIP_ERROR_INTEGRITY_CHECK_FAILED CHIP_ERROR_CORE(0x52)
#define CHIP_ERROR_INVALID_CASE_PARAMETER CHIP_ERROR_CORE(0x53)
#define CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE CHIP_ERROR_CORE(0x6C)
#define CHIP_ERROR_INTERNAL CHIP_ERROR_CORE(0xAC)
#define CHIP_ERROR_NOT_FOUND CHIP_ERROR_CORE(0x0F)
#define CHIP_ERROR_TIMEOUT CHIP_ERROR_CORE(0x32)
#define CHIP_ERROR_INVALID_MESSAGE_LENGTH CHIP_ERROR_CORE(0x1E)
#define CHIP_ERROR_DUPLICATE_MESSAGE_RECEIVED CHIP_ERROR_CORE(0x3B)
#define CHIP_ERROR_INVALID_PUBLIC_KEY CHIP_ERROR_CORE(0x5C)
#define CHIP_ERROR_INVALID_FABRIC_INDEX CHIP_ERROR_CORE(0x58)
#define CHIP_ERROR_FABRIC_EXISTS CHIP_ERROR_CORE(0x5F)
#define CHIP_ERROR_ACCESS_DENIED CHIP_ERROR_CORE(0x7E)
#define CHIP_ERROR_PERSISTED_STORAGE_FAILED CHIP_ERROR_CORE(0x9F)
#define CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND CHIP_ERROR_CORE(0xA0)
#define CHIP_ERROR_PERSISTED_STORAGE_WRITE_FAILED CHIP_ERROR_CORE(0xAF)
#define CHIP_ERROR_REAL_TIME_NOT_SYNCED CHIP_ERROR_CORE(0xBF)
// The device layer's range: a configuration value that is not stored (or a
// key outside the configuration key space).
#define CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND CHIP_ERROR_CORE(0x201)
