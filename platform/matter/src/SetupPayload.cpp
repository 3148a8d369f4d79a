// The QR code and manual pairing code of the onboarding payload.
#include <lib/support/CodeUtils.h>
#include <lib/support/logging.h>
#include <setup_payload/SetupPayload.h>

#include <cstring>

namespace chip {
namespace {

// Index 0..37 of this string is each character's base-38 digit value. Base38Encode picks
// characters by value % 38, and Base38Value maps a character back to its index.
constexpr char kBase38Alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.";
// The generator copies this prefix before the base-38 text, and the parser requires it and strips
// it. `sizeof - 1` leaves out the terminator.
constexpr char kQRCodePrefix[] = "MT:";
constexpr size_t kPackedBytes = 11;  // 88 bits

// The packed fields, least significant bit first, in this order.
constexpr unsigned kVersionBits = 3;
constexpr unsigned kVendorBits = 16;
constexpr unsigned kProductBits = 16;
constexpr unsigned kFlowBits = 2;
constexpr unsigned kRendezvousBits = 8;
constexpr unsigned kDiscriminatorBits = 12;
constexpr unsigned kPasscodeBits = 27;
constexpr unsigned kPaddingBits = 4;
static_assert(kVersionBits + kVendorBits + kProductBits + kFlowBits + kRendezvousBits + kDiscriminatorBits +
                      kPasscodeBits + kPaddingBits ==
                  kPackedBytes * 8,
              "the packed payload is 88 bits");

// Appends fields to a byte buffer least significant bit first, continuing where the previous put
// stopped. It only sets bits, so the buffer must start zeroed. For example, put(5, 3) then put(1,
// 1) leaves 0x0D in the first byte.
class BitPacker {
 public:
  explicit BitPacker(uint8_t* bytes) : bytes_(bytes) {}
  // Bits of `value` above `bits` are dropped, which is why the generator validates the payload
  // before packing it.
  void put(uint32_t value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i, ++offset_) {
      if (value >> i & 1) bytes_[offset_ / 8] |= static_cast<uint8_t>(1u << (offset_ % 8));
    }
  }

 private:
  uint8_t* bytes_;
  unsigned offset_ = 0;
};

// Reads fields back in the same bit order and from the same running offset as BitPacker. With 0x0D
// in the first byte, take(3) gives 5 and then take(1) gives 1.
class BitUnpacker {
 public:
  explicit BitUnpacker(const uint8_t* bytes) : bytes_(bytes) {}
  uint32_t take(unsigned bits) {
    uint32_t value = 0;
    for (unsigned i = 0; i < bits; ++i, ++offset_) value |= static_cast<uint32_t>(bytes_[offset_ / 8] >> (offset_ % 8) & 1) << i;
    return value;
  }

