// Operational certificates the tests issue themselves, in the TLV form a
// commissioner sends: a root (RCAC), an optional intermediate (ICAC) and node
// certificates (NOC), each signed with the stack's own P256Keypair over the
// DER to-be-signed form (the certificate layer's encoder, whose DER the
// certificate tests check against mbedTLS). Host test code, no gtest (the
// fuzz targets use it too): a failure aborts with what went wrong.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include "cert_internal.h"
#include "credentials/CHIPCert.h"
#include "crypto/CHIPCryptoPAL.h"
#include "der.h"

#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <mbedtls/x509_csr.h>
#include <string>

namespace vumo_test {

using CertBytes = std::vector<uint8_t>;

inline void CheckOk(CHIP_ERROR err, const char* what) {
  if (!err.IsSuccess()) {
    std::fprintf(stderr, "test certificate issuer: %s failed (0x%x)\n", what, static_cast<unsigned>(err.AsInteger()));
    std::abort();
  }
}

// What one certificate says; the defaults are a node certificate's.
struct CertSpec {
  std::vector<std::pair<uint8_t, uint64_t>> subject;  // Matter DN attributes, in order
  bool is_ca = false;
  uint16_t key_usage = chip::Credentials::kKeyUsage_DigitalSignature;
  bool eku = true;  // clientAuth, serverAuth
  bool skid = true;
  bool akid = true;
  uint8_t serial = 1;
};

// A CA (or node) key with the subject it issues under.
struct TestCa {
  chip::Crypto::P256Keypair key;
  std::vector<std::pair<uint8_t, uint64_t>> subject;
};

inline void KeyId(const chip::Crypto::P256PublicKey& key, uint8_t (&id)[chip::Credentials::kKeyIdentifierLength]) {
  uint8_t hash[chip::Crypto::kSHA256_Hash_Length];
  CheckOk(chip::Crypto::Hash_SHA256(key.ConstBytes(), key.Length(), hash), "key id");
  for (size_t i = 0; i < sizeof id; ++i) id[i] = hash[i];
}

inline void FillDN(chip::Credentials::ChipDN& dn, const std::vector<std::pair<uint8_t, uint64_t>>& attributes) {
  dn.count = 0;
  if (attributes.size() > chip::Credentials::kMaxCertDNAttributes) CheckOk(CHIP_ERROR_INVALID_ARGUMENT, "a name of more than 5 attributes");
  for (const auto& [tag, value] : attributes) {
    dn.rdn[dn.count].tag = tag;
    dn.rdn[dn.count].value = value;
    ++dn.count;
  }
}

// `spec` for `subject_key`, issued by `issuer` (itself for a root).
inline CertBytes IssueCert(const CertSpec& spec, const chip::Crypto::P256PublicKey& subject_key, const TestCa& issuer) {
  using namespace chip::Credentials;
  ChipCertificateData cert;
  const uint8_t serial[] = {spec.serial};
  cert.serialNumber = chip::ByteSpan(serial);
  FillDN(cert.issuer, issuer.subject);
  FillDN(cert.subject, spec.subject);
  cert.notBefore = 0x2B000000;  // 2022
  cert.notAfter = 0;            // no expiry
  cert.publicKey = subject_key;
  auto add = [&](CertExtension extension) { cert.extensionOrder[cert.extensionCount++] = extension; };
  add(CertExtension::kBasicConstraints);
  cert.isCA = spec.is_ca;
  add(CertExtension::kKeyUsage);
  cert.keyUsage = spec.key_usage;
  if (spec.eku) {
    add(CertExtension::kExtendedKeyUsage);
    cert.keyPurposes[0] = kKeyPurpose_ClientAuth;
    cert.keyPurposes[1] = kKeyPurpose_ServerAuth;
    cert.keyPurposeCount = 2;
  }
  if (spec.skid) {
    add(CertExtension::kSubjectKeyId);
    KeyId(subject_key, cert.subjectKeyId);
  }
  if (spec.akid) {
    add(CertExtension::kAuthorityKeyId);
    KeyId(issuer.key.Pubkey(), cert.authorityKeyId);
  }
  uint8_t tbs[kMaxDERCertLength];
  chip::Der::Writer writer(tbs, sizeof tbs);
  internal::EncodeX509TBS(cert, writer);
  CheckOk(writer.Error(), "to-be-signed DER");
  CheckOk(issuer.key.ECDSA_sign_msg(tbs, writer.Length(), cert.signature), "signature");
  CheckOk(cert.signature.SetLength(chip::Crypto::kP256_ECDSA_Signature_Length_Raw), "signature length");
  uint8_t tlv[kMaxCHIPCertLength];
  chip::MutableByteSpan out(tlv);
  CheckOk(internal::EncodeCertTLV(cert, out), "TLV encoding");
  return CertBytes(out.begin(), out.end());
}

// HKDF-SHA-256 by mbedTLS itself: the tests' reference for the stack's derivations.
inline CertBytes Hkdf(const CertBytes& secret, const CertBytes& salt, const std::string& info, size_t size) {
  CertBytes out(size);
  if (mbedtls_hkdf(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), salt.data(), salt.size(), secret.data(),
                   secret.size(), reinterpret_cast<const uint8_t*>(info.data()), info.size(), out.data(), size) != 0) {
    CheckOk(CHIP_ERROR_INTERNAL, "mbedTLS HKDF");
  }
  return out;
}

