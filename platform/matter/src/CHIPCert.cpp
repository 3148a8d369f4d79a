// Certificate decoding, conversion between the TLV and DER forms, and the
// checks of an operational chain.
#include <credentials/CHIPCert.h>
#include <lib/support/CodeUtils.h>
#include <lib/support/logging.h>

#include <cstring>

#include "cert_internal.h"

namespace chip {
namespace Credentials {

// Compares RDN by RDN in order, so two names with the same attributes in a different order are not
// equal. Each pair must match in tag, printable flag, numeric value and text.
bool ChipDN::IsEqual(const ChipDN& other) const {
  if (count != other.count) return false;
  for (uint8_t i = 0; i < count; ++i) {
    const ChipRDN& a = rdn[i];
    const ChipRDN& b = other.rdn[i];
    if (a.tag != b.tag || a.printable != b.printable || a.value != b.value ||
        !a.text.data_equal(CharSpan(b.text.data(), b.text.size()))) {
      return false;
    }
  }
  return true;
}

// Returns the first RDN with the tag; value is written only on a match.
bool ChipDN::Find(uint8_t tag, uint64_t& value) const {
  for (uint8_t i = 0; i < count; ++i) {
    if (rdn[i].tag == tag) {
      value = rdn[i].value;
      return true;
    }
  }
  return false;
}

// The type comes from which Matter id the subject carries. None leaves kNotSpecified with success,
// and two or more is an error. Example: with a node id and an RCAC id, the first pass sets kNode,
// then the third finds type already set and returns CHIP_ERROR_WRONG_CERT_TYPE.
CHIP_ERROR ChipDN::GetCertType(CertType& type) const {
  type = CertType::kNotSpecified;
  uint64_t unused;
  const struct {
    uint8_t tag;
    CertType type;
  } kinds[] = {{kTag_MatterNodeId, CertType::kNode},
               {kTag_MatterICACId, CertType::kICA},
               {kTag_MatterRCACId, CertType::kRoot}};
  for (const auto& kind : kinds) {
    if (!Find(kind.tag, unused)) continue;
    VerifyOrReturnError(type == CertType::kNotSpecified, CHIP_ERROR_WRONG_CERT_TYPE);
    type = kind.type;
  }
  return CHIP_NO_ERROR;
}

// True only for an extension recorded among the first extensionCount entries of extensionOrder.
bool ChipCertificateData::Has(CertExtension extension) const {
  for (uint8_t i = 0; i < extensionCount; ++i) {
    if (extensionOrder[i] == extension) return true;
  }
  return false;
}

// After decoding, the TBS part is re-encoded as DER and its SHA-256 is stored in tbsHash, which
// VerifyCertSignature checks the signature against. A signature verifies only if this DER is
// exactly what was signed.
CHIP_ERROR DecodeChipCert(ByteSpan tlv, ChipCertificateData& cert) {
  ReturnErrorOnFailure(internal::DecodeCertTLV(tlv, cert));
  uint8_t tbs[kMaxDERCertLength];
  Der::Writer writer(tbs, sizeof(tbs));
  internal::EncodeX509TBS(cert, writer);
  ReturnErrorOnFailure(writer.Error());
  return Crypto::Hash_SHA256(tbs, writer.Length(), cert.tbsHash);
}

// Decodes and encodes without computing tbsHash.
CHIP_ERROR ConvertChipCertToX509Cert(ByteSpan tlv, MutableByteSpan& der) {
  ChipCertificateData cert;
  ReturnErrorOnFailure(internal::DecodeCertTLV(tlv, cert));
  return internal::EncodeCertX509(cert, der);
}

CHIP_ERROR ConvertX509CertToChipCert(ByteSpan der, MutableByteSpan& tlv) {
  ChipCertificateData cert;
  ReturnErrorOnFailure(internal::DecodeCertX509(der, cert));
  // Only DER that the TLV form gives back byte for byte: anything else
  // (another time encoding, a non-canonical field) could not have its
  // signature checked after conversion.
  uint8_t again[kMaxDERCertLength];
  MutableByteSpan again_span(again);
  ReturnErrorOnFailure(internal::EncodeCertX509(cert, again_span));
  // data_equal compares both length and bytes.
  if (!again_span.data_equal(der)) {
    ChipLogError(Cert, "certificate refused: its DER is not in the one form the Matter encoding converts back to");
    return CHIP_ERROR_UNSUPPORTED_CERT_FORMAT;
  }
  return internal::EncodeCertTLV(cert, tlv);
}

// Runs three checks in order: issuer name, key ids, then ECDSA over cert.tbsHash, which
// DecodeChipCert fills in. A missing key id extension on either side fails the second check.
CHIP_ERROR VerifyCertSignature(const ChipCertificateData& cert, const ChipCertificateData& signer) {
  if (!cert.issuer.IsEqual(signer.subject)) {
    ChipLogError(Cert, "certificate refused: its issuer is not the signer's subject");
    return CHIP_ERROR_WRONG_CERT_DN;
  }
  if (!cert.Has(CertExtension::kAuthorityKeyId) || !signer.Has(CertExtension::kSubjectKeyId) ||
      std::memcmp(cert.authorityKeyId, signer.subjectKeyId, kKeyIdentifierLength) != 0) {
    ChipLogError(Cert, "certificate refused: its authority key id is not the signer's key id");
    return CHIP_ERROR_CERT_NOT_TRUSTED;
  }
  CHIP_ERROR err = signer.publicKey.ECDSA_validate_hash_signature(cert.tbsHash, sizeof(cert.tbsHash), cert.signature);
  if (!err.IsSuccess()) ChipLogError(Cert, "certificate refused: its signature does not verify with the signer's key");
  return err;
}

namespace {

// A CA certificate of the given kind that may sign others.
CHIP_ERROR CheckAuthority(const ChipCertificateData& cert, CertType expected) {
  CertType type;
  ReturnErrorOnFailure(cert.subject.GetCertType(type));
  VerifyOrReturnError(type == expected, CHIP_ERROR_WRONG_CERT_TYPE);
  VerifyOrReturnError(cert.Has(CertExtension::kBasicConstraints) && cert.isCA, CHIP_ERROR_WRONG_CERT_TYPE);
  VerifyOrReturnError(cert.Has(CertExtension::kKeyUsage) && (cert.keyUsage & kKeyUsage_KeyCertSign) != 0,
                      CHIP_ERROR_WRONG_CERT_TYPE);
  return CHIP_NO_ERROR;
}

// The fabric id of `cert` must match the issuer's when the issuer has one.
CHIP_ERROR CheckFabric(const ChipCertificateData& cert, const ChipCertificateData& issuer) {
  uint64_t fabric = 0, issuer_fabric = 0;
  const bool has = cert.subject.Find(kTag_MatterFabricId, fabric);
  if (issuer.subject.Find(kTag_MatterFabricId, issuer_fabric)) {
    VerifyOrReturnError(has && fabric == issuer_fabric, CHIP_ERROR_WRONG_CERT_DN);
  }
  return CHIP_NO_ERROR;
}

}  // namespace

// Checks the root first, then the optional ICAC, then the NOC, each against the certificate above
// it. fabric_id and node_id are written only when every check passes.
CHIP_ERROR ValidateChipNOCChain(ByteSpan noc, ByteSpan icac, ByteSpan rcac, uint64_t& fabric_id, uint64_t& node_id) {
  ChipCertificateData root, intermediate, node;
  ReturnErrorOnFailure(DecodeChipCert(rcac, root));
  ReturnErrorOnFailure(CheckAuthority(root, CertType::kRoot));
  // The root must verify with its own key, so its authority key id must equal its subject key id.
  ReturnErrorOnFailure(VerifyCertSignature(root, root));  // self-signed
  const ChipCertificateData* signer = &root;
  // An empty icac means the root signs the NOC directly.
  if (!icac.empty()) {
    ReturnErrorOnFailure(DecodeChipCert(icac, intermediate));
    ReturnErrorOnFailure(CheckAuthority(intermediate, CertType::kICA));
    ReturnErrorOnFailure(VerifyCertSignature(intermediate, root));
    ReturnErrorOnFailure(CheckFabric(intermediate, root));
    signer = &intermediate;
  }
  ReturnErrorOnFailure(DecodeChipCert(noc, node));
  CertType type;
  ReturnErrorOnFailure(node.subject.GetCertType(type));
  if (type != CertType::kNode || node.isCA || !node.Has(CertExtension::kKeyUsage) ||
      (node.keyUsage & kKeyUsage_DigitalSignature) == 0) {
    ChipLogError(Cert, "node certificate refused: no node id, a CA, or no digital-signature key usage");
    return CHIP_ERROR_WRONG_CERT_TYPE;
  }
  ReturnErrorOnFailure(VerifyCertSignature(node, *signer));
  // Without an ICAC both checks compare against the root. With one, the NOC must agree with every
  // issuer that carries a fabric id.
  ReturnErrorOnFailure(CheckFabric(node, *signer));
  ReturnErrorOnFailure(CheckFabric(node, root));
  uint64_t fabric = 0, node_number = 0;
  // Even when no issuer carries a fabric id, the NOC itself must carry a nonzero one.
  if (!node.subject.Find(kTag_MatterFabricId, fabric) || fabric == 0) {
    ChipLogError(Cert, "node certificate refused: no fabric id, or fabric id 0");
    return CHIP_ERROR_WRONG_CERT_DN;
  }
  // This lookup cannot miss here, because GetCertType returned kNode only after finding the node
  // id.
  node.subject.Find(kTag_MatterNodeId, node_number);
  // Operational node ids: 1 .. 0xFFFFFFEFFFFFFFFF (above: groups, temporary
  // and reserved ids).
  if (node_number == 0 || node_number > kMaxOperationalNodeId) {
    // The 64-bit id is printed as two 32-bit halves, so 0x0000000100000002 prints as
    // 0000000100000002.
    ChipLogError(Cert, "node certificate refused: node id 0x%08x%08x is not an operational one",
                 static_cast<unsigned>(node_number >> 32), static_cast<unsigned>(node_number));
    return CHIP_ERROR_WRONG_CERT_DN;
  }
  fabric_id = fabric;
  node_id = node_number;
  return CHIP_NO_ERROR;
}

}  // namespace Credentials
}  // namespace chip
