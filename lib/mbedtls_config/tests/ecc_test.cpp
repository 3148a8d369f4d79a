// Elliptic curves on P-256 and P-224: PSA key import and public-key export
// against the RFC 6979 (A.2.4, A.2.5) key pairs, ECDSA sign/verify across PSA
// and the legacy ECDSA code, and ECDH agreement between PSA and the legacy
// ECDH code.
#include <gtest/gtest.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <psa/crypto.h>

#include "hex.h"
#include "psa_test_fixture.h"
#include "seeded_drbg.h"

namespace {

using vumo_test::Bytes;
using vumo_test::from_hex;
using vumo_test::from_text;
using vumo_test::to_hex;

// One RFC 6979 key pair: the private scalar and the public X and Y as big-endian hex. `bits` gives
// the expected key size and, through PSA_BITS_TO_BYTES, the signature and shared-secret lengths.
struct CurveCase {
  const char* name;
  mbedtls_ecp_group_id group;
  size_t bits;
  const char* private_key;
  const char* public_x;
  const char* public_y;
};

// P-256 values are 32 bytes (64 hex digits) and P-224 values are 28 bytes (56 hex digits); the
// P-224 X coordinate starts with a zero byte that must be kept.
const CurveCase kCurveCases[] = {
    {"p256", MBEDTLS_ECP_DP_SECP256R1, 256, "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721",
     "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6",
     "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299"},
    {"p224", MBEDTLS_ECP_DP_SECP224R1, 224, "f220266e1105bfe3083e03ec7a3a654651f45e37167e88600bf257c1",
     "00cf08da5ad719e42707fa431292dea11244d64fc51610d94b130d6c",
     "eeab6f3debe455e3dbf85416f7030cbd94f34f2d6f232c69f3c1385a"},
};

// Holds at most one PSA key per test. TearDown destroys it unless key_ is 0, so a test that
// destroys the key itself must reset key_.
class Ecc : public vumo_test::PsaTest, public ::testing::WithParamInterface<CurveCase> {
 protected:
  void TearDown() override {
    if (key_ != 0) psa_destroy_key(key_);
    PsaTest::TearDown();
  }

  // Imports the case's private key with the given usage and algorithm.
  void import_private_key(psa_key_usage_t usage, psa_algorithm_t alg) {
    // No bit size is set: PSA takes it from the scalar's length, 32 bytes giving 256 and 28 giving
    // 224, which the first test checks.
    const Bytes d = from_hex(GetParam().private_key);
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_usage_flags(&attributes, usage);
    psa_set_key_algorithm(&attributes, alg);
    ASSERT_EQ(psa_import_key(&attributes, d.data(), d.size(), &key_), PSA_SUCCESS);
  }

  // The uncompressed point 04 || X || Y of the case's public key.
  std::string expected_public_point() const {
    // For P-256 this is "04" followed by 128 hex digits, 65 bytes in all.
    return std::string("04") + GetParam().public_x + GetParam().public_y;
  }

  Bytes export_public_key() {
    // EXPECT rather than ASSERT, because a helper returning a value cannot use ASSERT. On failure
    // `length` stays 0 and an empty point is returned, which fails the caller's comparison.
    Bytes point(PSA_EXPORT_PUBLIC_KEY_MAX_SIZE);
    size_t length = 0;
    EXPECT_EQ(psa_export_public_key(key_, point.data(), point.size(), &length), PSA_SUCCESS);
    point.resize(length);
    return point;
  }

