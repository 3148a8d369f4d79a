// The TLV form of a certificate (see credentials/CHIPCert.h for the layout).
#include <lib/core/TLV.h>
#include <lib/support/CodeUtils.h>

#include "cert_internal.h"

namespace chip {
namespace Credentials {
namespace internal {
namespace {

using TLV::ContextTag;
using TLV::TLVReader;
using TLV::TLVType;
using TLV::TLVWriter;

// Context tag numbers of the certificate's fields. DecodeCertTLV requires them in exactly this
// ascending order, and EncodeCertTLV writes them in the same order.
enum CertTag : uint8_t {
  kSerialNumber = 1,
  kSignatureAlgorithm = 2,
  kIssuer = 3,
  kNotBefore = 4,
  kNotAfter = 5,
  kSubject = 6,
  kPublicKeyAlgorithm = 7,
  kEllipticCurve = 8,
  kPublicKey = 9,
  kExtensions = 10,
  kSignature = 11,
};
// Context tags inside the basic-constraints structure. Both are optional on decode but must come
// in this order.
enum BasicConstraintsTag : uint8_t { kIsCA = 1, kPathLength = 2 };
// The only algorithm, key type and curve values accepted. ExpectByte refuses any other value, and
// the encoder writes these constants rather than fields of the certificate.
constexpr uint8_t kEcdsaWithSha256 = 1;
constexpr uint8_t kEcPublicKey = 1;
constexpr uint8_t kPrime256v1 = 1;

// The next element of the certificate structure must be `tag`.
CHIP_ERROR NextField(TLVReader& reader, uint8_t tag) {
  // Passing the expected tag makes Next fail when the next element carries another tag. That error
  // and running out of elements both become CHIP_ERROR_UNSUPPORTED_CERT_FORMAT, so a missing,
  // extra or reordered field reports a format error. Other reader errors pass through unchanged.
  CHIP_ERROR err = reader.Next(ContextTag(tag));
  return err == CHIP_ERROR_UNEXPECTED_TLV_ELEMENT || err == CHIP_END_OF_TLV ? CHIP_ERROR_UNSUPPORTED_CERT_FORMAT : err;
}

template <typename T>
CHIP_ERROR GetField(TLVReader& reader, uint8_t tag, T& value) {
  ReturnErrorOnFailure(NextField(reader, tag));
  return reader.Get(value);
}

// For example, a signature-algorithm field holding 2 is read, compared with kEcdsaWithSha256 (1)
// and refused.
CHIP_ERROR ExpectByte(TLVReader& reader, uint8_t tag, uint8_t expected) {
  uint8_t value = 0;
  ReturnErrorOnFailure(GetField(reader, tag, value));
  UNSUPPORTED_UNLESS(value == expected);
  return CHIP_NO_ERROR;
}

// Reads a DN as a TLV list of context-tagged attributes and keeps their order in dn.rdn, so the DN
// re-encodes the same way. An empty list gives count 0.
CHIP_ERROR DecodeDN(TLVReader& reader, uint8_t tag, ChipDN& dn) {
  ReturnErrorOnFailure(NextField(reader, tag));
  UNSUPPORTED_UNLESS(reader.GetType() == TLV::kTLVType_List);
  TLVType outer;
  ReturnErrorOnFailure(reader.EnterContainer(outer));
  // Resetting first means a failed decode never leaves attributes from an earlier call in dn.
  dn = ChipDN();
  CHIP_ERROR err;
  while ((err = reader.Next()) == CHIP_NO_ERROR) {
    // The count is checked before indexing, so more than kMaxCertDNAttributes attributes are
    // refused rather than written past the array.
    UNSUPPORTED_UNLESS(TLV::IsContextTag(reader.GetTag()) && dn.count < kMaxCertDNAttributes);
    const uint8_t raw = static_cast<uint8_t>(reader.GetTag().number());
    ChipRDN& rdn = dn.rdn[dn.count++];
    // The tag number carries two things: the attribute kind, and kPrintableStringFlag marking a
    // PrintableString value. The flag is split off into rdn.printable.
    rdn.tag = raw & ~kPrintableStringFlag;
    rdn.printable = (raw & kPrintableStringFlag) != 0;
    if (rdn.tag >= kTag_CommonName && rdn.tag <= kTag_DomainComponent) {
      // PutName always writes domainComponent as IA5String, so a printable flag on it could not be
      // represented and is refused.
      UNSUPPORTED_UNLESS(!(rdn.printable && rdn.tag == kTag_DomainComponent));
      ReturnErrorOnFailure(reader.Get(rdn.text));
      // Empty text is refused here, as ReadName refuses empty values on the DER side.
      UNSUPPORTED_UNLESS(!rdn.text.empty());
    } else {
      // Every other tag must be one of the integer-valued Matter attributes, none of which may
      // carry the printable flag. Unknown tag numbers end the decode.
      UNSUPPORTED_UNLESS(rdn.tag >= kTag_MatterNodeId && rdn.tag <= kTag_MatterCASEAuthTag && !rdn.printable);
      if (rdn.tag == kTag_MatterCASEAuthTag) {
        // A CASE auth tag is read as 32 bits, matching the 8 hex digits PutName writes for it,
        // then widened into rdn.value.
        uint32_t cat = 0;
        ReturnErrorOnFailure(reader.Get(cat));
        rdn.value = cat;
      } else {
        ReturnErrorOnFailure(reader.Get(rdn.value));
      }
    }
  }
  // Any error other than reaching the end of the list is returned as it is.
  VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
  return reader.ExitContainer(outer);
}

// A key identifier must be exactly kKeyIdentifierLength bytes. Shorter or longer octet strings are
// refused, not padded or cut.
CHIP_ERROR GetKeyId(TLVReader& reader, uint8_t (&id)[kKeyIdentifierLength]) {
  ByteSpan bytes;
  ReturnErrorOnFailure(reader.Get(bytes));
  UNSUPPORTED_UNLESS(bytes.size() == kKeyIdentifierLength);
  std::memcpy(id, bytes.data(), kKeyIdentifierLength);
  return CHIP_NO_ERROR;
}

// Both members are optional but must come in tag order. Anything left after them, such as an
// unknown tag, a repeat, or isCA after pathLength, fails the final end-of-list check. An absent
// isCA keeps the default set by the reset in DecodeCertTLV.
CHIP_ERROR DecodeBasicConstraints(TLVReader& reader, ChipCertificateData& cert) {
  UNSUPPORTED_UNLESS(reader.GetType() == TLV::kTLVType_Structure);
  TLVType outer;
  ReturnErrorOnFailure(reader.EnterContainer(outer));
  CHIP_ERROR err = reader.Next();
  if (err == CHIP_NO_ERROR && reader.GetTag() == ContextTag(kIsCA)) {
    ReturnErrorOnFailure(reader.Get(cert.isCA));
    err = reader.Next();
  }
  if (err == CHIP_NO_ERROR && reader.GetTag() == ContextTag(kPathLength)) {
    ReturnErrorOnFailure(reader.Get(cert.pathLength));
    cert.hasPathLength = true;
    err = reader.Next();
  }
  UNSUPPORTED_UNLESS(err == CHIP_END_OF_TLV);
  return reader.ExitContainer(outer);
}

// Each list entry's context tag number is its CertExtension value. Entries are decoded in the
// order found, and that order is appended to extensionOrder so EncodeExtensions and PutExtensions
// emit them in the same sequence.
CHIP_ERROR DecodeExtensions(TLVReader& reader, ChipCertificateData& cert) {
  ReturnErrorOnFailure(NextField(reader, kExtensions));
  UNSUPPORTED_UNLESS(reader.GetType() == TLV::kTLVType_List);
  TLVType outer;
  ReturnErrorOnFailure(reader.EnterContainer(outer));
  CHIP_ERROR err;
  while ((err = reader.Next()) == CHIP_NO_ERROR) {
    UNSUPPORTED_UNLESS(TLV::IsContextTag(reader.GetTag()));
    const uint32_t number = reader.GetTag().number();
    UNSUPPORTED_UNLESS(number >= 1 && number <= static_cast<uint32_t>(CertExtension::kFuture));
    const auto kind = static_cast<CertExtension>(number);
    // A known kind may appear only once, while kFuture entries may repeat up to their own limit.
    UNSUPPORTED_UNLESS(kind == CertExtension::kFuture || !cert.Has(kind));
    // extensionOrder is a byte array, so its size is the number of entries it can hold.
    UNSUPPORTED_UNLESS(cert.extensionCount < sizeof(cert.extensionOrder));
    switch (kind) {
      case CertExtension::kBasicConstraints:
        ReturnErrorOnFailure(DecodeBasicConstraints(reader, cert));
        break;
      case CertExtension::kKeyUsage:
        ReturnErrorOnFailure(reader.Get(cert.keyUsage));
        // Nine usage bits at most, the same width PutKeyUsageBits writes and ReadExtensionValue
        // reads.
        UNSUPPORTED_UNLESS(cert.keyUsage <= 0x1FF);
        break;
      case CertExtension::kExtendedKeyUsage: {
        UNSUPPORTED_UNLESS(reader.GetType() == TLV::kTLVType_Array);
        TLVType array;
        ReturnErrorOnFailure(reader.EnterContainer(array));
        while ((err = reader.Next()) == CHIP_NO_ERROR) {
          UNSUPPORTED_UNLESS(cert.keyPurposeCount < kMaxExtendedKeyUsages);
          uint8_t purpose = 0;
          ReturnErrorOnFailure(reader.Get(purpose));
          // The DER form appends the purpose as the single last byte of the id-kp OID, so it must
          // fit one base-128 arc byte (below 0x80). Zero is refused.
          UNSUPPORTED_UNLESS(purpose >= 1 && purpose < 0x80);
          cert.keyPurposes[cert.keyPurposeCount++] = purpose;
        }
        VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
        ReturnErrorOnFailure(reader.ExitContainer(array));
        break;
      }
      case CertExtension::kSubjectKeyId:
        ReturnErrorOnFailure(GetKeyId(reader, cert.subjectKeyId));
        break;
      case CertExtension::kAuthorityKeyId:
        ReturnErrorOnFailure(GetKeyId(reader, cert.authorityKeyId));
        break;
      case CertExtension::kFuture: {
        UNSUPPORTED_UNLESS(cert.futureExtensionCount < kMaxFutureExtensions);
        ByteSpan der;
        ReturnErrorOnFailure(reader.Get(der));
        // A whole DER Extension: a SEQUENCE and nothing after it.
        ByteSpan content;
        Der::Reader check(der);
        ReturnErrorOnFailure(check.Read(Der::kSequence, content));
        UNSUPPORTED_UNLESS(check.AtEnd());
        // PutExtensions later writes these bytes verbatim into the DER extension list, which is
        // why they must be one complete Extension.
        cert.futureExtensions[cert.futureExtensionCount++] = der;
        break;
      }
    }
    // Recorded for every kind, including kFuture, so the position of each extension among the
    // others survives re-encoding.
    cert.extensionOrder[cert.extensionCount++] = kind;
  }
  VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
  return reader.ExitContainer(outer);
}

// Rebuilds the context tag by OR-ing kPrintableStringFlag back in, the inverse of DecodeDN. Tags
// up to kTag_DomainComponent carry text; higher tags carry rdn.value as an integer.
CHIP_ERROR EncodeDN(TLVWriter& writer, uint8_t tag, const ChipDN& dn) {
  TLVType outer;
  ReturnErrorOnFailure(writer.StartContainer(ContextTag(tag), TLV::kTLVType_List, outer));
  for (uint8_t i = 0; i < dn.count; ++i) {
    const ChipRDN& rdn = dn.rdn[i];
    const auto attr = ContextTag(static_cast<uint8_t>(rdn.tag | (rdn.printable ? kPrintableStringFlag : 0)));
    if (rdn.tag <= kTag_DomainComponent) {
      ReturnErrorOnFailure(writer.Put(attr, rdn.text));
    } else {
      ReturnErrorOnFailure(writer.Put(attr, rdn.value));
    }
  }
  return writer.EndContainer(outer);
}

// Walks extensionOrder rather than fixed fields, so the list comes out in the decoded order. The
// future counter pairs the n-th kFuture entry with futureExtensions[n].
CHIP_ERROR EncodeExtensions(TLVWriter& writer, const ChipCertificateData& cert) {
  TLVType outer, inner;
  ReturnErrorOnFailure(writer.StartContainer(ContextTag(kExtensions), TLV::kTLVType_List, outer));
  uint8_t future = 0;
  for (uint8_t i = 0; i < cert.extensionCount; ++i) {
    const CertExtension kind = cert.extensionOrder[i];
    const auto tag = ContextTag(static_cast<uint8_t>(kind));
    switch (kind) {
      case CertExtension::kBasicConstraints:
        ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, inner));
        // isCA is always written, even when false.
        ReturnErrorOnFailure(writer.Put(ContextTag(kIsCA), cert.isCA));
        if (cert.hasPathLength) ReturnErrorOnFailure(writer.Put(ContextTag(kPathLength), cert.pathLength));
        ReturnErrorOnFailure(writer.EndContainer(inner));
        break;
      case CertExtension::kKeyUsage:
        ReturnErrorOnFailure(writer.Put(tag, cert.keyUsage));
        break;
      case CertExtension::kExtendedKeyUsage:
        ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Array, inner));
        for (uint8_t k = 0; k < cert.keyPurposeCount; ++k) {
          ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), cert.keyPurposes[k]));
        }
        ReturnErrorOnFailure(writer.EndContainer(inner));
        break;
      case CertExtension::kSubjectKeyId:
        ReturnErrorOnFailure(writer.Put(tag, ByteSpan(cert.subjectKeyId)));
        break;
      case CertExtension::kAuthorityKeyId:
        ReturnErrorOnFailure(writer.Put(tag, ByteSpan(cert.authorityKeyId)));
        break;
      case CertExtension::kFuture:
        ReturnErrorOnFailure(writer.Put(tag, cert.futureExtensions[future++]));
        break;
    }
  }
  return writer.EndContainer(outer);
}

}  // namespace

