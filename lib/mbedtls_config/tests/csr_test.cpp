// The device-identity path: a P-256 key that never leaves PSA (opaque) signs
// a certificate signing request; the request parses back and its signature
// verifies against the key's exported public point.
#include <gtest/gtest.h>
#include <mbedtls/ecp.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_csr.h>
#include <psa/crypto.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "hex.h"
#include "psa_test_fixture.h"
#include "seeded_drbg.h"

namespace {

using vumo_test::Bytes;
using vumo_test::to_hex;

// The subject goes in with bare commas; after parsing, mbedtls_x509_dn_gets writes it back with ",
// " between attributes, as the first test expects.
constexpr char kSubject[] = "CN=vumo-bar-0042,O=VUMO,C=DE";

// SetUp creates a new key pair for every test, so each test signs a different request. Every test
// calls write_and_parse before it looks at parsed_, and load_exported_public_key only where it
// verifies the signature.
class OpaqueKeyCsr : public vumo_test::PsaTest {
 protected:
  void SetUp() override {
    PsaTest::SetUp();
    mbedtls_pk_init(&opaque_);
    mbedtls_pk_init(&exported_);
    mbedtls_x509write_csr_init(&writer_);
    mbedtls_x509_csr_init(&parsed_);

    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_bits(&attributes, 256);
    // The only usage granted is signing hashes, with no export, so the private key cannot leave
    // PSA; exporting the public half needs no usage flag.
    psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_SIGN_HASH);
    psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
    ASSERT_EQ(psa_generate_key(&attributes, &key_), PSA_SUCCESS);

    // The buffer is sized for the largest public key PSA can export, then trimmed to the real
    // length: 65 bytes for an uncompressed P-256 point.
    public_point_.resize(PSA_EXPORT_PUBLIC_KEY_MAX_SIZE);
    size_t length = 0;
    ASSERT_EQ(psa_export_public_key(key_, public_point_.data(), public_point_.size(), &length), PSA_SUCCESS);
    public_point_.resize(length);
  }

  void TearDown() override {
    mbedtls_x509_csr_free(&parsed_);
    mbedtls_x509write_csr_free(&writer_);
    mbedtls_pk_free(&exported_);
    mbedtls_pk_free(&opaque_);
    // key_ stays 0 when generation failed, so there is nothing to destroy.
    if (key_ != 0) psa_destroy_key(key_);
    PsaTest::TearDown();
  }

  // Writes the request as PEM with the opaque key and parses it back.
  void write_and_parse() {
    // The opaque context holds only the PSA key id; the signature for the request is made inside
    // PSA.
    ASSERT_EQ(mbedtls_pk_setup_opaque(&opaque_, key_), 0);
    ASSERT_EQ(mbedtls_x509write_csr_set_subject_name(&writer_, kSubject), 0);
    mbedtls_x509write_csr_set_key(&writer_, &opaque_);
    mbedtls_x509write_csr_set_md_alg(&writer_, MBEDTLS_MD_SHA256);
    ASSERT_EQ(mbedtls_x509write_csr_set_key_usage(&writer_, MBEDTLS_X509_KU_DIGITAL_SIGNATURE), 0);

    // The writer takes a random-number callback. A seeded generator from the test helpers supplies
    // it, and seed() must succeed before it is used.
    vumo_test::SeededDrbg drbg;
    ASSERT_EQ(drbg.seed(), 0);
    // The buffer is NUL-filled and written as NUL-terminated text, so strlen below trims it to the
    // PEM. If 1024 bytes were too few, the writer would return an error and the ASSERT would stop
    // the test.
    pem_.assign(1024, '\0');
    ASSERT_EQ(mbedtls_x509write_csr_pem(&writer_, reinterpret_cast<unsigned char*>(pem_.data()), pem_.size(),
                                        vumo_test::SeededDrbg::random, &drbg),
              0);
    pem_.resize(std::strlen(pem_.c_str()));

    // PEM input is parsed with its terminating NUL.
    ASSERT_EQ(mbedtls_x509_csr_parse(&parsed_, reinterpret_cast<const unsigned char*>(pem_.c_str()), pem_.size() + 1),
              0);
  }

