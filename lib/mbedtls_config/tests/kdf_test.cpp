// Key derivation against published vectors: HKDF-SHA256 (RFC 5869) through
// the mbedTLS and PSA interfaces, PBKDF2-HMAC-SHA256 (RFC 7914 section 11).
#include <gtest/gtest.h>
#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <psa/crypto.h>

#include "hex.h"
#include "psa_test_fixture.h"

namespace {

using vumo_test::Bytes;
using vumo_test::from_hex;
using vumo_test::from_text;
using vumo_test::to_hex;

// The SHA-256 descriptor that each mbedTLS call below takes; it is looked up again on every call.
const mbedtls_md_info_t* sha256() { return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256); }

// One HKDF vector: the inputs as raw bytes, and the expected pseudorandom key and output keying
// material as lower-case hex, so they compare directly with to_hex.
struct HkdfCase {
  const char* name;
  Bytes ikm;
  Bytes salt;
  Bytes info;
  const char* prk;
  const char* okm;
};

const HkdfCase kHkdfCases[] = {
    {"rfc5869_case1", Bytes(22, 0x0b), from_hex("000102030405060708090a0b0c"), from_hex("f0f1f2f3f4f5f6f7f8f9"),
     "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
     "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
    // No salt and no info: the salt defaults to a block of zeros.
    {"rfc5869_case3", Bytes(22, 0x0b), Bytes(), Bytes(),
     "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
};

// PsaTest initialises PSA Crypto before each case and releases it afterwards, which the PSA
// derivation test needs; the parameter is one HkdfCase.
class HkdfSha256 : public vumo_test::PsaTest, public ::testing::WithParamInterface<HkdfCase> {};

TEST_P(HkdfSha256, ExtractAndExpandMatchVector) {
  const HkdfCase& c = GetParam();
  // SHA-256 gives a 32-byte pseudorandom key.
  uint8_t prk[32];
  ASSERT_EQ(mbedtls_hkdf_extract(sha256(), c.salt.data(), c.salt.size(), c.ikm.data(), c.ikm.size(), prk), 0);
  EXPECT_EQ(to_hex(prk, sizeof prk), c.prk);

  // The output length comes from the expected hex, two characters per byte, so each vector sets
  // how much is derived.
  Bytes okm(std::string_view(c.okm).size() / 2);
  // The one-call form runs extract and expand together, so this also checks that it agrees with
  // the separate extract above.
  ASSERT_EQ(mbedtls_hkdf(sha256(), c.salt.data(), c.salt.size(), c.ikm.data(), c.ikm.size(), c.info.data(),
                         c.info.size(), okm.data(), okm.size()),
            0);
  EXPECT_EQ(to_hex(okm), c.okm);
}

TEST_P(HkdfSha256, PsaDerivationMatchesVector) {
  const HkdfCase& c = GetParam();
  psa_key_derivation_operation_t op = PSA_KEY_DERIVATION_OPERATION_INIT;
  // The salt goes in before the secret and the info. An empty salt, as in case 3, is passed with
  // size 0.
  ASSERT_EQ(psa_key_derivation_setup(&op, PSA_ALG_HKDF(PSA_ALG_SHA_256)), PSA_SUCCESS);
  ASSERT_EQ(psa_key_derivation_input_bytes(&op, PSA_KEY_DERIVATION_INPUT_SALT, c.salt.data(), c.salt.size()),
            PSA_SUCCESS);
  ASSERT_EQ(psa_key_derivation_input_bytes(&op, PSA_KEY_DERIVATION_INPUT_SECRET, c.ikm.data(), c.ikm.size()),
            PSA_SUCCESS);
  ASSERT_EQ(psa_key_derivation_input_bytes(&op, PSA_KEY_DERIVATION_INPUT_INFO, c.info.data(), c.info.size()),
            PSA_SUCCESS);
  Bytes okm(std::string_view(c.okm).size() / 2);
  ASSERT_EQ(psa_key_derivation_output_bytes(&op, okm.data(), okm.size()), PSA_SUCCESS);
  EXPECT_EQ(to_hex(okm), c.okm);
  // Abort releases the operation once the output has been taken, and it must still report success.
  EXPECT_EQ(psa_key_derivation_abort(&op), PSA_SUCCESS);
}

// The name generator uses each case's name field as its test name.
INSTANTIATE_TEST_SUITE_P(Rfc5869, HkdfSha256, ::testing::ValuesIn(kHkdfCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Password and salt are plain text; the key is the expected 64-byte result as hex.
struct Pbkdf2Case {
  const char* name;
  const char* password;
  const char* salt;
  unsigned iterations;
  const char* key;
};

const Pbkdf2Case kPbkdf2Cases[] = {
    {"one_iteration", "passwd", "salt", 1,
     "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
     "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    {"80000_iterations", "Password", "NaCl", 80000,
     "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
     "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
};

class Pbkdf2HmacSha256 : public ::testing::TestWithParam<Pbkdf2Case> {};

TEST_P(Pbkdf2HmacSha256, MatchesVector) {
  const Pbkdf2Case& c = GetParam();
  const Bytes password = from_text(c.password);
  const Bytes salt = from_text(c.salt);
  mbedtls_md_context_t hmac;
  mbedtls_md_init(&hmac);
  // The last argument 1 sets up an HMAC context, which mbedtls_pkcs5_pbkdf2_hmac needs.
  ASSERT_EQ(mbedtls_md_setup(&hmac, sha256(), /*hmac=*/1), 0);
  Bytes key(64);
  // EXPECT rather than ASSERT, so the context below is still freed when derivation fails.
  EXPECT_EQ(mbedtls_pkcs5_pbkdf2_hmac(&hmac, password.data(), password.size(), salt.data(), salt.size(), c.iterations,
                                      static_cast<uint32_t>(key.size()), key.data()),
            0);
  mbedtls_md_free(&hmac);
  EXPECT_EQ(to_hex(key), c.key);
}

INSTANTIATE_TEST_SUITE_P(Rfc7914, Pbkdf2HmacSha256, ::testing::ValuesIn(kPbkdf2Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
