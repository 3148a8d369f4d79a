// DER ECDSA signatures to the raw r ‖ s form that Matter messages carry.
#include <crypto/CHIPCryptoPAL.h>

#include <cstring>

#include "der.h"

namespace chip {
namespace Crypto {

// Accepts only a SEQUENCE of exactly two INTEGERs with nothing after it; each is right-aligned
// into fe_length bytes, so a 31-byte r with fe_length 32 gains one leading zero.
CHIP_ERROR EcdsaAsn1SignatureToRaw(size_t fe_length, ByteSpan asn1, MutableByteSpan& out_raw) {
  if (fe_length == 0 || out_raw.size() < 2 * fe_length) return CHIP_ERROR_BUFFER_TOO_SMALL;
  Der::Reader outer(asn1);
  ByteSpan sequence;
  if (outer.Read(Der::kSequence, sequence) != CHIP_NO_ERROR || !outer.AtEnd()) return CHIP_ERROR_INVALID_ARGUMENT;
  Der::Reader inner(sequence);
  ByteSpan r, s;
  if (inner.Read(Der::kInteger, r) != CHIP_NO_ERROR || inner.Read(Der::kInteger, s) != CHIP_NO_ERROR ||
      !inner.AtEnd()) {
    return CHIP_ERROR_INVALID_ARGUMENT;
  }
  // Room for two field elements of up to 66 bytes each; a larger fe_length is refused on the next
  // line.
  uint8_t raw[2 * 66];
  if (2 * fe_length > sizeof raw) return CHIP_ERROR_INVALID_ARGUMENT;
  if (Der::ReadUnsignedInteger(r, raw, fe_length) != CHIP_NO_ERROR ||
      Der::ReadUnsignedInteger(s, raw + fe_length, fe_length) != CHIP_NO_ERROR) {
    return CHIP_ERROR_INVALID_ARGUMENT;
  }
  auto zero = [&](const uint8_t* p) {
    uint8_t any = 0;
    for (size_t i = 0; i < fe_length; i++) any |= p[i];
    return any == 0;
  };
  // A zero r or s is refused even though it decodes.
  if (zero(raw) || zero(raw + fe_length)) return CHIP_ERROR_INVALID_ARGUMENT;
  // out_raw is written only after every check has passed.
  std::memcpy(out_raw.data(), raw, 2 * fe_length);
  out_raw.reduce_size(2 * fe_length);
  return CHIP_NO_ERROR;
}

}  // namespace Crypto
}  // namespace chip
