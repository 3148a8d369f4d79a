// Operational certificates: a chain issued here with mbedTLS's X.509 writer
// converts to the TLV form and back byte for byte and validates; a tampered
// signature, a node certificate whose issuer is not its signer, DER outside
// the Matter form and truncated TLV are refused.
#include <credentials/CHIPCert.h>

#include <gtest/gtest.h>
#include <mbedtls/asn1write.h>
#include <mbedtls/ecp.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

#include <string>
#include <utility>
#include <vector>

#include "der.h"
#include "matter_test_support.h"

using namespace chip;
using namespace chip::Credentials;
using vumo_test::Bytes;
using vumo_test::to_hex;

namespace {

// A random callback in the shape mbedTLS takes, over the DRBG; the context is ignored and any
// failure returns -1.
int TestRandom(void*, unsigned char* out, size_t len) { return Crypto::DRBG_get_bytes(out, len).IsSuccess() ? 0 : -1; }

// An mbedTLS P-256 key of the test.
class TestKey {
 public:
  // Each TestKey generates a fresh secp256r1 key, so every fixture run gets new keys; setup
  // failures are recorded with EXPECT and do not stop the test.
  TestKey() {
    mbedtls_pk_init(&pk_);
    EXPECT_EQ(mbedtls_pk_setup(&pk_, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)), 0);
    EXPECT_EQ(mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(pk_), TestRandom, nullptr), 0);
  }
  ~TestKey() { mbedtls_pk_free(&pk_); }
  mbedtls_pk_context* pk() { return &pk_; }
  // Returns the 65-byte uncompressed public point.
  Bytes PublicKey() {
    Bytes out(65);
    size_t len = 0;
    mbedtls_ecp_keypair* ec = mbedtls_pk_ec(pk_);
    EXPECT_EQ(mbedtls_ecp_point_write_binary(&ec->grp, &ec->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &len, out.data(), 65), 0);
    return out;
  }
  // A 20-byte key id: the first bytes of SHA-256 of the public key.
  Bytes KeyId() {
    const Bytes key = PublicKey();
    uint8_t digest[32];
    EXPECT_EQ(Crypto::Hash_SHA256(key.data(), key.size(), digest), CHIP_NO_ERROR);
    // Subject and authority ids both come from this function, so a child's authority key id equals
    // its issuer's subject key id.
    return Bytes(digest, digest + kKeyIdentifierLength);
  }

 private:
  mbedtls_pk_context pk_;
};

// A Matter name attribute: 1.3.6.1.4.1.37244.1.arc with 16 hex digits.
struct MatterAttribute {
  // Appended as the last OID byte after kMatterOidPrefix.
  uint8_t arc;
  // Written as exactly 16 uppercase hex digits.
  uint64_t value;
};

const uint8_t kMatterOidPrefix[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xA2, 0x7C, 0x01};
constexpr uint8_t kArcNodeId = 1, kArcIcacId = 3, kArcRcacId = 4, kArcFabricId = 5;

// Adds one name entry per attribute, with the OID prefix plus the attribute's arc byte and the
// value as a UTF8String.
void AddName(mbedtls_asn1_named_data** list, const std::vector<MatterAttribute>& attributes) {
  for (const auto& attribute : attributes) {
    uint8_t oid[sizeof(kMatterOidPrefix) + 1];
    std::memcpy(oid, kMatterOidPrefix, sizeof(kMatterOidPrefix));
    oid[sizeof(kMatterOidPrefix)] = attribute.arc;
    char hex[17];
    // Example: kFabricId gives "FAB000000000001D"; hex has room for the terminator, but only the
    // 16 digits are stored.
    std::snprintf(hex, sizeof(hex), "%016llX", static_cast<unsigned long long>(attribute.value));
    mbedtls_asn1_named_data* entry = mbedtls_asn1_store_named_data(
        list, reinterpret_cast<const char*>(oid), sizeof(oid), reinterpret_cast<const unsigned char*>(hex), 16);
    // ASSERT_NE returns from AddName on failure, so the tag line never dereferences null.
    ASSERT_NE(entry, nullptr);
    entry->val.tag = MBEDTLS_ASN1_UTF8_STRING;
  }
}

