// The two encodings of a certificate, each to and from ChipCertificateData.
// The decoders only check structure and ranges; the conversions decode,
// encode the other form and, for DER input, re-encode to check that the DER
// was in the one canonical form (so the conversion back is byte-exact).
#pragma once

#include <credentials/CHIPCert.h>

#include <lib/support/CodeUtils.h>

#include "der.h"

// Refuses what the Matter form of a certificate does not allow.
#define UNSUPPORTED_UNLESS(condition) VerifyOrReturnError(condition, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT)

namespace chip {
namespace Credentials {
namespace internal {

CHIP_ERROR DecodeCertTLV(ByteSpan tlv, ChipCertificateData& cert);
CHIP_ERROR EncodeCertTLV(const ChipCertificateData& cert, MutableByteSpan& tlv);

CHIP_ERROR DecodeCertX509(ByteSpan der, ChipCertificateData& cert);
// A P-256 SubjectPublicKeyInfo; an ecdsa-with-SHA256 AlgorithmIdentifier
// and the BIT STRING of the signature as SEQUENCE {r, s} (what follows a
// to-be-signed part in a certificate or a certification request).
void PutSubjectPublicKeyInfo(Der::Writer& writer, const Crypto::P256PublicKey& key);
void PutSignature(Der::Writer& writer, const Crypto::P256ECDSASignature& raw);

// The to-be-signed part alone, or the whole certificate.
void EncodeX509TBS(const ChipCertificateData& cert, Der::Writer& writer);
CHIP_ERROR EncodeCertX509(const ChipCertificateData& cert, MutableByteSpan& der);

}  // namespace internal
}  // namespace Credentials
}  // namespace chip