  psa_key_id_t key_ = 0;
};

TEST_P(Ecc, ImportedKeyExportsKnownPublicPointUntilDestroyed) {
  // Usage 0 and algorithm 0 leave the key able to do nothing but export its public half.
  import_private_key(0, 0);
  psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
  ASSERT_EQ(psa_get_key_attributes(key_, &attributes), PSA_SUCCESS);
  EXPECT_EQ(psa_get_key_bits(&attributes), GetParam().bits);
  // Frees anything the attribute query allocated.
  psa_reset_key_attributes(&attributes);

  EXPECT_EQ(to_hex(export_public_key()), expected_public_point());

  // Without the export usage the private part stays inside PSA.
  Bytes secret(PSA_EXPORT_KEY_PAIR_MAX_SIZE);
  size_t length = 0;
  EXPECT_EQ(psa_export_key(key_, secret.data(), secret.size(), &length), PSA_ERROR_NOT_PERMITTED);

  ASSERT_EQ(psa_destroy_key(key_), PSA_SUCCESS);
  // A destroyed key id no longer names a key, even for public export.
  EXPECT_EQ(psa_export_public_key(key_, secret.data(), secret.size(), &length), PSA_ERROR_INVALID_HANDLE);
  // Already destroyed, so TearDown must not destroy it again.
  key_ = 0;
}

TEST_P(Ecc, EcdsaSignatureVerifiesInPsaAndLegacyCodeButNotForAnotherMessage) {
  const psa_algorithm_t alg = PSA_ALG_ECDSA(PSA_ALG_SHA_256);
  import_private_key(PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_VERIFY_HASH, alg);

  const Bytes message = from_text("device 0042 joins the network");
  uint8_t hash[32];
  size_t hash_length = 0;
  ASSERT_EQ(psa_hash_compute(PSA_ALG_SHA_256, message.data(), message.size(), hash, sizeof hash, &hash_length),
            PSA_SUCCESS);
  // PSA_SIGN_OUTPUT_SIZE is an upper bound; the actual length is checked next.
  Bytes signature(PSA_SIGN_OUTPUT_SIZE(PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1), GetParam().bits, alg));
  size_t signature_length = 0;
  ASSERT_EQ(psa_sign_hash(key_, alg, hash, hash_length, signature.data(), signature.size(), &signature_length),
            PSA_SUCCESS);
  // PSA signs in raw r || s form with each half as wide as the curve: 64 bytes for P-256 and 56
  // bytes for P-224.
  ASSERT_EQ(signature_length, 2 * PSA_BITS_TO_BYTES(GetParam().bits));

  EXPECT_EQ(psa_verify_hash(key_, alg, hash, hash_length, signature.data(), signature_length), PSA_SUCCESS);

  // The legacy ECDSA code accepts the same raw r || s for the public point.
  mbedtls_ecp_group group;
  mbedtls_ecp_point public_point;
  mbedtls_mpi r, s;
  mbedtls_ecp_group_init(&group);
  mbedtls_ecp_point_init(&public_point);
  mbedtls_mpi_init(&r);
  mbedtls_mpi_init(&s);
  const Bytes point = export_public_key();
  const size_t half = signature_length / 2;
  ASSERT_EQ(mbedtls_ecp_group_load(&group, GetParam().group), 0);
  ASSERT_EQ(mbedtls_ecp_point_read_binary(&group, &public_point, point.data(), point.size()), 0);
  // r and s are read big-endian from the two halves, e.g. bytes 0–31 and 32–63 on P-256.
  ASSERT_EQ(mbedtls_mpi_read_binary(&r, signature.data(), half), 0);
  ASSERT_EQ(mbedtls_mpi_read_binary(&s, signature.data() + half, half), 0);
  EXPECT_EQ(mbedtls_ecdsa_verify(&group, hash, hash_length, &public_point, &r, &s), 0);

  // Another message (one bit changed) fails in both.
  Bytes other = message;
  // 0x20 toggles the case of an ASCII letter: "device" becomes "Device".
  other[0] ^= 0x20;
  uint8_t other_hash[32];
  // This reuses hash_length, which stays 32 for SHA-256.
  ASSERT_EQ(psa_hash_compute(PSA_ALG_SHA_256, other.data(), other.size(), other_hash, sizeof other_hash, &hash_length),
            PSA_SUCCESS);
  EXPECT_EQ(psa_verify_hash(key_, alg, other_hash, hash_length, signature.data(), signature_length),
            PSA_ERROR_INVALID_SIGNATURE);
  EXPECT_EQ(mbedtls_ecdsa_verify(&group, other_hash, hash_length, &public_point, &r, &s),
            MBEDTLS_ERR_ECP_VERIFY_FAILED);

