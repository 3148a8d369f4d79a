/*
 * Validates a trusted root certificate's form and self-signature, then a whole operational chain,
 * and extracts the node's identity from the chain. ValidateOperationalChain runs the root checks
 * first, then the certificate layer's chain validation, then the NOC's own extensions and CATs;
 * only after all of those pass does it read the root key and fill in the caller's identity. Each
 * refusal of form logs one line naming its reason, while decoding and signature errors are passed
 * on unchanged.
 */
#include "fabric_certificates.h"

#include "credentials/CHIPCert.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging.h"

namespace chip {
namespace Credentials {

namespace {

CHIP_ERROR RefuseRoot(const char* why) {
  ChipLogError(Fabric, "root certificate refused: %s", why);
  return CHIP_ERROR_WRONG_CERT_TYPE;
}

}  // namespace

CHIP_ERROR ValidateRootCertificate(ByteSpan rcac) {
  ChipCertificateData root;
  ReturnErrorOnFailure(DecodeChipCert(rcac, root));
  CertType type;
  if (!root.subject.GetCertType(type).IsSuccess() || type != CertType::kRoot) {
    return RefuseRoot("its subject needs an RCAC ID and no node or ICAC ID");
  }
  if (!root.Has(CertExtension::kBasicConstraints) || !root.isCA) return RefuseRoot("not a CA");
  // Both bits must be set: a key usage with only keyCertSign gives 0x0020 & 0x0022 != 0x0022 and
  // is refused.
  const uint16_t kCaUsage = kKeyUsage_KeyCertSign | kKeyUsage_CRLSign;
  if (!root.Has(CertExtension::kKeyUsage) || (root.keyUsage & kCaUsage) != kCaUsage) {
    return RefuseRoot("its key usage lacks keyCertSign or cRLSign");
  }
  if (root.Has(CertExtension::kExtendedKeyUsage)) return RefuseRoot("it has an extended key usage");
  if (!root.Has(CertExtension::kSubjectKeyId)) return RefuseRoot("no subject key ID");
  // Checked last, with the root as its own issuer, so a root of the right form but a broken
  // signature returns the signature error rather than CHIP_ERROR_WRONG_CERT_TYPE.
  return VerifyCertSignature(root, root);
}

CHIP_ERROR ValidateOperationalChain(ByteSpan rcac, ByteSpan icac, ByteSpan noc, OperationalIdentity& identity) {
  // The chain check below would accept any self-consistent root, so the root's form is enforced
  // here first.
  ReturnErrorOnFailure(ValidateRootCertificate(rcac));
  uint64_t fabric_id = 0, node_id = 0;
  ReturnErrorOnFailure(ValidateChipNOCChain(noc, icac, rcac, fabric_id, node_id));
  ChipCertificateData node;
  // Decoded again because the chain check only reports the fabric and node IDs, not the extensions
  // or subject needed below.
  ReturnErrorOnFailure(DecodeChipCert(noc, node));
  if (!node.Has(CertExtension::kExtendedKeyUsage) || !node.Has(CertExtension::kSubjectKeyId) ||
      !node.Has(CertExtension::kAuthorityKeyId)) {
    ChipLogError(Fabric, "NOC refused: it lacks the extended key usage or a key ID");
    return CHIP_ERROR_UNSUPPORTED_CERT_FORMAT;
  }
  OperationalIdentity result;
  for (uint8_t i = 0; i < node.subject.count; ++i) {
    const ChipRDN& rdn = node.subject.rdn[i];
    if (rdn.tag != kTag_MatterCASEAuthTag) continue;
    // The low 16 bits of a CAT hold its version, so 0x10000 (identifier 1, version 0) is refused;
    // a value wider than 32 bits would not fit CASEAuthTag.
    if (result.cat_count == kMaxSubjectCATs || (rdn.value & 0xFFFF) == 0 || rdn.value > 0xFFFFFFFFu) {
      ChipLogError(Fabric, "NOC refused: more than %u CATs, or a CAT of version 0",
                   static_cast<unsigned>(kMaxSubjectCATs));
      return CHIP_ERROR_WRONG_CERT_DN;
    }
    result.cats[result.cat_count++] = static_cast<CASEAuthTag>(rdn.value);
  }
  ChipCertificateData root;
  ReturnErrorOnFailure(DecodeChipCert(rcac, root));
  result.root_public_key = root.publicKey;
  result.noc_public_key = node.publicKey;
  result.fabric_id = fabric_id;
  result.node_id = node_id;
  // Written only here, so on every refusal the caller's identity keeps whatever it held before.
  identity = result;
  return CHIP_NO_ERROR;
}

}  // namespace Credentials
}  // namespace chip