// Resets cert, then requires one anonymous structure whose fields appear in CertTag order, none
// missing, skipped or repeated. The first failed check returns at once and leaves cert partly
// filled.
CHIP_ERROR DecodeCertTLV(ByteSpan tlv, ChipCertificateData& cert) {
  cert = ChipCertificateData();
  TLVReader reader;
  reader.Init(tlv);
  ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
  TLVType outer;
  ReturnErrorOnFailure(reader.EnterContainer(outer));

  ReturnErrorOnFailure(GetField(reader, kSerialNumber, cert.serialNumber));
  // The serial number must be non-empty and no longer than kMaxCertSerialNumberLength bytes.
  UNSUPPORTED_UNLESS(!cert.serialNumber.empty() && cert.serialNumber.size() <= kMaxCertSerialNumberLength);
  ReturnErrorOnFailure(ExpectByte(reader, kSignatureAlgorithm, kEcdsaWithSha256));
  ReturnErrorOnFailure(DecodeDN(reader, kIssuer, cert.issuer));
  ReturnErrorOnFailure(GetField(reader, kNotBefore, cert.notBefore));
  ReturnErrorOnFailure(GetField(reader, kNotAfter, cert.notAfter));
  ReturnErrorOnFailure(DecodeDN(reader, kSubject, cert.subject));
  ReturnErrorOnFailure(ExpectByte(reader, kPublicKeyAlgorithm, kEcPublicKey));
  ReturnErrorOnFailure(ExpectByte(reader, kEllipticCurve, kPrime256v1));
  ByteSpan key;
  ReturnErrorOnFailure(GetField(reader, kPublicKey, key));
  // Only an uncompressed P-256 point is accepted: exactly kP256_PublicKey_Length bytes, starting
  // with 0x04.
  UNSUPPORTED_UNLESS(key.size() == Crypto::kP256_PublicKey_Length && key[0] == 0x04);
  cert.publicKey = Crypto::P256PublicKey(key);
  ReturnErrorOnFailure(DecodeExtensions(reader, cert));
  ByteSpan signature;
  ReturnErrorOnFailure(GetField(reader, kSignature, signature));
  // The signature is the raw r||s form of fixed length, not a DER sequence.
  UNSUPPORTED_UNLESS(signature.size() == Crypto::kP256_ECDSA_Signature_Length_Raw);
  std::memcpy(cert.signature.Bytes(), signature.data(), signature.size());
  ReturnErrorOnFailure(cert.signature.SetLength(signature.size()));

  // Any field after the signature is refused.
  UNSUPPORTED_UNLESS(reader.VerifyEndOfContainer() == CHIP_NO_ERROR);
  ReturnErrorOnFailure(reader.ExitContainer(outer));
  UNSUPPORTED_UNLESS(reader.Next() == CHIP_END_OF_TLV);  // nothing after the certificate
  return CHIP_NO_ERROR;
}

