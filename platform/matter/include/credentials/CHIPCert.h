// Matter operational certificates (root RCAC, intermediate ICAC, node NOC):
// the compact TLV form controllers send and devices store, its conversion
// to and from X.509 DER (the form the signature covers), and the checks a
// device makes on a chain.
//
// TLV form: an anonymous structure of 1 serial number (bytes, at most 20),
// 2 signature algorithm (1: ecdsa-with-SHA256), 3 issuer and 6 subject
// (lists of distinguished-name attributes), 4 not-before and 5 not-after
// (seconds since 2000-01-01 UTC; not-after 0: no expiry), 7 public key
// algorithm (1: EC), 8 curve (1: prime256v1), 9 public key (65 bytes),
// 10 extensions (list: 1 basic constraints {1 is CA, 2 path length},
// 2 key usage, 3 extended key usage [ids], 4 subject key id, 5 authority key
// id, 6 any other extension as its DER), 11 signature (r || s, 64 bytes).
//
// Decoding never allocates: decoded data points into the caller's buffer,
// which must outlive it.
#pragma once

#include <crypto/CHIPCryptoPAL.h>
#include <lib/core/CHIPError.h>
#include <lib/support/Span.h>

#include <cstddef>
#include <cstdint>

namespace chip {
namespace Credentials {

constexpr size_t kMaxCHIPCertLength = 400;
constexpr size_t kMaxDERCertLength = 600;
constexpr size_t kMaxCertDNAttributes = 5;
constexpr size_t kKeyIdentifierLength = 20;
constexpr size_t kMaxCertSerialNumberLength = 20;
constexpr size_t kMaxExtendedKeyUsages = 6;
constexpr size_t kMaxFutureExtensions = 2;
constexpr uint64_t kMaxOperationalNodeId = 0xFFFFFFEFFFFFFFFF;

// Distinguished-name attribute tags. 1..16 are X.520 text attributes
// (UTF8String; the tag plus kPrintableStringFlag marks a PrintableString),
// 17..22 Matter's numeric ones.
enum DNAttrTag : uint8_t {
  kTag_CommonName = 1,
  kTag_DomainComponent = 16,
  kTag_MatterNodeId = 17,
  kTag_MatterFirmwareSigningId = 18,
  kTag_MatterICACId = 19,
  kTag_MatterRCACId = 20,
  kTag_MatterFabricId = 21,
  kTag_MatterCASEAuthTag = 22,
};
constexpr uint8_t kPrintableStringFlag = 0x80;

enum class CertType : uint8_t { kNotSpecified, kRoot, kICA, kNode };

// Key usage bits (TLV and X.509 bit numbers alike).
enum KeyUsageFlags : uint16_t {
  kKeyUsage_DigitalSignature = 1 << 0,
  kKeyUsage_KeyCertSign = 1 << 5,
  kKeyUsage_CRLSign = 1 << 6,
};

// Extended key usage ids (the last arc of id-kp).
enum KeyPurposeId : uint8_t { kKeyPurpose_ServerAuth = 1, kKeyPurpose_ClientAuth = 2 };

struct ChipRDN {
  uint8_t tag = 0;         // DNAttrTag, without kPrintableStringFlag
  bool printable = false;  // text attribute as PrintableString
  uint64_t value = 0;      // Matter attributes
  CharSpan text;           // X.520 attributes
};

struct ChipDN {
  ChipRDN rdn[kMaxCertDNAttributes];
  uint8_t count = 0;

  bool IsEqual(const ChipDN& other) const;
  // The certificate kind its Matter attributes name (node id: node; ICAC
  // id: intermediate; RCAC id: root); CHIP_ERROR_WRONG_CERT_TYPE for more
  // than one.
  CHIP_ERROR GetCertType(CertType& type) const;
  // The first attribute with `tag`; false when there is none.
  bool Find(uint8_t tag, uint64_t& value) const;
};

// The extensions in the order they come (both forms keep it).
enum class CertExtension : uint8_t { kBasicConstraints = 1, kKeyUsage, kExtendedKeyUsage, kSubjectKeyId,
                                     kAuthorityKeyId, kFuture };

struct ChipCertificateData {
  ByteSpan serialNumber;
  ChipDN issuer;
  ChipDN subject;
  uint32_t notBefore = 0;
  uint32_t notAfter = 0;
  Crypto::P256PublicKey publicKey;

  CertExtension extensionOrder[5 + kMaxFutureExtensions] = {};
  uint8_t extensionCount = 0;
  bool isCA = false;
  bool hasPathLength = false;
  uint8_t pathLength = 0;
  uint16_t keyUsage = 0;
  uint8_t keyPurposes[kMaxExtendedKeyUsages] = {};
  uint8_t keyPurposeCount = 0;
  uint8_t subjectKeyId[kKeyIdentifierLength] = {};
  uint8_t authorityKeyId[kKeyIdentifierLength] = {};
  ByteSpan futureExtensions[kMaxFutureExtensions];  // each a whole DER Extension
  uint8_t futureExtensionCount = 0;

  Crypto::P256ECDSASignature signature;
  // SHA-256 of the DER to-be-signed part: what the signature covers.
  uint8_t tbsHash[Crypto::kSHA256_Hash_Length] = {};

  bool Has(CertExtension extension) const;
};

// Decodes a TLV certificate and computes its to-be-signed hash (through
// the DER form; about 600 bytes of stack). Refuses anything outside the
// Matter subset with CHIP_ERROR_UNSUPPORTED_CERT_FORMAT or a TLV error.
CHIP_ERROR DecodeChipCert(ByteSpan tlv, ChipCertificateData& cert);

// TLV to DER: `der` (kMaxDERCertLength is enough) shrinks to what was written.
CHIP_ERROR ConvertChipCertToX509Cert(ByteSpan tlv, MutableByteSpan& der);
// DER to TLV, for certificates in the Matter subset (each attribute a set of
// its own, ecdsa-with-SHA256, P-256, the extensions above); the TLV converts
// back to the same DER.
CHIP_ERROR ConvertX509CertToChipCert(ByteSpan der, MutableByteSpan& tlv);

// Checks that `signer` issued `cert`: issuer name equals the signer's
// subject (else CHIP_ERROR_WRONG_CERT_DN), authority key id equals the
// signer's subject key id (else CHIP_ERROR_CERT_NOT_TRUSTED), and the
// signature verifies with its key (else CHIP_ERROR_INVALID_SIGNATURE).
CHIP_ERROR VerifyCertSignature(const ChipCertificateData& cert, const ChipCertificateData& signer);

// The checks of an operational chain: a self-signed root CA, an optional
// intermediate CA (an empty span: none) it issued, and a node certificate
// issued by the intermediate or the root, whose fabric id is non-zero and
// the same as its issuers' and whose node id is an operational one. Gives
// the node's fabric and node id. Stack: three decoded certificates (472
// bytes each on a 32-bit target) and a 600-byte DER buffer while hashing.
CHIP_ERROR ValidateChipNOCChain(ByteSpan noc, ByteSpan icac, ByteSpan rcac, uint64_t& fabric_id, uint64_t& node_id);

}  // namespace Credentials
}  // namespace chip
