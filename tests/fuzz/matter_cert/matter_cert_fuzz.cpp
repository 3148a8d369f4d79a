// The certificate decoder and converters over any bytes (what a controller
// sends in AddNOC or a peer in CASE), read both as the TLV form and as DER.
// Besides crashes it checks: TLV that converts to DER converts back to TLV
// that gives the same DER; DER that converts to TLV converts back to the
// very same DER; and a TLV certificate that converts also decodes.
#include <credentials/CHIPCert.h>

#include <cstdint>
#include <cstring>

#include "fuzz_check.h"

using namespace chip;
using namespace chip::Credentials;

namespace {

bool SameBytes(ByteSpan a, ByteSpan b) { return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteSpan input(data, size);

  uint8_t der[kMaxDERCertLength];
  MutableByteSpan der_span(der);
  if (ConvertChipCertToX509Cert(input, der_span) == CHIP_NO_ERROR) {
    ChipCertificateData decoded;
    FUZZ_CHECK(DecodeChipCert(input, decoded) == CHIP_NO_ERROR);
    uint8_t tlv[kMaxDERCertLength];
    MutableByteSpan tlv_span(tlv);
    FUZZ_CHECK(ConvertX509CertToChipCert(der_span, tlv_span) == CHIP_NO_ERROR);
    uint8_t der_again[kMaxDERCertLength];
    MutableByteSpan der_again_span(der_again);
    FUZZ_CHECK(ConvertChipCertToX509Cert(tlv_span, der_again_span) == CHIP_NO_ERROR);
    FUZZ_CHECK(SameBytes(der_span, der_again_span));
  }

  uint8_t tlv[kMaxDERCertLength];
  MutableByteSpan tlv_span(tlv);
  if (ConvertX509CertToChipCert(input, tlv_span) == CHIP_NO_ERROR) {
    uint8_t der_back[kMaxDERCertLength];
    MutableByteSpan der_back_span(der_back);
    FUZZ_CHECK(ConvertChipCertToX509Cert(tlv_span, der_back_span) == CHIP_NO_ERROR);
    FUZZ_CHECK(SameBytes(der_back_span, input));
  }
  return 0;
}