 private:
  const uint8_t* bytes_;
  unsigned offset_ = 0;
};

// Returns -1 for any character outside the alphabet. The '\0' test is needed because strchr also
// finds the string's terminator, which would otherwise come back as value 38.
int Base38Value(char c) {
  const char* at = std::strchr(kBase38Alphabet, c);
  return c != '\0' && at != nullptr ? static_cast<int>(at - kBase38Alphabet) : -1;
}

// Characters per chunk of 1, 2 or 3 bytes.
constexpr size_t kBase38CharsForBytes[4] = {0, 2, 4, 5};

// The manual code's digit groups.
constexpr size_t kChunk1Digits = 1;
constexpr size_t kChunk2Digits = 5;
constexpr size_t kChunk3Digits = 4;
constexpr size_t kVendorProductDigits = 5;
// First-digit values 0 to 3 carry only discriminator bits, so a first digit of 4 to 7 marks the
// 21-digit form that carries vendor and product ids.
constexpr uint32_t kVendorProductFlag = 1u << 2;  // in the first digit
// The 27-bit passcode is split in two: the low 14 bits go in chunk 2 and the remaining 13 bits in
// chunk 3.
constexpr unsigned kPasscodeLowBits = 14;

// Reads `count` decimal digits at `text` as a number.
uint32_t DecimalValue(const char* text, size_t count) {
  uint32_t value = 0;
  // No digit check is done here; the parser has already rejected every character outside '0'..'9'.
  for (size_t i = 0; i < count; ++i) value = value * 10 + static_cast<uint32_t>(text[i] - '0');
  return value;
}

// Writes `value` as exactly `count` decimal digits at text[at], zero-padded.
void WriteDecimal(char* text, size_t& at, uint32_t value, size_t count) {
  // Fills the field from its rightmost place, so 42 with count 5 gives "00042". A value with more
  // digits than `count` keeps only its low digits, which is why the field ranges are checked
  // first.
  for (size_t i = count; i > 0; --i) {
    text[at + i - 1] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  at += count;
}

}  // namespace

bool SetupPayload::IsValidSetupPIN(uint32_t passcode) {
  // Zero and values above the maximum are refused first, then the two sequential patterns.
  if (passcode == 0 || passcode > kMaxSetupPasscode) return false;
  if (passcode == 12345678 || passcode == 87654321) return false;
  // 11111111, 22222222, ... 88888888 (99999999 is already out of range).
  return passcode % 11111111 != 0;
}

bool SetupPayload::isValidQRCodePayload() const {
  // A QR payload needs version 0, a full discriminator rather than a short one, a known flow, no
  // rendezvous bits beyond the three named ones, and an allowed passcode.
  return version == 0 && discriminator <= kMaxDiscriminator && !isShortDiscriminator &&
         static_cast<uint8_t>(commissioningFlow) <= static_cast<uint8_t>(CommissioningFlow::kCustom) &&
         (rendezvousInformation & ~(kRendezvousSoftAP | kRendezvousBLE | kRendezvousOnNetwork)) == 0 &&
         IsValidSetupPIN(setUpPINCode);
}

bool SetupPayload::isValidManualCode() const {
  // A payload with a short discriminator must already fit in 4 bits. Otherwise the full
  // discriminator is accepted, and the generator keeps only its short form.
  return (isShortDiscriminator ? discriminator <= 0xF : discriminator <= kMaxDiscriminator) &&
         static_cast<uint8_t>(commissioningFlow) <= static_cast<uint8_t>(CommissioningFlow::kCustom) &&
         IsValidSetupPIN(setUpPINCode);
}

// ---- Base 38 -----------------------------------------------------------------

size_t Base38EncodedLength(size_t byte_count) {
  // Each whole group of 3 bytes takes 5 characters, and a 1- or 2-byte tail takes 2 or 4. For
  // example, the 11 packed bytes give 3 * 5 + 4 = 19 characters.
  return byte_count / 3 * kBase38CharsForBytes[3] + kBase38CharsForBytes[byte_count % 3];
}

CHIP_ERROR Base38Encode(ByteSpan in, char* out, size_t out_size) {
  // The strict `>` leaves room for the terminating '\0' written after the last character.
  VerifyOrReturnError(out != nullptr && out_size > Base38EncodedLength(in.size()), CHIP_ERROR_BUFFER_TOO_SMALL);
  size_t at = 0;
  for (size_t i = 0; i < in.size(); i += 3) {
    // Every group is 3 bytes except possibly the last, which may be 1 or 2.
    const size_t chunk = in.size() - i < 3 ? in.size() - i : 3;
    uint32_t value = 0;
    // Bytes are combined little-endian, and digits are emitted least significant first. So {0x01,
    // 0x00, 0x00} gives value 1 and the text "10000".
    for (size_t b = chunk; b > 0; --b) value = value << 8 | in[i + b - 1];
    for (size_t c = 0; c < kBase38CharsForBytes[chunk]; ++c) {
      out[at++] = kBase38Alphabet[value % 38];
      value /= 38;
    }
  }
  out[at] = '\0';
  return CHIP_NO_ERROR;
}

CHIP_ERROR Base38Decode(CharSpan text, uint8_t* out, size_t out_size, size_t& out_len) {
  out_len = 0;
  // Groups of 5 characters map back to 3 bytes; a shorter final group maps to 2 bytes for 4
  // characters or 1 byte for 2.
  for (size_t i = 0; i < text.size(); i += kBase38CharsForBytes[3]) {
    const size_t chars = text.size() - i < 5 ? text.size() - i : 5;
    size_t bytes = 0;
    for (size_t b = 1; b <= 3; ++b) {
      if (kBase38CharsForBytes[b] == chars) bytes = b;
    }
    // A final group of 1 or 3 characters stands for no whole byte.
    VerifyOrReturnError(bytes != 0, CHIP_ERROR_INVALID_STRING_LENGTH);
    uint32_t value = 0;
    // Digits are read from the group's last character back to its first, because Base38Encode
    // emitted the least significant digit first.
    for (size_t c = chars; c > 0; --c) {
      const int digit = Base38Value(text[i + c - 1]);
      VerifyOrReturnError(digit >= 0, CHIP_ERROR_INVALID_ARGUMENT);
      value = value * 38 + static_cast<uint32_t>(digit);
    }
    // Five characters reach 38^5 - 1, more than three bytes hold.
    VerifyOrReturnError(value >> (8 * bytes) == 0, CHIP_ERROR_INVALID_INTEGER_VALUE);
    // out_len never exceeds out_size, so the subtraction cannot wrap. A string that decodes past
    // the buffer is refused with nothing further written.
    VerifyOrReturnError(out_size - out_len >= bytes, CHIP_ERROR_BUFFER_TOO_SMALL);
    // Bytes go out little-endian, which undoes the byte order Base38Encode used.
    for (size_t b = 0; b < bytes; ++b) out[out_len++] = static_cast<uint8_t>(value >> (8 * b));
  }
  return CHIP_NO_ERROR;
}

// ---- Verhoeff ------------------------------------------------------------------
// The dihedral group D5's multiplication table, the position permutation and
// the inverses.

namespace {
constexpr uint8_t kVerhoeffMultiply[10][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5}, {2, 3, 4, 0, 1, 7, 8, 9, 5, 6},
    {3, 4, 0, 1, 2, 8, 9, 5, 6, 7}, {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
    {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3}, {8, 7, 6, 5, 9, 3, 2, 1, 0, 4},
    {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
constexpr uint8_t kVerhoeffPermute[8][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4}, {5, 8, 0, 3, 7, 9, 6, 1, 4, 2},
    {8, 9, 1, 6, 0, 4, 3, 5, 2, 7}, {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
    {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8}};
constexpr uint8_t kVerhoeffInverse[10] = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};

// The check over digits[0, len) with the check digit's place counted first
// (`offset` 1 computes a check digit, 0 validates one in place).
int VerhoeffCheck(const char* digits, size_t len, size_t offset) {
  uint8_t check = 0;
  for (size_t i = 0; i < len; ++i) {
    const char c = digits[len - 1 - i];
    if (c < '0' || c > '9') return -1;
    // Digits are taken from the right end. `offset` shifts each position's permutation, so when
    // computing, the check digit that is not yet appended counts as position 0.
    check = kVerhoeffMultiply[check][kVerhoeffPermute[(i + offset) % 8][c - '0']];
  }
  return check;
}
}  // namespace

char Verhoeff10::ComputeCheckChar(const char* digits, size_t len) {
  const int check = VerhoeffCheck(digits, len, 1);
  // A non-digit input yields '\0' instead of a check character. Otherwise the result is the
  // inverse of the running product, which makes the full code validate to 0.
  return check < 0 ? '\0' : static_cast<char>('0' + kVerhoeffInverse[check]);
}

// The whole code, including its final check digit, must reduce to 0. An empty code is refused.
bool Verhoeff10::ValidateCheckChar(const char* digits, size_t len) { return len > 0 && VerhoeffCheck(digits, len, 0) == 0; }

// ---- QR code -----------------------------------------------------------------------

CHIP_ERROR QRCodeSetupPayloadGenerator::payloadBase38Representation(char* out, size_t out_size) const {
  if (!payload_.isValidQRCodePayload()) {
    ChipLogError(Setup, "QR code refused: version, discriminator, flow, rendezvous bits or passcode out of range");
    return CHIP_ERROR_INVALID_ARGUMENT;
  }
  // The output must hold the prefix, the encoded text and the terminator.
  VerifyOrReturnError(out != nullptr && out_size > kQRCodeLength, CHIP_ERROR_BUFFER_TOO_SMALL);
  // The buffer is zeroed because BitPacker only ORs bits in, and the padding bits must read back
  // as 0.
  uint8_t packed[kPackedBytes] = {};
  BitPacker packer(packed);
  packer.put(payload_.version, kVersionBits);
  packer.put(payload_.vendorID, kVendorBits);
  packer.put(payload_.productID, kProductBits);
  packer.put(static_cast<uint32_t>(payload_.commissioningFlow), kFlowBits);
  packer.put(payload_.rendezvousInformation, kRendezvousBits);
  packer.put(payload_.discriminator, kDiscriminatorBits);
  packer.put(payload_.setUpPINCode, kPasscodeBits);
  packer.put(0, kPaddingBits);
  // Base38Encode writes after the prefix, checks the remaining space itself, and terminates the
  // string.
  std::memcpy(out, kQRCodePrefix, 3);
  return Base38Encode(ByteSpan(packed, sizeof(packed)), out + 3, out_size - 3);
}

CHIP_ERROR QRCodeSetupPayloadParser::populatePayload(SetupPayload& payload) const {
  const size_t prefix = sizeof(kQRCodePrefix) - 1;
  if (text_.size() < prefix || std::memcmp(text_.data(), kQRCodePrefix, prefix) != 0) {
    ChipLogError(Setup, "QR code refused: it does not start with \"MT:\"");
    return CHIP_ERROR_INVALID_ARGUMENT;
  }
  const CharSpan body = text_.SubSpan(prefix, text_.size() - prefix);
  // A '*' anywhere in the body separates several concatenated payloads, and those are refused
  // outright.
  for (char c : body) {
    if (c == '*') {
      ChipLogError(Setup, "QR code refused: it holds several payloads, scan one device's code");
      return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
  }
  // The packed fields and up to 256 bytes of optional data.
  uint8_t bytes[kPackedBytes + 256];
  size_t len = 0;
  // Any base-38 error, such as a stray character or a final group of 1 or 3 characters, is passed
  // back to the caller unchanged.
  CHIP_ERROR err = Base38Decode(body, bytes, sizeof(bytes), len);
  if (!err.IsSuccess()) {
    ChipLogError(Setup, "QR code refused: not base-38 text (%s)", ErrorStr(err));
    return err;
  }
  // Fewer than 11 decoded bytes cannot hold all the fixed fields.
  if (len < kPackedBytes) {
    ChipLogError(Setup, "QR code refused: %u bytes, the payload needs %u", static_cast<unsigned>(len),
                 static_cast<unsigned>(kPackedBytes));
    return CHIP_ERROR_INVALID_STRING_LENGTH;
  }
  // Only the first 11 bytes are unpacked. Bytes after them must decode as valid base-38 but are
  // not kept in the payload.
  BitUnpacker unpacker(bytes);
  SetupPayload parsed;
  parsed.version = static_cast<uint8_t>(unpacker.take(kVersionBits));
  parsed.vendorID = static_cast<uint16_t>(unpacker.take(kVendorBits));
  parsed.productID = static_cast<uint16_t>(unpacker.take(kProductBits));
  parsed.commissioningFlow = static_cast<CommissioningFlow>(unpacker.take(kFlowBits));
  parsed.rendezvousInformation = static_cast<uint8_t>(unpacker.take(kRendezvousBits));
  parsed.discriminator = static_cast<uint16_t>(unpacker.take(kDiscriminatorBits));
  parsed.setUpPINCode = unpacker.take(kPasscodeBits);
  const uint32_t padding = unpacker.take(kPaddingBits);
  // Nonzero padding fails here even when every field is in range.
  if (padding != 0 || !parsed.isValidQRCodePayload()) {
    ChipLogError(Setup, "QR code refused: unknown version, reserved bits set or a forbidden passcode");
    return CHIP_ERROR_INVALID_ARGUMENT;
  }
  // The caller's payload is written only on success, so it stays untouched on every error path.
  payload = parsed;
  return CHIP_NO_ERROR;
}

// ---- Manual pairing code -------------------------------------------------------------

CHIP_ERROR ManualSetupPayloadGenerator::payloadDecimalStringRepresentation(char* out, size_t out_size) const {
  if (!payload_.isValidManualCode()) {
    ChipLogError(Setup, "manual code refused: discriminator, flow or passcode out of range");
    return CHIP_ERROR_INVALID_ARGUMENT;
  }
  // Every flow other than kStandard gets the 21-digit form carrying vendor and product ids.
  const bool with_vendor = payload_.commissioningFlow != CommissioningFlow::kStandard;
  const size_t length = with_vendor ? kManualCodeWithVendorLength : kManualCodeLength;
  VerifyOrReturnError(out != nullptr && out_size > length, CHIP_ERROR_BUFFER_TOO_SMALL);
  const uint32_t short_discriminator = payload_.ShortDiscriminator();
  const uint32_t passcode = payload_.setUpPINCode;
  // Worked example: short discriminator 15 and passcode 20202021 (1233 * 16384 + 549) give chunk1
  // = 3, chunk2 = 3 << 14 | 549 = 49701, chunk3 = 1233, and the digits "3497011233".
  const uint32_t chunk1 = (with_vendor ? kVendorProductFlag : 0) | short_discriminator >> 2;
  const uint32_t chunk2 = (short_discriminator & 0x3) << kPasscodeLowBits | (passcode & ((1u << kPasscodeLowBits) - 1));
  const uint32_t chunk3 = passcode >> kPasscodeLowBits;
  // Sized for the long form; the short form uses only its first 10 digits.
  char digits[kManualCodeWithVendorLength];
  size_t at = 0;
  WriteDecimal(digits, at, chunk1, kChunk1Digits);
  WriteDecimal(digits, at, chunk2, kChunk2Digits);
  WriteDecimal(digits, at, chunk3, kChunk3Digits);
  if (with_vendor) {
    WriteDecimal(digits, at, payload_.vendorID, kVendorProductDigits);
    WriteDecimal(digits, at, payload_.productID, kVendorProductDigits);
  }
  std::memcpy(out, digits, length - 1);
  // The check digit covers exactly the digits before it: 10 digits for the short form, 20 for the
  // long one.
  out[length - 1] = Verhoeff10::ComputeCheckChar(digits, length - 1);
  out[length] = '\0';
  return CHIP_NO_ERROR;
}

CHIP_ERROR ManualSetupPayloadParser::populatePayload(SetupPayload& payload) const {
  char digits[kManualCodeWithVendorLength];
  size_t count = 0;
  for (char c : text_) {
    // Dashes and blanks are skipped wherever they appear, so "3497-011-233x" groupings are
    // accepted.
    if (c == '-' || c == ' ') continue;
    // The `count == sizeof(digits)` test stops a 22nd digit before it is written past the array.
    if (c < '0' || c > '9' || count == sizeof(digits)) {
      ChipLogError(Setup, "manual code refused: only 11 or 21 digits (dashes and blanks allowed)");
      return CHIP_ERROR_INVALID_STRING_LENGTH;
    }
    digits[count++] = c;
  }
  if (count != kManualCodeLength && count != kManualCodeWithVendorLength) {
    ChipLogError(Setup, "manual code refused: %u digits, it has 11 or 21", static_cast<unsigned>(count));
    return CHIP_ERROR_INVALID_STRING_LENGTH;
  }
  // The check digit is verified before any field is read, so a single mistyped digit is reported
  // as an integrity failure.
  if (!Verhoeff10::ValidateCheckChar(digits, count)) {
    ChipLogError(Setup, "manual code refused: the check digit does not match, check the code for a typo");
    return CHIP_ERROR_INTEGRITY_CHECK_FAILED;
  }
  const uint32_t chunk1 = DecimalValue(digits, kChunk1Digits);
  const uint32_t chunk2 = DecimalValue(digits + kChunk1Digits, kChunk2Digits);
  const uint32_t chunk3 = DecimalValue(digits + kChunk1Digits + kChunk2Digits, kChunk3Digits);
  const bool with_vendor = (chunk1 & kVendorProductFlag) != 0;
  // Bit 3 of the first digit is reserved; the length must match the flag.
  if (chunk1 > 7 || with_vendor != (count == kManualCodeWithVendorLength) || chunk2 >= 1u << 16 ||
      chunk3 >= 1u << (kPasscodeBits - kPasscodeLowBits)) {
    ChipLogError(Setup, "manual code refused: reserved bits set or the length does not match the vendor flag");
    return CHIP_ERROR_INVALID_ARGUMENT;
  }
  SetupPayload parsed;
  parsed.isShortDiscriminator = true;
  // Worked example: chunk1 = 3 and chunk2 = 49701 give (3 << 2) | (49701 >> 14) = 12 | 3 = 15.
  parsed.discriminator = static_cast<uint16_t>((chunk1 & 0x3) << 2 | chunk2 >> kPasscodeLowBits);
  // Worked example: chunk3 = 1233 and the low 14 bits of 49701, which are 549, rebuild 1233 *
  // 16384 + 549 = 20202021.
  parsed.setUpPINCode = chunk3 << kPasscodeLowBits | (chunk2 & ((1u << kPasscodeLowBits) - 1));
  if (with_vendor) {
    const size_t at = kChunk1Digits + kChunk2Digits + kChunk3Digits;
    const uint32_t vendor = DecimalValue(digits + at, kVendorProductDigits);
    const uint32_t product = DecimalValue(digits + at + kVendorProductDigits, kVendorProductDigits);
    // Five digits reach 99999, so values above 65535 are refused before the cast to 16 bits.
    if (vendor > 0xFFFF || product > 0xFFFF) {
      ChipLogError(Setup, "manual code refused: vendor or product id above 65535");
      return CHIP_ERROR_INVALID_ARGUMENT;
    }
    parsed.vendorID = static_cast<uint16_t>(vendor);
    parsed.productID = static_cast<uint16_t>(product);
    // The long form always parses as kCustom, whichever non-standard flow produced it.
    parsed.commissioningFlow = CommissioningFlow::kCustom;
  }
  // The passcode is checked last because it only exists once both chunks are combined.
  if (!SetupPayload::IsValidSetupPIN(parsed.setUpPINCode)) {
    ChipLogError(Setup, "manual code refused: the passcode is one of the forbidden values");
    return CHIP_ERROR_INVALID_ARGUMENT;
  }
  payload = parsed;
  return CHIP_NO_ERROR;
}

}  // namespace chip
