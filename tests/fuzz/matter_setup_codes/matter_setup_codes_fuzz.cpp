// The onboarding code parsers over any text (what a user types or a camera
// reads). Besides crashes it checks: a QR code that parses generates the
// same fields and text again; a manual code that parses generates its own digits.
#include <setup_payload/SetupPayload.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"

using namespace chip;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CharSpan text(reinterpret_cast<const char*>(data), size);

  SetupPayload qr;
  if (QRCodeSetupPayloadParser(text).populatePayload(qr) == CHIP_NO_ERROR) {
    char generated[kQRCodeLength + 1];
    FUZZ_CHECK(QRCodeSetupPayloadGenerator(qr).payloadBase38Representation(generated, sizeof(generated)) ==
               CHIP_NO_ERROR);
    SetupPayload again;
    FUZZ_CHECK(QRCodeSetupPayloadParser(CharSpanFromCString(generated)).populatePayload(again) == CHIP_NO_ERROR);
    FUZZ_CHECK(again.vendorID == qr.vendorID && again.productID == qr.productID &&
               again.commissioningFlow == qr.commissioningFlow &&
               again.rendezvousInformation == qr.rendezvousInformation && again.discriminator == qr.discriminator &&
               again.setUpPINCode == qr.setUpPINCode);
    // The input starts as the generated text: all of it without optional
    // data; with some, the first nine bytes' 15 characters (the packed
    // fields' last two bytes then share a chunk with the optional data).
    const size_t same = size == kQRCodeLength ? kQRCodeLength : 3 + 15;
    FUZZ_CHECK(size >= same && std::memcmp(data, generated, same) == 0);
  }

  SetupPayload manual;
  if (ManualSetupPayloadParser(text).populatePayload(manual) == CHIP_NO_ERROR) {
    char generated[kManualCodeWithVendorLength + 1];
    FUZZ_CHECK(ManualSetupPayloadGenerator(manual).payloadDecimalStringRepresentation(generated, sizeof(generated)) ==
               CHIP_NO_ERROR);
    std::string digits;
    for (size_t i = 0; i < size; ++i) {
      if (data[i] >= '0' && data[i] <= '9') digits += static_cast<char>(data[i]);
    }
    FUZZ_CHECK(digits == generated);
  }
  return 0;
}