// The public key of a PKCS#10 CSR, parsed by mbedTLS.
inline chip::Crypto::P256PublicKey CsrPublicKey(chip::ByteSpan csr_der) {
  mbedtls_x509_csr csr;
  mbedtls_x509_csr_init(&csr);
  chip::Crypto::P256PublicKey key;
  size_t length = 0;
  if (mbedtls_x509_csr_parse_der(&csr, csr_der.data(), csr_der.size()) != 0 ||
      mbedtls_ecp_point_write_binary(&mbedtls_pk_ec(csr.pk)->grp, &mbedtls_pk_ec(csr.pk)->Q,
                                     MBEDTLS_ECP_PF_UNCOMPRESSED, &length, key.Bytes(), key.Length()) != 0) {
    CheckOk(CHIP_ERROR_INVALID_ARGUMENT, "reading the CSR");
  }
  mbedtls_x509_csr_free(&csr);
  return key;
}

// One fabric's authority: a root and, when asked, an intermediate, issuing
// NOCs for a fabric ID.
class TestFabricAuthority {
 public:
  static constexpr uint16_t kCaUsage =
      chip::Credentials::kKeyUsage_KeyCertSign | chip::Credentials::kKeyUsage_CRLSign;

  TestFabricAuthority(uint64_t fabric_id, bool with_icac, uint64_t rcac_id = 1) : fabric_id_(fabric_id) {
    using namespace chip::Credentials;
    CheckOk(root_.key.Initialize(chip::Crypto::ECPKeyTarget::ECDSA), "root key");
    root_.subject = {{kTag_MatterRCACId, rcac_id}};
    rcac = IssueCert(RootSpec(), root_.key.Pubkey(), root_);
    if (with_icac) {
      CheckOk(icac_ca_.key.Initialize(chip::Crypto::ECPKeyTarget::ECDSA), "intermediate key");
      icac_ca_.subject = {{kTag_MatterICACId, 0xCACA0003}, {kTag_MatterFabricId, fabric_id}};
      icac = IssueCert({icac_ca_.subject, true, kCaUsage, false, true, true, 2}, icac_ca_.key.Pubkey(), root_);
    }
  }

  CertSpec RootSpec() const { return {root_.subject, true, kCaUsage, false, true, true, 1}; }

  // A NOC for `node_id` (and CATs) on this fabric (or another fabric ID).
  CertBytes Noc(const chip::Crypto::P256PublicKey& key, uint64_t node_id, std::initializer_list<uint32_t> cats = {},
                uint64_t fabric_id = 0) const {
    using namespace chip::Credentials;
    CertSpec spec;
    spec.subject = {{kTag_MatterFabricId, fabric_id != 0 ? fabric_id : fabric_id_}, {kTag_MatterNodeId, node_id}};
    for (uint32_t cat : cats) spec.subject.push_back({kTag_MatterCASEAuthTag, cat});
    spec.serial = 3;
    return NocWith(spec, key);
  }
  CertBytes NocWith(const CertSpec& spec, const chip::Crypto::P256PublicKey& key) const {
    return IssueCert(spec, key, icac.empty() ? root_ : icac_ca_);
  }
  const TestCa& root() const { return root_; }
  uint64_t fabric_id() const { return fabric_id_; }

  CertBytes rcac;
  CertBytes icac;  // empty: none

 private:
  uint64_t fabric_id_;
  TestCa root_;
  TestCa icac_ca_;
};

}  // namespace vumo_test