// Writes the fields in the order DecodeCertTLV demands. On success tlv is shrunk to the bytes
// written; on any error it keeps its original size.
CHIP_ERROR EncodeCertTLV(const ChipCertificateData& cert, MutableByteSpan& tlv) {
  TLVWriter writer;
  writer.Init(tlv);
  TLVType outer;
  ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
  ReturnErrorOnFailure(writer.Put(ContextTag(kSerialNumber), cert.serialNumber));
  ReturnErrorOnFailure(writer.Put(ContextTag(kSignatureAlgorithm), kEcdsaWithSha256));
  ReturnErrorOnFailure(EncodeDN(writer, kIssuer, cert.issuer));
  ReturnErrorOnFailure(writer.Put(ContextTag(kNotBefore), cert.notBefore));
  ReturnErrorOnFailure(writer.Put(ContextTag(kNotAfter), cert.notAfter));
  ReturnErrorOnFailure(EncodeDN(writer, kSubject, cert.subject));
  ReturnErrorOnFailure(writer.Put(ContextTag(kPublicKeyAlgorithm), kEcPublicKey));
  ReturnErrorOnFailure(writer.Put(ContextTag(kEllipticCurve), kPrime256v1));
  ReturnErrorOnFailure(writer.Put(ContextTag(kPublicKey), cert.publicKey.Span()));
  ReturnErrorOnFailure(EncodeExtensions(writer, cert));
  ReturnErrorOnFailure(writer.Put(ContextTag(kSignature), cert.signature.Span()));
  ReturnErrorOnFailure(writer.EndContainer(outer));
  ReturnErrorOnFailure(writer.Finalize());
  tlv.reduce_size(writer.GetLengthWritten());
  return CHIP_NO_ERROR;
}

}  // namespace internal
}  // namespace Credentials
}  // namespace chip