struct CertRequest {
  std::vector<MatterAttribute> subject, issuer;
  // Validity bounds in the 14-digit form that mbedtls_x509write_crt_set_validity takes.
  const char* not_before;
  const char* not_after;
  bool is_ca;
  unsigned key_usage;  // MBEDTLS_X509_KU_*
  bool client_and_server_auth;
  // A small integer; the node's 0x80 in SetUp needs a leading zero in its DER INTEGER.
  int serial;
};

// Sequence { ... } around `content` with mbedTLS's backward writer.
Bytes Wrap(uint8_t tag, const Bytes& content) {
  // Eight spare bytes leave room for the tag and length that the backward writer puts in front of
  // the content, and the result is the tail from p on. Example: Wrap(0x04, a 20-byte id) gives 04
  // 14 followed by the 20 bytes.
  Bytes buf(content.size() + 8);
  unsigned char* p = buf.data() + buf.size();
  p -= content.size();
  std::memcpy(p, content.data(), content.size());
  EXPECT_GT(mbedtls_asn1_write_len(&p, buf.data(), content.size()), 0);
  EXPECT_GT(mbedtls_asn1_write_tag(&p, buf.data(), tag), 0);
  return Bytes(p, buf.data() + buf.size());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The next DER element of `der` at `at` (tag, length and content).
Bytes NextElement(const Bytes& der, size_t& at) {
  // Reads with the tag found at `at`, so any element is accepted; the whole element's size then
  // advances `at`. Example: 02 01 01 at `at` returns those 3 bytes and moves `at` by 3.
  Der::Reader reader(ByteSpan(der.data() + at, der.size() - at));
  ByteSpan content, element;
  EXPECT_EQ(reader.Read(der[at], content, &element), CHIP_NO_ERROR);
  at += element.size();
  return Bytes(element.begin(), element.end());
}

// mbedTLS 2.28 writes ecdsa-with-SHA256 with NULL parameters, which RFC 5758
// leaves out and the Matter form cannot carry: rebuild the certificate
// without them and sign its to-be-signed part again with the issuer's key.
Bytes WithoutNullSignatureParameters(const Bytes& der, TestKey& issuer) {
  const Bytes algorithm = vumo_test::from_hex("300a06082a8648ce3d040302");  // no parameters
  size_t at = 0;
  const Bytes outer = NextElement(der, at);
  // Skips the outer SEQUENCE's header to reach its first content element: 2 bytes in short form,
  // otherwise 2 plus the count of length bytes, so 30 82 01 2C gives 4.
  size_t in_outer = outer[1] & 0x80 ? 2 + (outer[1] & 0x7F) : 2;
  const Bytes tbs = NextElement(outer, in_outer);
  // The same header skip, inside the to-be-signed part.
  size_t in_tbs = tbs[1] & 0x80 ? 2 + (tbs[1] & 0x7F) : 2;
  const Bytes version = NextElement(tbs, in_tbs);
  const Bytes serial = NextElement(tbs, in_tbs);
  // The third element is the signature algorithm; the check pins down the exact bytes being
  // replaced.
  const Bytes old_algorithm = NextElement(tbs, in_tbs);
  EXPECT_EQ(to_hex(old_algorithm), "300c06082a8648ce3d0403020500");
  // Everything after the algorithm is copied unchanged.
  const Bytes rest(tbs.begin() + static_cast<long>(in_tbs), tbs.end());
  // Re-wrapping recomputes the SEQUENCE length, which is two bytes shorter without the NULL.
  const Bytes new_tbs = Wrap(0x30, Concat({version, serial, algorithm, rest}));
  uint8_t digest[32];
  EXPECT_EQ(Crypto::Hash_SHA256(new_tbs.data(), new_tbs.size(), digest), CHIP_NO_ERROR);
  // The old signature covered the old tbs, so the new tbs is hashed and signed again;
  // mbedtls_pk_sign writes a DER ECDSA signature and sets its length.
  Bytes signature(MBEDTLS_PK_SIGNATURE_MAX_SIZE);
  size_t signature_length = 0;
  EXPECT_EQ(mbedtls_pk_sign(issuer.pk(), MBEDTLS_MD_SHA256, digest, sizeof(digest), signature.data(),
                            &signature_length, TestRandom, nullptr),
            0);
  signature.resize(signature_length);
  // The certificate is SEQUENCE { tbs, algorithm, BIT STRING }, where the BIT STRING's first byte,
  // 0x00, says that no bits are unused.
  return Wrap(0x30, Concat({new_tbs, algorithm, Wrap(0x03, Concat({Bytes{0x00}, signature}))}));
}

// Builds a version 3 certificate for subject_key, signed by issuer_key with SHA-256; it still
// carries the NULL parameters until it passes through WithoutNullSignatureParameters.
Bytes Issue(const CertRequest& request, TestKey& subject_key, TestKey& issuer_key) {
  mbedtls_x509write_cert crt;
  mbedtls_x509write_crt_init(&crt);
  mbedtls_x509write_crt_set_version(&crt, MBEDTLS_X509_CRT_VERSION_3);
  mbedtls_x509write_crt_set_md_alg(&crt, MBEDTLS_MD_SHA256);
  mbedtls_x509write_crt_set_subject_key(&crt, subject_key.pk());
  mbedtls_x509write_crt_set_issuer_key(&crt, issuer_key.pk());
  mbedtls_mpi serial;
  mbedtls_mpi_init(&serial);
  EXPECT_EQ(mbedtls_mpi_lset(&serial, request.serial), 0);
  EXPECT_EQ(mbedtls_x509write_crt_set_serial(&crt, &serial), 0);
  mbedtls_mpi_free(&serial);
  EXPECT_EQ(mbedtls_x509write_crt_set_validity(&crt, request.not_before, request.not_after), 0);
  AddName(&crt.subject, request.subject);
  AddName(&crt.issuer, request.issuer);
  // In the Matter order: basic constraints, key usage, extended key usage,
  // subject and authority key ids (mbedTLS writes them in the order set).
  // mbedTLS marks the constraints critical only for a CA; Matter always.
  const Bytes constraints = vumo_test::from_hex(request.is_ca ? "30030101ff" : "3000");
  EXPECT_EQ(mbedtls_x509write_crt_set_extension(&crt, MBEDTLS_OID_BASIC_CONSTRAINTS,
                                                MBEDTLS_OID_SIZE(MBEDTLS_OID_BASIC_CONSTRAINTS), 1, constraints.data(),
                                                constraints.size()),
            0);
  // Key usage goes through mbedTLS's own helper, between the constraints and the extended key
  // usage, to keep the order described above.
  EXPECT_EQ(mbedtls_x509write_crt_set_key_usage(&crt, request.key_usage), 0);
  // In this fixture only the node certificates ask for this; DecodedFieldsAreTheIssuedOnes expects
  // client auth, then server auth, from it.
  if (request.client_and_server_auth) {
    const Bytes eku = vumo_test::from_hex("3014" "06082b06010505070302" "06082b06010505070301");
    EXPECT_EQ(mbedtls_x509write_crt_set_extension(&crt, MBEDTLS_OID_EXTENDED_KEY_USAGE,
                                                  MBEDTLS_OID_SIZE(MBEDTLS_OID_EXTENDED_KEY_USAGE), 1, eku.data(),
                                                  eku.size()),
              0);
  }
  // The subject key id extension's value is an OCTET STRING holding the 20-byte id.
  const Bytes skid = Wrap(0x04, subject_key.KeyId());
  EXPECT_EQ(mbedtls_x509write_crt_set_extension(&crt, MBEDTLS_OID_SUBJECT_KEY_IDENTIFIER,
                                                MBEDTLS_OID_SIZE(MBEDTLS_OID_SUBJECT_KEY_IDENTIFIER), 0, skid.data(),
                                                skid.size()),
            0);
  // The authority key id is a SEQUENCE holding the id as [0] primitive.
  const Bytes akid = Wrap(0x30, Wrap(0x80, issuer_key.KeyId()));
  EXPECT_EQ(mbedtls_x509write_crt_set_extension(&crt, MBEDTLS_OID_AUTHORITY_KEY_IDENTIFIER,
                                                MBEDTLS_OID_SIZE(MBEDTLS_OID_AUTHORITY_KEY_IDENTIFIER), 0, akid.data(),
                                                akid.size()),
            0);
  // mbedtls_x509write_crt_der writes at the end of the buffer and returns the length, so the
  // certificate is the last len bytes.
  Bytes buf(1024);
  const int len = mbedtls_x509write_crt_der(&crt, buf.data(), buf.size(), TestRandom, nullptr);
  mbedtls_x509write_crt_free(&crt);
  EXPECT_GT(len, 0);
  return Bytes(buf.end() - len, buf.end());
}

constexpr uint64_t kRcacId = 0xCACACACA00000001;
constexpr uint64_t kIcacId = 0xCACACACA00000003;
constexpr uint64_t kFabricId = 0xFAB000000000001D;
constexpr uint64_t kNodeId = 0xDEDEDEDE00010001;

// Issues a fresh chain for each test: a self-signed root, an intermediate under it, a node
// certificate under the intermediate, one issued directly by the root, and one whose node id is a
// group id.
class Certificates : public vumo_test::DrbgTest {
 protected:
  void SetUp() override {
    // The root's subject and issuer are the same, and it is signed with its own key.
    const CertRequest root{{{kArcRcacId, kRcacId}}, {{kArcRcacId, kRcacId}}, "20231010000000", "99991231235959", true,
                        MBEDTLS_X509_KU_KEY_CERT_SIGN | MBEDTLS_X509_KU_CRL_SIGN, false, 1};
    const CertRequest intermediate{{{kArcIcacId, kIcacId}, {kArcFabricId, kFabricId}}, root.subject, "20231010000000",
                                "20331010000000", true, MBEDTLS_X509_KU_KEY_CERT_SIGN | MBEDTLS_X509_KU_CRL_SIGN,
                                false, 2};
    const CertRequest node{{{kArcFabricId, kFabricId}, {kArcNodeId, kNodeId}}, intermediate.subject, "20231010000000",
                        "20551231235959", false, MBEDTLS_X509_KU_DIGITAL_SIGNATURE, true, 0x80};
    CertRequest direct_node = node;
    direct_node.issuer = root.subject;
    CertRequest group_node = direct_node;
    group_node.subject = {{kArcFabricId, kFabricId}, {kArcNodeId, 0xFFFFFFFFFFFF0001}};
    // raw_rcac_der keeps mbedTLS's output with NULL parameters for
    // DerOutsideTheMatterFormIsRefused.
    raw_rcac_der = Issue(root, root_key, root_key);
    rcac_der = WithoutNullSignatureParameters(raw_rcac_der, root_key);
    icac_der = WithoutNullSignatureParameters(Issue(intermediate, icac_key, root_key), root_key);
    noc_der = WithoutNullSignatureParameters(Issue(node, node_key, icac_key), icac_key);
    direct_noc_der = WithoutNullSignatureParameters(Issue(direct_node, node_key, root_key), root_key);
    // Only the TLV form of group_node is kept.
    group_noc = ToTlv(WithoutNullSignatureParameters(Issue(group_node, node_key, root_key), root_key));
    rcac = ToTlv(rcac_der);
    icac = ToTlv(icac_der);
    noc = ToTlv(noc_der);
    direct_noc = ToTlv(direct_noc_der);
  }

  // Offers kMaxCHIPCertLength bytes; on success the conversion shrinks out to the bytes written.
  static Bytes ToTlv(const Bytes& der) {
    uint8_t tlv[kMaxCHIPCertLength];
    MutableByteSpan out(tlv);
    EXPECT_EQ(ConvertX509CertToChipCert(vumo_test::span_of(der), out), CHIP_NO_ERROR);
    return vumo_test::bytes_of(out);
  }

  // Offers kMaxDERCertLength bytes; on success out is shrunk to the bytes written.
  static Bytes ToDer(const Bytes& tlv) {
    uint8_t der[kMaxDERCertLength];
    MutableByteSpan out(der);
    EXPECT_EQ(ConvertChipCertToX509Cert(vumo_test::span_of(tlv), out), CHIP_NO_ERROR);
    return vumo_test::bytes_of(out);
  }

  // Passes fabric and node as outputs; on success they hold the ids from the node certificate.
  CHIP_ERROR Validate(const Bytes& node_cert, const Bytes& intermediate, const Bytes& root) {
    return ValidateChipNOCChain(vumo_test::span_of(node_cert), vumo_test::span_of(intermediate),
                                vumo_test::span_of(root), fabric, node);
  }

  TestKey root_key, icac_key, node_key;
  Bytes raw_rcac_der, rcac_der, icac_der, noc_der, direct_noc_der;
  Bytes rcac, icac, noc, direct_noc, group_noc;
  // Zero until Validate succeeds.
  uint64_t fabric = 0, node = 0;
};

TEST_F(Certificates, ChainConvertsToTlvAndBackByteForByte) {
  // Each certificate must come back from TLV as the same DER bytes, and its TLV must be shorter
  // than its DER.
  for (const Bytes* der : {&rcac_der, &icac_der, &noc_der, &direct_noc_der}) {
    const Bytes tlv = ToTlv(*der);
    ASSERT_FALSE(tlv.empty());
    EXPECT_LE(tlv.size(), kMaxCHIPCertLength);
    EXPECT_LT(tlv.size(), der->size()) << "the TLV form is the compact one";
    EXPECT_EQ(to_hex(ToDer(tlv)), to_hex(*der));
  }
}

// Decodes the TLV root and node certificates and compares each field with what SetUp issued.
TEST_F(Certificates, DecodedFieldsAreTheIssuedOnes) {
  ChipCertificateData root, leaf;
  ASSERT_EQ(DecodeChipCert(vumo_test::span_of(rcac), root), CHIP_NO_ERROR);
  ASSERT_EQ(DecodeChipCert(vumo_test::span_of(noc), leaf), CHIP_NO_ERROR);
  CertType type;
  ASSERT_EQ(root.subject.GetCertType(type), CHIP_NO_ERROR);
  EXPECT_EQ(type, CertType::kRoot);
  EXPECT_TRUE(root.isCA);
  EXPECT_EQ(root.notAfter, 0u) << "99991231235959Z is no expiry";
  // 2023-10-10T00:00:00Z is 750211200 seconds after 2000-01-01.
  EXPECT_EQ(root.notBefore, 750211200u);
  EXPECT_EQ(root.keyUsage, kKeyUsage_KeyCertSign | kKeyUsage_CRLSign);
  EXPECT_EQ(to_hex(root.publicKey.ConstBytes(), 65), to_hex(root_key.PublicKey()));

  ASSERT_EQ(leaf.subject.GetCertType(type), CHIP_NO_ERROR);
  EXPECT_EQ(type, CertType::kNode);
  // Subject attributes keep their issued order: fabric id, then node id.
  ASSERT_EQ(leaf.subject.count, 2);
  EXPECT_EQ(leaf.subject.rdn[0].tag, kTag_MatterFabricId);
  EXPECT_EQ(leaf.subject.rdn[0].value, kFabricId);
  EXPECT_EQ(leaf.subject.rdn[1].tag, kTag_MatterNodeId);
  EXPECT_EQ(leaf.subject.rdn[1].value, kNodeId);
  EXPECT_FALSE(leaf.isCA);
  ASSERT_EQ(leaf.keyPurposeCount, 2);
  EXPECT_EQ(leaf.keyPurposes[0], kKeyPurpose_ClientAuth);
  EXPECT_EQ(leaf.keyPurposes[1], kKeyPurpose_ServerAuth);
  // The node's authority id is the intermediate's key id, as Issue set it.
  EXPECT_EQ(to_hex(leaf.authorityKeyId, 20), to_hex(icac_key.KeyId()));
  // 2055-12-31T23:59:59Z, past 2049: GeneralizedTime in the DER.
  EXPECT_EQ(leaf.notAfter, 1767225599u);
}

TEST_F(Certificates, ChainValidatesWithAndWithoutIntermediate) {
  ASSERT_EQ(Validate(noc, icac, rcac), CHIP_NO_ERROR);
  EXPECT_EQ(fabric, kFabricId);
  EXPECT_EQ(node, kNodeId);
  // Reset so the second validation must set both again.
  fabric = node = 0;
  // An empty intermediate makes the chain node, then root.
  ASSERT_EQ(Validate(direct_noc, Bytes(), rcac), CHIP_NO_ERROR);
  EXPECT_EQ(fabric, kFabricId);
  EXPECT_EQ(node, kNodeId);
}

TEST_F(Certificates, TamperedSignatureIsRefused) {
  // The signature is the TLV's last element: 64 bytes before the two ends.
  Bytes tampered = noc;
  // The last two bytes end containers, so index size - 11 falls among the signature's final bytes;
  // flipping one bit keeps the TLV well formed.
  tampered[tampered.size() - 1 - 10] ^= 0x01;
  ChipCertificateData data;
  // Decoding still succeeds, so the refusal below comes from signature checking and not from
  // parsing.
  ASSERT_EQ(DecodeChipCert(vumo_test::span_of(tampered), data), CHIP_NO_ERROR);
  EXPECT_EQ(Validate(tampered, icac, rcac), CHIP_ERROR_INVALID_SIGNATURE);
  // A changed field under an intact signature is refused the same way.
  // The root's serial number: 15 (structure) 30 01 (bytes, tag 1) 01 (length) 01.
  Bytes root_changed = rcac;
  ASSERT_EQ(to_hex(Bytes(rcac.begin(), rcac.begin() + 5)), "1530010101");
  // The serial byte 01 becomes 02, which the root's signature no longer covers.
  root_changed[4] = 0x02;
  EXPECT_EQ(Validate(noc, icac, root_changed), CHIP_ERROR_INVALID_SIGNATURE);
}

TEST_F(Certificates, NodeCertificateWhoseIssuerIsNotItsSignerIsRefused) {
  // Issued by the intermediate, presented as issued by the root.
  EXPECT_EQ(Validate(noc, Bytes(), rcac), CHIP_ERROR_WRONG_CERT_DN);
  // Issued by the root, presented under the intermediate.
  EXPECT_EQ(Validate(direct_noc, icac, rcac), CHIP_ERROR_WRONG_CERT_DN);
  // A node certificate in the root's place.
  EXPECT_EQ(Validate(noc, icac, noc), CHIP_ERROR_WRONG_CERT_TYPE);
}

TEST_F(Certificates, NodeIdOutsideTheOperationalRangeIsRefused) {
  // Properly issued and signed, but a group id is no node's id.
  EXPECT_EQ(Validate(group_noc, Bytes(), rcac), CHIP_ERROR_WRONG_CERT_DN);
}

// Refusals on the DER side: mbedTLS's unmodified output, trailing bytes, and every truncation of a
// node certificate.
TEST_F(Certificates, DerOutsideTheMatterFormIsRefused) {
  uint8_t tlv[kMaxCHIPCertLength];
  MutableByteSpan out(tlv);
  // mbedTLS's own output carries NULL signature parameters.
  EXPECT_EQ(ConvertX509CertToChipCert(vumo_test::span_of(raw_rcac_der), out), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
  // Trailing bytes after the certificate.
  Bytes trailing = rcac_der;
  // One extra zero byte after a valid certificate.
  trailing.push_back(0);
  out = MutableByteSpan(tlv);
  EXPECT_EQ(ConvertX509CertToChipCert(vumo_test::span_of(trailing), out), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
  // Every truncation.
  for (size_t len = 0; len < noc_der.size(); ++len) {
    // out is reset before each attempt, because a conversion can shrink it.
    out = MutableByteSpan(tlv);
    // Every strict prefix, from empty to one byte short, must fail.
    EXPECT_NE(ConvertX509CertToChipCert(ByteSpan(noc_der.data(), len), out), CHIP_NO_ERROR) << len;
  }
}

TEST_F(Certificates, TruncatedOrExtendedTlvIsRefused) {
  // Every strict prefix of the node's TLV must fail to decode.
  for (size_t len = 0; len < noc.size(); ++len) {
    ChipCertificateData data;
    EXPECT_NE(DecodeChipCert(ByteSpan(noc.data(), len), data), CHIP_NO_ERROR) << len;
  }
  Bytes extended = noc;
  // One extra byte after the certificate's end.
  extended.push_back(0x14);
  ChipCertificateData data;
  // Trailing data must give the specific format error, not just any failure.
  EXPECT_EQ(DecodeChipCert(vumo_test::span_of(extended), data), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
}

}  // namespace
