// Onboarding payloads: the published codes of the test passcode, round
// trips through generator and parser, and the refusals of bad input.
#include <setup_payload/SetupPayload.h>

#include <gtest/gtest.h>

#include <string>

#include "matter_test_support.h"

using namespace chip;

namespace {

// The development passcode and discriminator every Matter example device
// uses, on the network (rendezvous bit 2).
SetupPayload TestPayload() {
  // commissioningFlow is left unset, and the published code parses back as the standard flow.
  SetupPayload payload;
  payload.vendorID = 0xFFF1;
  payload.productID = 0x8001;
  payload.rendezvousInformation = kRendezvousOnNetwork;
  // 3840 is 0xF00, a 12-bit discriminator. The manual code carries only its top 4 bits: 3840 >> 8
  // = 15.
  payload.discriminator = 3840;
  payload.setUpPINCode = 20202021;
  return payload;
}

std::string QRCodeOf(const SetupPayload& payload) {
  char text[kQRCodeLength + 1];
  // EXPECT rather than ASSERT, because gtest's ASSERT can only be used in functions that return
  // void.
  EXPECT_EQ(QRCodeSetupPayloadGenerator(payload).payloadBase38Representation(text, sizeof(text)), CHIP_NO_ERROR);
  return text;
}

std::string ManualCodeOf(const SetupPayload& payload) {
  char text[kManualCodeWithVendorLength + 1];
  EXPECT_EQ(ManualSetupPayloadGenerator(payload).payloadDecimalStringRepresentation(text, sizeof(text)), CHIP_NO_ERROR);
  return text;
}

CHIP_ERROR ParseQR(const std::string& text, SetupPayload& payload) {
  return QRCodeSetupPayloadParser(CharSpan(text.data(), text.size())).populatePayload(payload);
}

CHIP_ERROR ParseManual(const std::string& text, SetupPayload& payload) {
  return ManualSetupPayloadParser(CharSpan(text.data(), text.size())).populatePayload(payload);
}

// One payload is checked against its published QR and manual codes, in both directions. The manual
// parse shows which fields that code form drops.
TEST(SetupPayload, PublishedCodesOfTheTestPasscode) {
  // The published QR code packs product id 0x8001 (its fifth character
  // carries the product's low bits), so that is the id used here.
  EXPECT_EQ(QRCodeOf(TestPayload()), "MT:-24J0AFN00KA0648G00");
  EXPECT_EQ(ManualCodeOf(TestPayload()), "34970112332");

  SetupPayload parsed;
  // The QR code carries every field, including the full 12-bit discriminator.
  ASSERT_EQ(ParseQR("MT:-24J0AFN00KA0648G00", parsed), CHIP_NO_ERROR);
  EXPECT_EQ(parsed.vendorID, 0xFFF1);
  EXPECT_EQ(parsed.productID, 0x8001);
  EXPECT_EQ(parsed.commissioningFlow, CommissioningFlow::kStandard);
  EXPECT_EQ(parsed.rendezvousInformation, kRendezvousOnNetwork);
  EXPECT_EQ(parsed.discriminator, 3840);
  EXPECT_FALSE(parsed.isShortDiscriminator);
  EXPECT_EQ(parsed.setUpPINCode, 20202021u);

  SetupPayload manual;
  // The dashes are accepted. The manual code keeps only the short discriminator, so 3840 comes
  // back as 15.
  ASSERT_EQ(ParseManual("3497-011-2332", manual), CHIP_NO_ERROR);
  EXPECT_TRUE(manual.isShortDiscriminator);
  EXPECT_EQ(manual.discriminator, 3840 >> 8);
  EXPECT_EQ(manual.setUpPINCode, 20202021u);
}

// Round-trips edge payloads through both code forms. Cases cover all-zero ids with passcode 1,
// all-ones ids with the largest valid passcode and every rendezvous bit, and a user-action flow
// over BLE.
TEST(SetupPayload, GeneratedCodesParseBackToTheSamePayload) {
  struct Case {
    uint16_t vendor, product;
    CommissioningFlow flow;
    uint8_t rendezvous;
    uint16_t discriminator;
    uint32_t passcode;
  } cases[] = {
      {0, 0, CommissioningFlow::kStandard, kRendezvousNone, 0, 1},
      {0xFFFF, 0xFFFF, CommissioningFlow::kCustom, 0x07, 0xFFF, 99999998},
      {0x1234, 0x5678, CommissioningFlow::kUserActionRequired, kRendezvousBLE, 0xA5A, 123456},
  };
  for (const auto& c : cases) {
    SetupPayload payload;
    payload.vendorID = c.vendor;
    payload.productID = c.product;
    payload.commissioningFlow = c.flow;
    payload.rendezvousInformation = c.rendezvous;
    payload.discriminator = c.discriminator;
    payload.setUpPINCode = c.passcode;

    SetupPayload qr;
    ASSERT_EQ(ParseQR(QRCodeOf(payload), qr), CHIP_NO_ERROR) << c.passcode;
    EXPECT_EQ(qr.vendorID, c.vendor);
    EXPECT_EQ(qr.productID, c.product);
    EXPECT_EQ(qr.commissioningFlow, c.flow);
    EXPECT_EQ(qr.rendezvousInformation, c.rendezvous);
    EXPECT_EQ(qr.discriminator, c.discriminator);
    EXPECT_EQ(qr.setUpPINCode, c.passcode);

    const std::string code = ManualCodeOf(payload);
    // Only non-standard flows put vendor and product ids into the manual code, making it the
    // longer form. With the standard flow, the ids parse back as 0.
    const bool with_vendor = c.flow != CommissioningFlow::kStandard;
    EXPECT_EQ(code.size(), with_vendor ? kManualCodeWithVendorLength : kManualCodeLength);
    SetupPayload manual;
    ASSERT_EQ(ParseManual(code, manual), CHIP_NO_ERROR) << code;
    // The manual code keeps the top 4 of 12 bits: 0xFFF gives 0xF, 0xA5A gives 0xA, and 0 gives 0.
    EXPECT_EQ(manual.discriminator, c.discriminator >> 8);
    EXPECT_EQ(manual.setUpPINCode, c.passcode);
    EXPECT_EQ(manual.vendorID, with_vendor ? c.vendor : 0);
    EXPECT_EQ(manual.productID, with_vendor ? c.product : 0);
  }
}

TEST(SetupPayload, ForbiddenPasscodesAreRefusedEverywhere) {
  // The list holds repeated digits, the two digit runs, and two values above eight digits:
  // 100000000 and 1 << 27 = 134217728.
  const uint32_t forbidden[] = {0,        11111111, 22222222, 33333333, 44444444, 55555555, 66666666,
                                77777777, 88888888, 99999999, 12345678, 87654321, 99999999 + 1, 1u << 27};
  for (uint32_t passcode : forbidden) {
    EXPECT_FALSE(SetupPayload::IsValidSetupPIN(passcode)) << passcode;
    SetupPayload payload = TestPayload();
    payload.setUpPINCode = passcode;
    // 32 characters hold either code, so a refusal here comes from the passcode and not from the
    // buffer size.
    char text[32];
    EXPECT_EQ(QRCodeSetupPayloadGenerator(payload).payloadBase38Representation(text, sizeof(text)),
              CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(ManualSetupPayloadGenerator(payload).payloadDecimalStringRepresentation(text, sizeof(text)),
              CHIP_ERROR_INVALID_ARGUMENT);
  }
  // The neighbours 11111110 and 99999998 are valid, so only the listed values themselves are
  // refused.
  EXPECT_TRUE(SetupPayload::IsValidSetupPIN(11111110));
  EXPECT_TRUE(SetupPayload::IsValidSetupPIN(99999998));

  // 11111111 written into the manual code's digits with a right check
  // digit: the parser still refuses it.
  const std::string digits = "0" "02759" "0678";  // chunk2 = 11111111 & 0x3FFF, chunk3 = 11111111 >> 14
  // The Verhoeff check character is appended so the code passes its integrity check; the refusal
  // must then come from the passcode carried in the digits.
  const std::string code = digits + Verhoeff10::ComputeCheckChar(digits.data(), digits.size());
  SetupPayload payload;
  EXPECT_EQ(ParseManual(code, payload), CHIP_ERROR_INVALID_ARGUMENT);
}

// Every malformed QR text maps to its own error.
TEST(SetupPayload, QRCodeParserRefusesMalformedText) {
  struct Case {
    const char* text;
    CHIP_ERROR error;
  } cases[] = {
      {"", CHIP_ERROR_INVALID_ARGUMENT},
      {"XT:-24J0AFN00KA0648G00", CHIP_ERROR_INVALID_ARGUMENT},
      {"MT:-24J0AFN00KA0648G0", CHIP_ERROR_INVALID_STRING_LENGTH},      // a final group of 3 characters
      {"MT:-24J0AFN00KA0648", CHIP_ERROR_INVALID_STRING_LENGTH},        // 10 bytes
      {"MT:-24J0AFN00KA0648g00", CHIP_ERROR_INVALID_ARGUMENT},          // lower case is not base 38
      {"MT:.....AFN00KA0648G00", CHIP_ERROR_INVALID_INTEGER_VALUE},     // 38^5 - 1 is more than 3 bytes
      {"MT:-24J0AFN00KA0648G00*-24J0AFN00KA0648G00", CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE},
      {"MT:024J0AFN00KA0648G00", CHIP_ERROR_INVALID_ARGUMENT},          // version 3
      {"MT:-24J0AFN00KA0640A30", CHIP_ERROR_INVALID_ARGUMENT},          // a padding bit set
  };
  for (const auto& c : cases) {
    SetupPayload payload;
    payload.vendorID = 77;
    // The sentinel vendorID of 77 must survive each refusal, so the parser may write the payload
    // only once the whole code is accepted.
    EXPECT_EQ(ParseQR(c.text, payload), c.error) << c.text;
    EXPECT_EQ(payload.vendorID, 77) << "a refused code must leave the payload alone: " << c.text;
  }
}

// A wrong check digit or two swapped digits fail the Verhoeff check. Lengths of 10 or 12 fail the
// length check.
TEST(SetupPayload, ManualCodeParserRefusesTyposAndBadLengths) {
  struct Case {
    const char* text;
    CHIP_ERROR error;
  } cases[] = {
      {"34970112333", CHIP_ERROR_INTEGRITY_CHECK_FAILED},  // last digit
      {"34907112332", CHIP_ERROR_INTEGRITY_CHECK_FAILED},  // two digits swapped
      {"3497011233", CHIP_ERROR_INVALID_STRING_LENGTH},
      {"349701123321", CHIP_ERROR_INVALID_STRING_LENGTH},
      {"3497011233x", CHIP_ERROR_INVALID_STRING_LENGTH},
  };
  // The last case shows that a non-digit in an 11-character code is reported as a string-length
  // error.
  for (const auto& c : cases) {
    SetupPayload payload;
    EXPECT_EQ(ParseManual(c.text, payload), c.error) << c.text;
  }
  // A first digit with the vendor flag but only 11 digits, with a correct
  // check digit.
  const std::string digits = "7497011233";
  // First digit 7 sets the vendor flag, which requires the longer form. With 11 digits and a valid
  // check character, the refusal is an argument error, not a length or check error.
  const std::string code = digits + Verhoeff10::ComputeCheckChar(digits.data(), digits.size());
  SetupPayload payload;
  EXPECT_EQ(ParseManual(code, payload), CHIP_ERROR_INVALID_ARGUMENT);
}

// Base38 packs up to 3 bytes per chunk. Lengths 0 to 7 cover empty input, whole chunks, and
// partial final chunks of 1 and 2 bytes.
TEST(SetupPayload, Base38RoundTripsEveryChunkLength) {
  for (size_t len = 0; len <= 7; ++len) {
    uint8_t bytes[7];
    // 0xFF - 37 * i gives 0xFF, 0xDA, 0xB5 and so on, keeping the bytes high so chunks take large
    // values.
    for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<uint8_t>(0xFF - 37 * i);
    char text[16];
    ASSERT_EQ(Base38Encode(ByteSpan(bytes, len), text, sizeof(text)), CHIP_NO_ERROR);
    // For example, 7 bytes are two 3-byte chunks and one byte: 5 + 5 + 2 = 12 characters, within
    // the 16-character buffer.
    EXPECT_EQ(std::strlen(text), Base38EncodedLength(len));
    uint8_t back[7];
    size_t back_len = 0;
    ASSERT_EQ(Base38Decode(CharSpan(text, std::strlen(text)), back, sizeof(back), back_len), CHIP_NO_ERROR);
    ASSERT_EQ(back_len, len);
    EXPECT_EQ(std::memcmp(back, bytes, len), 0);
  }
}

}  // namespace