  // The legacy objects are freed in the reverse order of their init; a fatal ASSERT above returns
  // before this point.
  mbedtls_mpi_free(&s);
  mbedtls_mpi_free(&r);
  mbedtls_ecp_point_free(&public_point);
  mbedtls_ecp_group_free(&group);
}

TEST_P(Ecc, EcdhSharedSecretAgreesBetweenPsaAndLegacyCode) {
  // A derive usage with the ECDH algorithm is what psa_raw_key_agreement requires.
  import_private_key(PSA_KEY_USAGE_DERIVE, PSA_ALG_ECDH);
  const Bytes psa_public = export_public_key();

  // The peer: a fresh key pair from the legacy ECDH code.
  vumo_test::SeededDrbg drbg;
  ASSERT_EQ(drbg.seed(), 0);
  mbedtls_ecp_group group;
  mbedtls_mpi peer_private, peer_shared;
  mbedtls_ecp_point peer_public, psa_public_point;
  mbedtls_ecp_group_init(&group);
  mbedtls_mpi_init(&peer_private);
  mbedtls_mpi_init(&peer_shared);
  mbedtls_ecp_point_init(&peer_public);
  mbedtls_ecp_point_init(&psa_public_point);
  ASSERT_EQ(mbedtls_ecp_group_load(&group, GetParam().group), 0);
  ASSERT_EQ(mbedtls_ecdh_gen_public(&group, &peer_private, &peer_public, vumo_test::SeededDrbg::random, &drbg), 0);
  // The buffer is sized for an uncompressed P-256 point, 65 bytes; a P-224 point takes 57.
  uint8_t peer_point[1 + 2 * 32];
  size_t peer_point_length = 0;
  ASSERT_EQ(mbedtls_ecp_point_write_binary(&group, &peer_public, MBEDTLS_ECP_PF_UNCOMPRESSED, &peer_point_length,
                                           peer_point, sizeof peer_point),
            0);

  // Each side combines its private key with the other's public key.
  uint8_t psa_shared[32];
  size_t psa_shared_length = 0;
  // PSA returns the X coordinate of the shared point, as wide as the curve: 32 bytes for P-256 and
  // 28 for P-224.
  ASSERT_EQ(psa_raw_key_agreement(PSA_ALG_ECDH, key_, peer_point, peer_point_length, psa_shared, sizeof psa_shared,
                                  &psa_shared_length),
            PSA_SUCCESS);
  EXPECT_EQ(psa_shared_length, PSA_BITS_TO_BYTES(GetParam().bits));

  ASSERT_EQ(mbedtls_ecp_point_read_binary(&group, &psa_public_point, psa_public.data(), psa_public.size()), 0);
  // The legacy code takes the other direction: the peer's private scalar times the PSA key's
  // public point, which must give the same point.
  ASSERT_EQ(mbedtls_ecdh_compute_shared(&group, &peer_shared, &psa_public_point, &peer_private,
                                        vumo_test::SeededDrbg::random, &drbg),
            0);
  uint8_t legacy_shared[32];
  // Writing exactly psa_shared_length bytes zero-pads on the left, keeping leading zero bytes so
  // the value matches PSA's fixed-width output.
  ASSERT_EQ(mbedtls_mpi_write_binary(&peer_shared, legacy_shared, psa_shared_length), 0);
  EXPECT_EQ(to_hex(legacy_shared, psa_shared_length), to_hex(psa_shared, psa_shared_length));

  mbedtls_ecp_point_free(&psa_public_point);
  mbedtls_ecp_point_free(&peer_public);
  mbedtls_mpi_free(&peer_shared);
  mbedtls_mpi_free(&peer_private);
  mbedtls_ecp_group_free(&group);
}

// Names each instance after its curve, e.g.
// Rfc6979Keys/Ecc.ImportedKeyExportsKnownPublicPointUntilDestroyed/p224.
INSTANTIATE_TEST_SUITE_P(Rfc6979Keys, Ecc, ::testing::ValuesIn(kCurveCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