  // A plain (non-opaque) public key built from the exported point only.
  void load_exported_public_key() {
    // An EC key context with only the group and public point filled in; it has no private part and
    // no link to PSA.
    ASSERT_EQ(mbedtls_pk_setup(&exported_, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)), 0);
    mbedtls_ecp_keypair* ec = mbedtls_pk_ec(exported_);
    ASSERT_EQ(mbedtls_ecp_group_load(&ec->grp, MBEDTLS_ECP_DP_SECP256R1), 0);
    // PSA exports the uncompressed form 04 || X || Y, which read_binary accepts directly.
    ASSERT_EQ(mbedtls_ecp_point_read_binary(&ec->grp, &ec->Q, public_point_.data(), public_point_.size()), 0);
    // Rejects a point that is not on P-256 before it is used to verify.
    ASSERT_EQ(mbedtls_ecp_check_pubkey(&ec->grp, &ec->Q), 0);
  }

  psa_key_id_t key_ = 0;
  Bytes public_point_;
  mbedtls_pk_context opaque_;
  mbedtls_pk_context exported_;
  mbedtls_x509write_csr writer_;
  mbedtls_x509_csr parsed_;
  std::string pem_;
};

TEST_F(OpaqueKeyCsr, ParsesBackWithSubjectAlgorithmAndTheKeysPublicPoint) {
  ASSERT_NO_FATAL_FAILURE(write_and_parse());
  // rfc with start position 0 returns 0 only when the PEM begins with the header.
  EXPECT_EQ(pem_.rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u) << pem_;
  EXPECT_NE(pem_.find("-----END CERTIFICATE REQUEST-----"), std::string::npos) << pem_;

  char subject[128];
  // dn_gets returns the number of characters written, or a negative error when the subject does
  // not fit in 128 bytes.
  ASSERT_GT(mbedtls_x509_dn_gets(subject, sizeof subject, &parsed_.subject), 0);
  EXPECT_STREQ(subject, "CN=vumo-bar-0042, O=VUMO, C=DE");
  EXPECT_EQ(parsed_.version, 1);
  EXPECT_EQ(parsed_.sig_md, MBEDTLS_MD_SHA256);
  // The signature algorithm is ECDSA, while the key carried in the request has the generic EC key
  // type.
  EXPECT_EQ(parsed_.sig_pk, MBEDTLS_PK_ECDSA);
  ASSERT_EQ(mbedtls_pk_get_type(&parsed_.pk), MBEDTLS_PK_ECKEY);

  // The key inside the request is the PSA key's public half.
  const mbedtls_ecp_keypair* ec = mbedtls_pk_ec(parsed_.pk);
  EXPECT_EQ(ec->grp.id, MBEDTLS_ECP_DP_SECP256R1);
  // 65 bytes holds an uncompressed P-256 point: one prefix byte and two 32-byte coordinates.
  uint8_t point[65];
  size_t length = 0;
  ASSERT_EQ(mbedtls_ecp_point_write_binary(&ec->grp, &ec->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, point,
                                           sizeof point),
            0);
  EXPECT_EQ(to_hex(point, length), to_hex(public_point_));
}

TEST_F(OpaqueKeyCsr, SignatureVerifiesAgainstExportedPublicKeyOnly) {
  ASSERT_NO_FATAL_FAILURE(write_and_parse());
  ASSERT_NO_FATAL_FAILURE(load_exported_public_key());

  // The signature covers the CertificationRequestInfo.
  uint8_t hash[32];
  ASSERT_EQ(mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), parsed_.cri.p, parsed_.cri.len, hash), 0);
  // parsed_.sig holds the DER-encoded ECDSA signature exactly as it appears in the request, which
  // is the form mbedtls_pk_verify expects for EC keys.
  EXPECT_EQ(mbedtls_pk_verify(&exported_, MBEDTLS_MD_SHA256, hash, sizeof hash, parsed_.sig.p, parsed_.sig.len), 0);
}

TEST_F(OpaqueKeyCsr, AlteredRequestNoLongerVerifies) {
  ASSERT_NO_FATAL_FAILURE(write_and_parse());
  ASSERT_NO_FATAL_FAILURE(load_exported_public_key());

  // Change one character of the subject inside the signed part.
  Bytes cri(parsed_.cri.p, parsed_.cri.p + parsed_.cri.len);
  const std::string cn = "vumo-bar-0042";
  auto at = std::search(cri.begin(), cri.end(), cn.begin(), cn.end());
  ASSERT_NE(at, cri.end());
  // Changes the subject's final '2' to '3'. The length is unchanged, so only the hash differs.
  at[cn.size() - 1] = '3';
  uint8_t hash[32];
  ASSERT_EQ(mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), cri.data(), cri.size(), hash), 0);
  EXPECT_EQ(mbedtls_pk_verify(&exported_, MBEDTLS_MD_SHA256, hash, sizeof hash, parsed_.sig.p, parsed_.sig.len),
            MBEDTLS_ERR_ECP_VERIFY_FAILED);
}

}  // namespace
