// Onboarding payloads: what a commissioner needs to find and authenticate a
// device, as a QR code ("MT:" and base-38 text) or an 11-digit (21 with
// vendor and product) manual pairing code with a Verhoeff check digit.
//
// All text goes into caller buffers; nothing allocates. Parsers take text
// from outside (a user, a camera) and refuse anything malformed with an
// error, never acting on part of it.
#pragma once

#include <lib/core/CHIPError.h>
#include <lib/support/Span.h>

#include <cstddef>
#include <cstdint>

namespace chip {

enum class CommissioningFlow : uint8_t {
  kStandard = 0,            // the device is ready for commissioning when powered
  kUserActionRequired = 1,  // a user action (a button) opens the window
  kCustom = 2,              // the vendor's own steps
};

// The ways a device can be discovered (a bit mask in the QR code).
enum RendezvousInformationFlag : uint8_t {
  kRendezvousNone = 0,
  kRendezvousSoftAP = 1 << 0,
  kRendezvousBLE = 1 << 1,
  kRendezvousOnNetwork = 1 << 2,
};

constexpr uint16_t kMaxDiscriminator = 0xFFF;     // 12 bits
constexpr uint32_t kMaxSetupPasscode = 99999998;  // 1..99 999 998, minus the forbidden ones
constexpr size_t kManualCodeLength = 11;
constexpr size_t kManualCodeWithVendorLength = 21;
constexpr size_t kQRCodeLength = 3 + 19;  // "MT:" and 11 packed bytes in base 38

struct SetupPayload {
  uint8_t version = 0;
  uint16_t vendorID = 0;
  uint16_t productID = 0;
  CommissioningFlow commissioningFlow = CommissioningFlow::kStandard;
  uint8_t rendezvousInformation = kRendezvousNone;  // RendezvousInformationFlag bits
  // The 12-bit discriminator; a manual code carries only its top 4 bits,
  // and a payload parsed from one holds those (isShortDiscriminator).
  uint16_t discriminator = 0;
  bool isShortDiscriminator = false;
  uint32_t setUpPINCode = 0;

  // The top 4 bits of the discriminator (what the manual code carries).
  uint8_t ShortDiscriminator() const {
    return static_cast<uint8_t>(isShortDiscriminator ? discriminator : discriminator >> 8);
  }

  // Passcodes the commissioning rules forbid: 0, 11111111 .. 99999999,
  // 12345678, 87654321 and anything above 99 999 998.
  static bool IsValidSetupPIN(uint32_t passcode);

  bool isValidQRCodePayload() const;
  bool isValidManualCode() const;
};

// Base-38 text of bytes, the QR code's alphabet: three bytes become five
// characters, a final two four, a final one two.
size_t Base38EncodedLength(size_t byte_count);
CHIP_ERROR Base38Encode(ByteSpan in, char* out, size_t out_size);  // NUL-terminated
// Decodes `text` into `out`; `out_len` receives the byte count.
CHIP_ERROR Base38Decode(CharSpan text, uint8_t* out, size_t out_size, size_t& out_len);

// The Verhoeff check digit of a string of decimal digits.
class Verhoeff10 {
 public:
  // '0'..'9', or 0 when `digits` holds something else.
  static char ComputeCheckChar(const char* digits, size_t len);
  // The last digit of `digits` checks the ones before it.
  static bool ValidateCheckChar(const char* digits, size_t len);
};

class QRCodeSetupPayloadGenerator {
 public:
  explicit QRCodeSetupPayloadGenerator(const SetupPayload& payload) : payload_(payload) {}
  // "MT:" and the base-38 text, NUL-terminated (kQRCodeLength + 1 bytes).
  CHIP_ERROR payloadBase38Representation(char* out, size_t out_size) const;

 private:
  const SetupPayload& payload_;
};

class QRCodeSetupPayloadParser {
 public:
  explicit QRCodeSetupPayloadParser(CharSpan text) : text_(text) {}
  // Trailing optional data after the 11 packed bytes is accepted and left
  // out; a string holding several payloads ('*') is refused.
  CHIP_ERROR populatePayload(SetupPayload& payload) const;

 private:
  CharSpan text_;
};

class ManualSetupPayloadGenerator {
 public:
  explicit ManualSetupPayloadGenerator(const SetupPayload& payload) : payload_(payload) {}
  // 11 digits, or 21 with vendor and product ids when the commissioning
  // flow is not the standard one; NUL-terminated.
  CHIP_ERROR payloadDecimalStringRepresentation(char* out, size_t out_size) const;

 private:
  const SetupPayload& payload_;
};

class ManualSetupPayloadParser {
 public:
  // Dashes and blanks between the digits (as printed on labels) are allowed.
  explicit ManualSetupPayloadParser(CharSpan text) : text_(text) {}
  CHIP_ERROR populatePayload(SetupPayload& payload) const;

 private:
  CharSpan text_;
};

}  // namespace chip
